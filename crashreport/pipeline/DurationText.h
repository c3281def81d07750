// Durations in the bug report ("system up time", "program up time"): the two largest units of
// days, hours, minutes and seconds.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Days and hours from 86400 seconds on, else hours and minutes from 3600 on, else minutes and
// seconds. Each non-zero part is the number, a blank, the unit ("day", "hour", "minute",
// "second", with "s" unless the number is 1) and a blank; zero parts are left out, so 0 gives
// "" and 3600 gives "1 hour ". The trailing blank is part of the text; the report's field
// lists trim it away.
std::string DurationText(uint64_t seconds);

} // namespace qv
