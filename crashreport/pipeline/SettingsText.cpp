/*
 * Turns a line-based settings text into entries, and entries into a settings stream. Each line
 * that is neither blank nor a comment is parsed by TLineParser as a name, a kind letter and a
 * value. CheckEntry then checks it against the kinds of known settings, and it is kept only if no
 * earlier accepted line has the same name. Every problem is appended to errors with its line
 * number, and parsing goes on with the next line. BuildSettingsStream writes the kept entries in
 * order, enciphering the two password settings with the account and server texts a reader would
 * see.
 */
#include "crashreport/pipeline/SettingsText.h"

#include "crashreport/pipeline/PasswordCipher.h"
#include "crashreport/pipeline/SettingsCodePage.h"
#include "crashreport/pipeline/SettingsDefaults.h"
#include "crashreport/pipeline/SettingsRecords.h"
#include "crashreport/pipeline/SettingsStream.h"

#include <set>

namespace qv {

namespace {

// Integer settings that the built-in table keeps as kind boolean.
constexpr const char* kIntegersKeptAsBoolean[] = {"FocusedBtn", "DupExceptDef", "DupFreezeDef",
                                                  "F1ShowCfg",  "F2ShowCfg",    "GnShowCfg"};

// A carriage return counts as blank, so lines ending in CRLF parse like lines ending in LF.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The kind a known setting must have ('B', 'I' or 'T'), or 0 for an unknown name.
char KnownKind(const std::string& name) {
    // MinDebugInfo and AssistantN names are text whether or not the defaults table lists them.
    // AssistantN needs only digits after the 9-letter prefix, not starting with 0: "Assistant12"
    // matches, while "Assistant", "Assistant0" and "Assistant1a" do not.
    if (name == "MinDebugInfo") return 'T';
    if (name.size() > 9 && name.compare(0, 9, "Assistant") == 0 &&
        name.find_first_not_of("0123456789", 9) == std::string::npos && name[9] != '0')
        return 'T';
    const TDefaultSetting* setting = FindDefaultSetting(name.c_str());
    if (!setting) return 0;
    for (const char* integer : kIntegersKeptAsBoolean)
        if (name == integer) return 'I';
    return setting->kind == kKindBoolean ? 'B' : setting->kind == kKindInteger ? 'I' : 'T';
}

class TLineParser {
public:
    TLineParser(std::string_view line, int number, std::vector<TSettingsTextError>& errors)
        : line_(line), number_(number), errors_(errors) {}

