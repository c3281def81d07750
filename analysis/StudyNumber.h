// Reading of one number token of a study file.
#pragma once

#include <string_view>

enum class StudyNumberStatus {
    Ok,
    Invalid,    // not in the notation below
    OutOfRange, // in the notation, but beyond the double range
};

// Converts a token (a run of characters above 32) to a double. Accepted notation: optional
// sign, digits with "." as the decimal point (at least one digit), optional exponent of "E" or
// "e", optional sign and digits. Anything else is Invalid, including a comma; values beyond
// the double range are OutOfRange; values too small for a double become zero (Ok).
StudyNumberStatus ReadStudyNumber(std::string_view token, double& value);

// ReadStudyNumber(...) == Ok.
bool ParseStudyNumber(std::string_view token, double& value);
