// The built-in default table: the 121 settings a module's resource may leave out, with the
// values the crash reporter uses then. A few integer settings are kept as kind boolean here;
// readers ignore the kind, so only a write to such a record is affected.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

struct TDefaultSetting {
    const char* name;
    uint8_t kind; // TPropertyKind
    uint8_t boolValue;
    int32_t intValue;
    const char* text; // null for the empty text
};

// The table in its fixed order.
const TDefaultSetting* DefaultSettings(size_t& count);

// The entry named exactly `name`, or null.
const TDefaultSetting* FindDefaultSetting(const char* name);

} // namespace qv
