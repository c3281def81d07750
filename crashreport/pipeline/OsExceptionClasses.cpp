/*
 * Turns a Win32 exception record, with an optional x86 context, into a typed exception object. A
 * table maps each known code to a class and a message format. OsExceptionMessage formats the text,
 * MakeOsException picks the class from the same table and wraps a new object in an exception_ptr,
 * and OsExceptionFacts recovers the EExternal base from such a pointer. Codes missing from the
 * table become EExternalException with a generic message.
 */
#include "crashreport/pipeline/OsExceptionClasses.h"

#include <cstdio>
#include <new>

EExternal::EExternal(const qv::TOsExceptionRecord& record, const qv::TX86Context* context)
    : record_(record), hasContext_(context != nullptr) {
    // Clamped so that parameterCount never exceeds kMaxParameters.
    if (record_.parameterCount > qv::TOsExceptionRecord::kMaxParameters)
        record_.parameterCount = qv::TOsExceptionRecord::kMaxParameters;
    // Without a context, context_ keeps its default value and hasContext_ is false.
    if (context) context_ = *context;
}

EExternal::~EExternal() = default;

namespace qv {

namespace {

// Several codes may share one class; Other stands for every code missing from the table.
enum class TOsClass {
    AccessViolation, StackOverflow, Privilege, ControlC, DivByZero, IntOverflow, RangeError,
    FloatZeroDivide, FloatInvalidOp, FloatOverflow, Underflow, Other
};

struct TOsCode {
    uint32_t code;
    TOsClass osClass;
    const char* text; // printf form with the exception address
};

// Win32 exception codes (winnt.h STATUS_*) and the class that stands for each.
constexpr TOsCode kOsCodes[] = {
    {0xC0000005, TOsClass::AccessViolation, "Access violation at address %08X"},
    {0xC00000FD, TOsClass::StackOverflow, "Stack overflow at address %08X"},
    {0xC0000096, TOsClass::Privilege, "Privileged instruction at address %08X"},
    {0xC000013A, TOsClass::ControlC, "Control-C hit at address %08X"},
    {0xC0000094, TOsClass::DivByZero, "Integer division by zero at address %08X"},
    {0xC0000095, TOsClass::IntOverflow, "Integer overflow at address %08X"},
    {0xC000008C, TOsClass::RangeError, "Array bounds exceeded at address %08X"},
    {0xC000008E, TOsClass::FloatZeroDivide, "Floating point division by zero at address %08X"},
    {0xC000008F, TOsClass::FloatInvalidOp, "Floating point inexact result at address %08X"},
    {0xC0000090, TOsClass::FloatInvalidOp, "Invalid floating point operation at address %08X"},
    {0xC0000092, TOsClass::FloatInvalidOp, "Floating point stack check at address %08X"},
    {0xC0000091, TOsClass::FloatOverflow, "Floating point overflow at address %08X"},
    {0xC000008D, TOsClass::Underflow, "Floating point denormal operand at address %08X"},
    {0xC0000093, TOsClass::Underflow, "Floating point underflow at address %08X"},
};

// Linear search of the table; returns nullptr for a code that is not listed.
const TOsCode* FindCode(uint32_t code) {
    for (const TOsCode& entry : kOsCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

// Building the message copy and the exception object may allocate; MakeOsException catches any
// failure.
template <class T>
std::exception_ptr Make(const std::string& message, const TOsExceptionRecord& record,
                        const TX86Context* context) {
    return std::make_exception_ptr(T(message, record, context));
}

} // namespace

std::string OsExceptionMessage(const TOsExceptionRecord& record) {
    // snprintf truncates at the buffer size rather than writing past it.
    char text[160];
    const TOsCode* entry = FindCode(record.code);
    if (!entry) {
        // For unknown codes the message carries the code, not the address. Example: code
        // 0x12345678 gives "External exception 12345678".
        std::snprintf(text, sizeof text, "External exception %08X", unsigned(record.code));
        return text;
    }
    std::snprintf(text, sizeof text, entry->text, unsigned(record.address));
    std::string message = text;
    // Access violations: parameter 0 says read (0), write (1) or execute (8), parameter 1 where.
    if (entry->osClass == TOsClass::AccessViolation && record.parameterCount >= 2) {
        const uint32_t how = record.parameters[0];
        std::snprintf(text, sizeof text, ". %s of address %08X",
                      how == 1 ? "Write" : how == 8 ? "Execution" : "Read",
                      unsigned(record.parameters[1]));
        message += text;
    }
    return message;
}

std::exception_ptr MakeOsException(const TOsExceptionRecord& record, const TX86Context* context,
                                   const std::string& message) {
    // Every step that may allocate lies inside the try, so a failure gives a null exception_ptr
    // instead of propagating.
    try {
        // A message supplied by the caller replaces the formatted one, but the class still follows
        // the code.
        const std::string text = message.empty() ? OsExceptionMessage(record) : message;
        const TOsCode* entry = FindCode(record.code);
        switch (entry ? entry->osClass : TOsClass::Other) {
        case TOsClass::AccessViolation: return Make<EAccessViolation>(text, record, context);
        case TOsClass::StackOverflow: return Make<EStackOverflow>(text, record, context);
        case TOsClass::Privilege: return Make<EPrivilege>(text, record, context);
        case TOsClass::ControlC: return Make<EControlC>(text, record, context);
        case TOsClass::DivByZero: return Make<EDivByZero>(text, record, context);
        case TOsClass::IntOverflow: return Make<EIntOverflow>(text, record, context);
        case TOsClass::RangeError: return Make<ERangeError>(text, record, context);
        case TOsClass::FloatZeroDivide: return Make<EFloatZeroDivide>(text, record, context);
        case TOsClass::FloatInvalidOp: return Make<EFloatInvalidOp>(text, record, context);
        case TOsClass::FloatOverflow: return Make<EFloatOverflow>(text, record, context);
        case TOsClass::Underflow: return Make<EUnderflow>(text, record, context);
        case TOsClass::Other: break;
        }
        // Other, and any code missing from the table, falls through to the generic class.
        return Make<EExternalException>(text, record, context);
    } catch (...) {
        return nullptr; // out of memory
    }
}

const EExternal* OsExceptionFacts(const std::exception_ptr& object) {
    if (!object) return nullptr;
    try {
        // Rethrowing is how the stored object's type is tested; anything not derived from
        // EExternal yields nullptr.
        std::rethrow_exception(object);
    } catch (const EExternal& external) {
        return &external; // the object lives as long as the exception_ptr
    } catch (...) {
    }
    return nullptr;
}

} // namespace qv
