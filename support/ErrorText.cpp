/*
 * Turns error and exception codes into one-line texts. ErrorCodeTextFrom tries the optional
 * callbacks of an ErrorTextSource in a fixed order, then falls back to the built-in exception
 * table, then to a generic phrase with the code in hex. ErrorCodeText only binds it to the
 * platform source, which outside Windows has no callbacks.
 */
#include "support/ErrorText.h"

#include "support/NumberText.h"

#include <array>

namespace qv {
namespace {

struct CodeText {
    uint32_t code;
    const char* text;
};

// Exception codes of the x86 processor and the system (ntstatus.h), with the wording of their
// status descriptions.
constexpr std::array<CodeText, 23> kExceptionTexts{{
    {0x80000001, "Guard page violation."},
    {0x80000002, "Datatype misalignment."},
    {0x80000003, "Breakpoint."},
    {0x80000004, "Single step."},
    {0xC0000005, "Access violation."},
    {0xC0000006, "In-page error."},
    {0xC0000008, "Invalid handle."},
    {0xC000001D, "Illegal instruction."},
    {0xC0000025, "Noncontinuable exception."},
    {0xC0000026, "Invalid exception disposition."},
    {0xC000008C, "Array bounds exceeded."},
    {0xC000008D, "Floating-point denormal operand."},
    {0xC000008E, "Floating-point division by zero."},
    {0xC000008F, "Floating-point inexact result."},
    {0xC0000090, "Floating-point invalid operation."},
    {0xC0000091, "Floating-point overflow."},
    {0xC0000092, "Floating-point stack check."},
    {0xC0000093, "Floating-point underflow."},
    {0xC0000094, "Integer division by zero."},
    {0xC0000095, "Integer overflow."},
    {0xC0000096, "Privileged instruction."},
    {0xC00000FD, "Stack overflow."},
    {0xC000013A, "Control-C exit."},
}};

void MakeOneLine(std::string& text) {
    std::string line;
    line.reserve(text.size());
    // CR becomes a blank and LF is dropped, so "a\r\nb" gives "a b".
    for (char c : text) {
        if (c == '\r')
            line += ' ';
        else if (c != '\n')
            line += c;
    }
    text = std::move(line);
}

} // namespace

const char* ExceptionCodeText(uint32_t code) {
    // Linear search; an unlisted code gives nullptr.
    for (const auto& entry : kExceptionTexts)
        if (entry.code == code) return entry.text;
    return nullptr;
}

std::string ErrorCodeTextFrom(const ErrorTextSource& source, uint32_t code) {
    uint32_t lookup = code;
    // A failed translation leaves lookup at the original code.
    if (code > 0x3FFFFFFF && source.translateStatus) {
        uint32_t translated = 0;
        if (source.translateStatus(code, translated)) lookup = translated;
    }
    std::string text;
    bool found = false;
    // The range check uses the translated code; when the network source finds no text, the system
    // source still gets a try.
    if (lookup >= 2100 && lookup <= 2999 && source.networkMessage)
        found = source.networkMessage(lookup, text);
    if (!found && source.systemMessage) found = source.systemMessage(lookup, text);
    // An empty text counts as no text.
    if (found && !text.empty()) {
        MakeOneLine(text);
        return text;
    }
    // The built-in table and the phrase use the untranslated code: 0x12345 with no text anywhere
    // gives "Unknown error $12345".
    if (const char* known = ExceptionCodeText(code)) return known;
    return std::string(kUnknownErrorPhrase) + " $" + HexText(code);
}

std::string ErrorCodeText(uint32_t code) {
    return ErrorCodeTextFrom(PlatformErrorTextSource(), code);
}

#ifndef _WIN32
// Outside Windows there are no system texts: only the built-in table and the phrase remain.
const ErrorTextSource& PlatformErrorTextSource() {
    static constexpr ErrorTextSource none{nullptr, nullptr, nullptr};
    return none;
}
#endif

} // namespace qv
