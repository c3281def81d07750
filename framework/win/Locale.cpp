#include "framework/win/Locale.h"

#include <windows.h>

namespace fw {

std::string UserDecimalSeparator() {
    // LOCALE_SDECIMAL allows up to three characters plus the terminating NUL.
    char separator[4] = {};
    int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator);
    if (length <= 1) return ".";
    return std::string(separator);
}

} // namespace fw
