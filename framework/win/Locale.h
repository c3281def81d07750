// The user's regional settings that the window layer's programs format numbers with.
#pragma once

#include <string>

namespace fw {

// The decimal separator of the user's locale (LOCALE_SDECIMAL of LOCALE_USER_DEFAULT), at most
// three characters; "." when the locale does not say.
std::string UserDecimalSeparator();

} // namespace fw
