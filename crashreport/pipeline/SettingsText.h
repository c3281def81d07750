// The readable settings file that the build turns into a settings resource (tools/settingswriter).
//
//   # a comment line; blank lines are ignored
//   <Name> <Kind> <Value> [# comment]
//
// Kind B takes true or false; kind I a decimal integer (-2147483648 to 2147483647) or "$" and
// one to eight hexadecimal digits (the 32 bits as they stand, so $FFFFFFFF is -1); kinds T and
// W a text in double quotes, UTF-8, with the escapes \\ \" \n \r \t and \xHH (the character
// U+00HH). T is stored as 8-bit Windows-1252 text and must hold only characters that code page
// has; W is stored as UTF-16 and converted to Windows-1252 when read. SmtpPassword and
// HttpPassword are given in plain text and stored enciphered (PasswordCipher.h).
//
// Names are checked against the settings the crash reporter knows (Assistant1, Assistant2, ...
// and MinDebugInfo included) and must have that setting's kind, since a reader takes the
// boolean byte or the integer of whatever record it finds; a name may appear once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TSettingsTextEntry {
    std::string name;
    char kind = 'T'; // 'B', 'I', 'T' or 'W'
    bool boolean = false;
    int32_t integer = 0;
    std::string text;    // kind T: Windows-1252
    std::u16string wide; // kind W
    int line = 0;
};

struct TSettingsTextError {
    int line;
    std::string message;
};

struct TSettingsTextOptions {
    bool anyNames = false; // accept names the crash reporter does not know (test resources)
};

// Parses the whole text; every error is collected. True when there is none.
bool ParseSettingsText(std::string_view text, const TSettingsTextOptions& options,
                       std::vector<TSettingsTextEntry>& entries,
                       std::vector<TSettingsTextError>& errors);

// The settings stream for the entries, in their order, with the passwords enciphered.
std::vector<uint8_t> BuildSettingsStream(const std::vector<TSettingsTextEntry>& entries);

} // namespace qv
