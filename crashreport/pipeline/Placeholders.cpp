/*
 * Expands percent placeholders in a text by one left-to-right scan. ExpandPlaceholders copies the
 * plain text between percent signs, matches each percent sign against kPlaceholders and asks a
 * TExpansion for the value. TExpansion reads names and versions through the settings process and
 * its host, and reads the local time at most once per text. PlaceholderDate and PlaceholderTime
 * format that time.
 */
#include "crashreport/pipeline/Placeholders.h"

#include "crashreport/pipeline/SettingsProcess.h"
#include "support/NumberText.h"
#include "support/TextUtils.h"

#include <optional>

namespace qv {

namespace {

enum class TPlaceholder {
    AppName,
    ModName,
    AppVersion,
    ModVersion,
    ExceptMsg,
    BugReport,
    LineFeed,
    DateTime,
    Date,
    Time
};

struct TPlaceholderName {
    std::string_view text;
    TPlaceholder which;
};

// %datetime% before %date%: both start alike.
constexpr TPlaceholderName kPlaceholders[] = {
    {"%appname%", TPlaceholder::AppName},
    {"%modname%", TPlaceholder::ModName},
    {"%appversion%", TPlaceholder::AppVersion},
    {"%modversion%", TPlaceholder::ModVersion},
    {"%exceptMsg%", TPlaceholder::ExceptMsg},
    {"%bugReport%", TPlaceholder::BugReport},
    {"%LF%", TPlaceholder::LineFeed},
    {"%datetime%", TPlaceholder::DateTime},
    {"%date%", TPlaceholder::Date},
    {"%time%", TPlaceholder::Time},
};

class TExpansion {
public:
    TExpansion(TSettingsProcess& process, TModuleHandle module, std::string_view exceptionMessage,
               std::string_view bugReport)
        : process_(process), module_(module), exceptionMessage_(exceptionMessage),
          bugReport_(bugReport) {}

    // Each call asks the host afresh, so a placeholder used twice is looked up twice; only the
    // time is cached.
    std::string Value(TPlaceholder which) {
        TSettingsHost& host = process_.Host();
        switch (which) {
        case TPlaceholder::AppName:
            return FileNameOf(host.ModuleFileName(host.MainModule()));
        case TPlaceholder::ModName:
            return FileNameOf(host.ModuleFileName(module_));
        case TPlaceholder::AppVersion:
            return process_.VersionPlaceholder(host.MainModule());
        case TPlaceholder::ModVersion:
            return process_.VersionPlaceholder(module_);
        case TPlaceholder::ExceptMsg:
            return exceptionMessage_.empty() ? "Unknown" : std::string(exceptionMessage_);
        case TPlaceholder::BugReport:
            return std::string(bugReport_);
        case TPlaceholder::LineFeed:
            return "\r\n";
        case TPlaceholder::DateTime:
            return PlaceholderDate(Now()) + ", " + PlaceholderTime(Now());
        case TPlaceholder::Date:
            return PlaceholderDate(Now());
        case TPlaceholder::Time:
            return PlaceholderTime(Now());
        }
        // Reached only for a value outside the enumerators.
        return {};
    }

private:
    // Both separators count, so "C:\App/run.exe" gives "run.exe"; a path without either is
    // returned whole.
    static std::string FileNameOf(const std::string& path) {
        const size_t separator = path.find_last_of("\\/");
        return separator == std::string::npos ? path : path.substr(separator + 1);
    }
    // Read once, so that every date and time in one text agree.
    const TLocalTime& Now() {
        // Filled on first use, so a text without a date or time placeholder never reads the clock.
        if (!now_) now_ = process_.Host().LocalTime();
        return *now_;
    }

    TSettingsProcess& process_;
    TModuleHandle module_;
    std::string_view exceptionMessage_;
    std::string_view bugReport_;
    std::optional<TLocalTime> now_;
};

} // namespace

std::string PlaceholderDate(const TLocalTime& time) {
    return PaddedDecimal(time.year, 4, '0') + "-" + PaddedDecimal(time.month, 2, '0') + "-" +
           PaddedDecimal(time.day, 2, '0');
}

std::string PlaceholderTime(const TLocalTime& time) {
    // The milliseconds are not padded, so 9:05:03 and 7 ms gives "09:05:03, 7ms".
    return PaddedDecimal(time.hour, 2, '0') + ":" + PaddedDecimal(time.minute, 2, '0') + ":" +
           PaddedDecimal(time.second, 2, '0') + ", " + DecimalText(time.milliseconds) + "ms";
}

void ExpandPlaceholders(TSettingsProcess& process, TModuleHandle module, std::string& text,
                        std::string_view exceptionMessage, std::string_view bugReport) {
    size_t percent = text.find('%');
    // Without any percent sign the text is returned untouched and no TExpansion or host call is
    // made.
    if (percent == std::string::npos) return;
    TExpansion expansion(process, module, exceptionMessage, bugReport);
    // The result starts with everything before the first percent sign.
    std::string result(text, 0, percent);
    while (percent < text.size()) {
        const std::string_view rest = std::string_view(text).substr(percent);
        const TPlaceholderName* found = nullptr;
        // The first table entry whose name begins the rest wins, with letter case ignored.
        for (const TPlaceholderName& placeholder : kPlaceholders)
            if (StartsWithFolded(placeholder.text, rest)) {
                found = &placeholder;
                break;
            }
        size_t next = percent + 1;
        if (found) {
            result += expansion.Value(found->which);
            next = percent + found->text.size();
        } else {
            // An unmatched percent sign is kept as it is, and the scan moves on by one character.
            result += '%';
        }
        size_t following = text.find('%', next);
        if (following == std::string::npos) following = text.size();
        // Copies the plain text up to the next percent sign. The scan reads only the original
        // text, never the result, so replacements are not searched again. For example, "a%LF%b%x"
        // gives "a", CR LF, "b", then "%" and "x" unchanged.
        result.append(text, next, following - next);
        percent = following;
    }
    // The text is replaced only at the end, because rest is a view into it throughout the scan.
    text = std::move(result);
}

void ExpandPlaceholders(TModuleHandle module, std::string& text, std::string_view exceptionMessage,
                        std::string_view bugReport) {
    if (TSettingsProcess* process = DefaultSettingsProcess())
        ExpandPlaceholders(*process, module, text, exceptionMessage, bugReport);
}

} // namespace qv
