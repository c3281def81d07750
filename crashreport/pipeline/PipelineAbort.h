// EAbort: the silent exception. A program throws it to leave an operation without any message;
// the crash reporter never reports it (and, where the exception may not continue, closes the
// application quietly). In the global namespace like the other exception classes of the
// program, so that its name in class filters reads "EAbort".
#pragma once

#include <exception>

class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};
