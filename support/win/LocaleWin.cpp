// The decimal separator of the thread's locale (LOCALE_SDECIMAL).
#include "support/NumberText.h"

#include <windows.h>

namespace qv {

bool QueryLocaleDecimalSeparator(char& separator) {
    char buffer[8] = {};
    if (GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, buffer, sizeof buffer) <= 1)
        return false;
    separator = buffer[0];
    return true;
}

} // namespace qv
