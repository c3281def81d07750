// The C++ classes that stand for operating-system exceptions (structured exceptions of Win32)
// when the crash reporter reports them: each object carries a copy of the exception record and,
// when one was captured, the 204-byte register context. They live in the global namespace, like
// the analysis's arithmetic traps (analysis/MathErrors.h), so that their names in reports and
// class filters read "EAccessViolation", not "qv.EAccessViolation".
//
//   EExternal            mix-in with record and context (every class below has it)
//   EAccessViolation     0xC0000005
//   EStackOverflow       0xC00000FD
//   EPrivilege           0xC0000096 (privileged instruction)
//   EControlC            0xC000013A
//   EIntError            base of the integer traps:
//     EDivByZero         0xC0000094   EIntOverflow 0xC0000095   ERangeError 0xC000008C
//   EFloatZeroDivide     0xC000008E              (an EZeroDivide of the analysis)
//   EFloatInvalidOp      0xC000008F, 0xC0000090, 0xC0000092 (an EInvalidOp)
//   EFloatOverflow       0xC0000091              (an EOverflow)
//   EUnderflow           0xC000008D, 0xC0000093  (an EMathError)
//   EExternalException   any other code
//
// Every class is a std::exception (what() is the message) and an EExternal, reachable from each
// other with dynamic_cast. Nothing throws beyond std::bad_alloc.
#pragma once

#include "analysis/MathErrors.h"
#include "crashreport/pipeline/ExceptionInterfaces.h"

#include <exception>
#include <stdexcept>
#include <string>

class EExternal {
public:
    EExternal(const qv::TOsExceptionRecord& record, const qv::TX86Context* context);
    virtual ~EExternal();
    const qv::TOsExceptionRecord& Record() const { return record_; }
    uint32_t Code() const { return record_.code; }
    // The context at the fault, or null when none was captured.
    const qv::TX86Context* Context() const { return hasContext_ ? &context_ : nullptr; }

private:
    qv::TOsExceptionRecord record_;
    qv::TX86Context context_{};
    bool hasContext_ = false;
};

#define QV_OS_EXCEPTION_CLASS(Name, Base)                                                          \
    class Name : public Base, public EExternal {                                                   \
    public:                                                                                        \
        Name(const std::string& message, const qv::TOsExceptionRecord& record,                    \
             const qv::TX86Context* context)                                                       \
            : Base(message), EExternal(record, context) {}                                         \
    };

QV_OS_EXCEPTION_CLASS(EAccessViolation, std::runtime_error)
QV_OS_EXCEPTION_CLASS(EStackOverflow, std::runtime_error)
QV_OS_EXCEPTION_CLASS(EPrivilege, std::runtime_error)
QV_OS_EXCEPTION_CLASS(EControlC, std::runtime_error)
QV_OS_EXCEPTION_CLASS(EIntError, std::runtime_error)
QV_OS_EXCEPTION_CLASS(EExternalException, std::runtime_error)
QV_OS_EXCEPTION_CLASS(EFloatZeroDivide, EZeroDivide)
QV_OS_EXCEPTION_CLASS(EFloatInvalidOp, EInvalidOp)
QV_OS_EXCEPTION_CLASS(EFloatOverflow, EOverflow)
QV_OS_EXCEPTION_CLASS(EUnderflow, EMathError)
#undef QV_OS_EXCEPTION_CLASS

// The integer traps share EIntError (and through it the record).
#define QV_INT_EXCEPTION_CLASS(Name)                                                               \
    class Name : public EIntError {                                                                \
    public:                                                                                        \
        using EIntError::EIntError;                                                                \
    };
QV_INT_EXCEPTION_CLASS(EDivByZero)
QV_INT_EXCEPTION_CLASS(EIntOverflow)
QV_INT_EXCEPTION_CLASS(ERangeError)
#undef QV_INT_EXCEPTION_CLASS

namespace qv {

// The object for an operating-system exception: the class its code selects, with the message
// given (an empty message takes OsExceptionMessage's). Null only when memory runs out.
std::exception_ptr MakeOsException(const TOsExceptionRecord& record, const TX86Context* context,
                                   const std::string& message = std::string());
// A short message for the code: "Access violation at address 0040100A. Read of address
// 00000000", "Integer division by zero at address ...", "External exception C0000420", ...
std::string OsExceptionMessage(const TOsExceptionRecord& record);
// The record and context an object carries; null when it is not an operating-system exception.
const EExternal* OsExceptionFacts(const std::exception_ptr& object);

} // namespace qv
