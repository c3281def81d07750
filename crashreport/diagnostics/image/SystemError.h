// System error texts for error codes and status values, as the diagnostics name them. The
// lookup itself (status conversion, network messages, one-line form, "Unknown error $<hex>")
// is the text library's ErrorCodeText.
#pragma once

#include "support/ErrorText.h"

#include <cstdint>
#include <string>

namespace qv {

inline std::string SystemErrorText(uint32_t code) {
    return ErrorCodeText(code);
}

} // namespace qv
