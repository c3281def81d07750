// Reading of one number token of a study file.
#pragma once

#include <string_view>

// Converts a token (a run of at most 64 characters above 32) to a double. Accepted notation:
// optional sign, digits with "." as the decimal point (at least one digit), optional exponent
// of "E" or "e", optional sign and digits. Returns false for anything else, including a comma
// and values beyond the double range; values too small for a double become zero.
bool ParseStudyNumber(std::string_view token, double& value);
