// System error texts for error codes and status values.
#pragma once

#include "crashreport/diagnostics/SystemError.h"

#include <cstdint>
#include <string>

namespace qv {

// The system's message for code in the user's default language, on one line (CR becomes a
// blank, LF is removed). Codes above 0x3FFFFFFF are status values and are first converted to
// system error codes; codes 2100 to 2999 are network messages and are also looked up in the
// network message module. Without a text: "Unknown error $" + the code in hex.
std::string SystemErrorText(uint32_t code);

} // namespace qv
