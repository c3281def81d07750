// Arithmetic traps of the analysis as C++ exceptions.
//
// The analysis runs with the x87/SSE exceptions masked and inspects the floating-point status
// flags after every step that could overflow, divide by zero or take an invalid operand. When
// one is raised the command ends there: the report lines produced so far stay appended and one
// of the classes below is thrown. what() names the trap and the step, e.g.
// "Floating point division by zero (fixed effects: grand mean)".
#pragma once

#include <stdexcept>
#include <string>

// Base of every arithmetic trap of the analysis.
class EMathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Division of a non-zero number by zero (x87 ZE flag).
class EZeroDivide : public EMathError {
public:
    using EMathError::EMathError;
};

// Invalid operation: 0/0, square root or logarithm of a negative number, a value that does
// not fit an integer (x87 IE flag).
class EInvalidOp : public EMathError {
public:
    using EMathError::EMathError;
};

// A result too large for a double (x87 OE flag).
class EOverflow : public EMathError {
public:
    using EMathError::EMathError;
};