    // The kind is checked before the name. Each Fail ends the line, so a line reports at most one
    // parse error, and CheckEntry is not reached after one.
    bool Parse(TSettingsTextEntry& entry) {
        entry.line = number_;
        entry.name = Word();
        const std::string kind = Word();
        if (kind.size() != 1 || std::string_view("BITW").find(kind[0]) == std::string_view::npos)
            return Fail("kind must be B, I, T or W, not \"" + kind + "\"");
        entry.kind = kind[0];
        if (!TSettingsStreamWriter::ValidName(entry.name))
            return Fail("a name has 1 to 255 characters");
        bool good = false;
        switch (entry.kind) {
        case 'B':
            good = Boolean(entry.boolean);
            break;
        case 'I':
            good = Integer(entry.integer);
            break;
        // T and W both read a quoted text; Text converts it according to entry.kind.
        default:
            good = Text(entry);
            break;
        }
        return good && End();
    }

private:
    void SkipBlanks() {
        while (position_ < line_.size() && IsBlank(line_[position_]))
            ++position_;
    }
    std::string Word() {
        SkipBlanks();
        const size_t start = position_;
        while (position_ < line_.size() && !IsBlank(line_[position_]))
            ++position_;
        return std::string(line_.substr(start, position_ - start));
    }
    bool Fail(const std::string& message) {
        errors_.push_back({number_, message});
        return false;
    }
    // After the value, only blanks or a '#' comment may follow.
    bool End() {
        SkipBlanks();
        if (position_ < line_.size() && line_[position_] != '#')
            return Fail("unexpected text after the value: \"" +
                        std::string(line_.substr(position_)) + "\"");
        return true;
    }
    bool Boolean(bool& value) {
        const std::string word = Word();
        if (word != "true" && word != "false")
            return Fail("a B value is true or false, not \"" + word + "\"");
        value = word == "true";
        return true;
    }
    bool Integer(int32_t& value) {
        const std::string word = Word();
        // '$' introduces up to 8 hexadecimal digits; otherwise an optional '-' and up to 10
        // decimal digits. A sign cannot come before '$'. The digit limits keep stoll within int64.
        const bool hex = !word.empty() && word[0] == '$';
        const bool negative = !hex && !word.empty() && word[0] == '-';
        const std::string digits = word.substr(hex || negative ? 1 : 0);
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos ||
            digits.size() > (hex ? 8u : 10u))
            return Fail("not an integer: \"" + word + "\"");
        const int64_t magnitude = std::stoll(digits, nullptr, hex ? 16 : 10);
        const int64_t signedValue = negative ? -magnitude : magnitude;
        // Hexadecimal values skip this check and wrap through uint32: "$FFFFFFFF" gives -1, while
        // decimal 4294967295 is rejected.
        if (!hex && (signedValue < INT32_MIN || signedValue > INT32_MAX))
            return Fail("integer out of the 32-bit range: " + word);
        value = static_cast<int32_t>(static_cast<uint32_t>(signedValue));
        return true;
    }
    // Called after the backslash; it consumes the escape letter and, for \x, two hexadecimal
    // digits.
    bool Escape(std::string& utf8) {
        if (position_ >= line_.size()) return Fail("the text ends inside an escape");
        const char c = line_[position_++];
        switch (c) {
        case '\\':
        case '"':
            utf8 += c;
            return true;
        case 'n':
            utf8 += '\n';
            return true;
        case 'r':
            utf8 += '\r';
            return true;
        case 't':
            utf8 += '\t';
            return true;
        case 'x':
            break;
        default:
            return Fail(std::string("unknown escape \\") + c);
        }
        const std::string hex(line_.substr(position_, 2));
        if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return Fail("\\x takes two hexadecimal digits");
        position_ += 2;
        const int value = std::stoi(hex, nullptr, 16);
        // \x00 is refused because record texts end at the first zero byte.
        if (value == 0) return Fail("a text cannot hold the character 0");
        if (value < 0x80) {
            utf8 += static_cast<char>(value);
        } else { // the character U+00HH in UTF-8
            utf8 += static_cast<char>(0xC0 | (value >> 6));
            utf8 += static_cast<char>(0x80 | (value & 0x3F));
        }
        return true;
    }
    bool Text(TSettingsTextEntry& entry) {
        SkipBlanks();
        if (position_ >= line_.size() || line_[position_] != '"')
            return Fail("a text value starts with \"");
        ++position_;
        std::string utf8;
        for (;;) {
            // Reaching the line end inside quotes is an error, so a text cannot span lines.
            if (position_ >= line_.size()) return Fail("the text has no closing \"");
            const char c = line_[position_++];
            if (c == '"') break;
            if (c == '\\') {
                if (!Escape(utf8)) return false;
            } else {
                utf8 += c;
            }
        }
        // Catches a raw zero byte typed into the line, which the escape check cannot see.
        if (utf8.find('\0') != std::string::npos) return Fail("a text cannot hold the character 0");
        size_t bad = 0;
        // W keeps the full text as UTF-16; the other kinds must fit Windows-1252.
        if (entry.kind == 'W') {
            if (!Utf8ToUtf16(utf8, entry.wide, &bad)) return Fail("the text is not UTF-8");
            return true;
        }
        if (!Utf8To1252(utf8, entry.text, &bad))
            return Fail("the text is not UTF-8 or holds a character Windows-1252 lacks "
                        "(write it as kind W)");
        return true;
    }

