// System error texts for error codes and exception codes.
//
// ErrorCodeText asks the platform's message source; the lookup order itself is portable and
// takes its source as a parameter (ErrorCodeTextFrom), so it runs the same with a fake source.
// Nothing here throws or allocates beyond the returned text.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Where the texts come from. Every member may be null (that source is not available).
struct ErrorTextSource {
    // Translates a status code (above 0x3FFFFFFF) into a Win32 error code; false when there is
    // no translation.
    bool (*translateStatus)(uint32_t status, uint32_t& code);
    // Text of a network error (2100..2999) from the network message module; false when the
    // module cannot be loaded or has no text for the code.
    bool (*networkMessage)(uint32_t code, std::string& text);
    // Text of the system message table in the user's default language; false when none.
    bool (*systemMessage)(uint32_t code, std::string& text);
};

// Returned, followed by " $" and the code in lower-case hexadecimal, when no text exists.
inline constexpr char kUnknownErrorPhrase[] = "Unknown error";

// The system's message text for code, one line: every CR becomes a blank and every LF is
// removed. Codes above 0x3FFFFFFF are translated first; codes 2100..2999 are looked up with
// the network messages, then the system messages. When the system has no text, an exception
// code the crash reporter names gets the text of ExceptionCodeText (some systems have no texts
// for status codes), and any other code "Unknown error $<hex>".
std::string ErrorCodeTextFrom(const ErrorTextSource& source, uint32_t code);
std::string ErrorCodeText(uint32_t code);

// Built-in text for a processor or runtime exception code (0xC0000005 and the rest of the
// codes the exception hooks name), or nullptr.
const char* ExceptionCodeText(uint32_t code);

// The platform's message source: Win32 messages on Windows, none elsewhere.
const ErrorTextSource& PlatformErrorTextSource();

} // namespace qv