    std::string_view line_;
    int number_;
    std::vector<TSettingsTextError>& errors_;
    size_t position_ = 0;
};

bool CheckEntry(const TSettingsTextEntry& entry, const TSettingsTextOptions& options,
                std::vector<TSettingsTextError>& errors) {
    // W is checked as T because both end up as text settings.
    const char known = KnownKind(entry.name);
    const char kind = entry.kind == 'W' ? 'T' : entry.kind;
    // Unknown names pass only with options.anyNames, while known names must match their kind.
    if (!known && !options.anyNames) {
        errors.push_back({entry.line, "unknown setting \"" + entry.name + "\""});
        return false;
    }
    if (known && known != kind) {
        errors.push_back({entry.line, "\"" + entry.name + "\" has the kind " + known});
        return false;
    }
    // BuildSettingsStream enciphers passwords only in its 8-bit text branch, so a W password would
    // be written unenciphered.
    if (entry.kind == 'W' && (entry.name == "SmtpPassword" || entry.name == "HttpPassword")) {
        errors.push_back({entry.line, "passwords are written with the kind T"});
        return false;
    }
    return true;
}

const TSettingsTextEntry* FindEntry(const std::vector<TSettingsTextEntry>& entries,
                                    std::string_view name) {
    for (const TSettingsTextEntry& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The text a reader will find for the setting (a W text converted as the reader converts it).
std::string EntryText(const std::vector<TSettingsTextEntry>& entries, std::string_view name) {
    const TSettingsTextEntry* entry = FindEntry(entries, name);
    if (!entry) return {};
    if (entry->kind == 'T') return entry->text;
    if (entry->kind != 'W') return {};
    std::vector<uint8_t> bytes;
    for (char16_t unit : entry->wide) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    // Sized at one byte per code unit, then trimmed to the length Utf16LeTo1252 returns.
    std::string text(entry->wide.size(), '\0');
    text.resize(Utf16LeTo1252(bytes.data(), entry->wide.size(), text.data()));
    return text;
}

} // namespace

bool ParseSettingsText(std::string_view text, const TSettingsTextOptions& options,
                       std::vector<TSettingsTextEntry>& entries,
                       std::vector<TSettingsTextError>& errors) {
    const size_t errorsBefore = errors.size();
    std::set<std::string> names;
    int number = 0;
    // Lines are split at '\n' and numbered from 1; a final '\n' adds no empty line.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        size_t first = 0;
        while (first < line.size() && IsBlank(line[first]))
            ++first;
        // Blank lines, and lines whose first non-blank character is '#', are skipped but still
        // counted.
        if (first == line.size() || line[first] == '#') continue;
        TSettingsTextEntry entry;
        // A failed line has already added its error and is skipped; the rest of the text is still
        // parsed.
        if (!TLineParser(line, number, errors).Parse(entry) || !CheckEntry(entry, options, errors))
            continue;
        // Only names of accepted lines are in the set, so a second accepted line with a name is
        // reported, and a rejected earlier line does not count.
        if (!names.insert(entry.name).second) {
            errors.push_back({number, "\"" + entry.name + "\" is set twice"});
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // True only when this call added no errors; entries receives the good lines either way.
    return errors.size() == errorsBefore;
}

// Entries are written as given: only ParseSettingsText checks name lengths and kinds, and the
// writer stores each name's length in one byte.
std::vector<uint8_t> BuildSettingsStream(const std::vector<TSettingsTextEntry>& entries) {
    TSettingsStreamWriter writer;
    for (const TSettingsTextEntry& entry : entries) {
        switch (entry.kind) {
        case 'B':
            writer.Boolean(entry.name, entry.boolean);
            break;
        case 'I':
            writer.Integer(entry.name, entry.integer);
            break;
        case 'W':
            writer.WideText(entry.name, entry.wide);
            break;
        default:
            // The four-letter prefix picks the companion settings: SmtpPassword is enciphered with
            // SmtpAccount and SmtpServer, HttpPassword with HttpAccount and HttpServer. A missing
            // companion gives the empty text.
            if (entry.name == "SmtpPassword" || entry.name == "HttpPassword") {
                const std::string service = entry.name.substr(0, 4);
                writer.Text(entry.name,
                            EncipherPassword(entry.text, EntryText(entries, service + "Account"),
                                             EntryText(entries, service + "Server")));
            } else {
                writer.Text(entry.name, entry.text);
            }
        }
    }
    return writer.Finish();
}

} // namespace qv
