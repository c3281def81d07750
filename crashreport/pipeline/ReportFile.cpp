/*
 * Computes bug-report file names and the content a save leaves in the file, working on text only.
 * Reports are found by the CR LF before a "date/time" line, and ReportStartBefore and
 * ReportEndAfter bound the report around a position. CutLatestDuplicate uses these bounds with
 * IsDuplicateOf and CountOf to remove the newest matching report, and TrimToLimit drops reports
 * from the front. UpdateReportFile chains these steps and appends the new report; SplitReportFile
 * walks the same boundaries.
 */
#include "crashreport/pipeline/ReportFile.h"

#include "crashreport/pipeline/ReportText.h"
#include "support/TextUtils.h"

#include <limits>

namespace qv {

namespace {

// A report start is a "date/time" preceded by CR LF; positions found with it add 2 to land on the
// "date/time".
constexpr std::string_view kReportStart = "\r\ndate/time";
constexpr std::string_view kFirstItem = "date/time";

std::string BaseNameWithoutExtension(std::string_view path) {
    const size_t separator = path.find_last_of("\\/");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    // Only the file name is searched for a dot, so "C:\v1.2\app.exe" gives "app" and "a.b.exe"
    // gives "a.b".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

bool IsRelative(std::string_view name) {
    if (name.size() < 3) return true;
    // For example, "C:\x" and "\\srv\x" are absolute, while "ab" and "logs\x" are relative.
    return name[0] != '\\' && name[0] != '/' && name[1] != ':';
}

// Start of the report that holds position at: just after the last CR LF before a "date/time"
// at or before it, else the first "date/time" of the content.
size_t ReportStartBefore(std::string_view content, size_t at) {
    const size_t hit = content.rfind(kReportStart, at);
    if (hit != std::string_view::npos) return hit + 2;
    const size_t first = content.find(kFirstItem);
    // A position before the first report, or content without any "date/time", gives 0.
    return first == std::string_view::npos || first > at ? 0 : first;
}

// End of the report that holds position at: the "date/time" of the next report, or the end.
size_t ReportEndAfter(std::string_view content, size_t at) {
    const size_t hit = content.find(kReportStart, at);
    return hit == std::string_view::npos ? content.size() : hit + 2;
}

bool IsDuplicateOf(std::string_view oldReport, std::string_view report) {
    for (const char* name : {"executable", "current module", "exception class", "version"})
        if (HeaderItemsDiffer(oldReport, report, name)) return false;
    if (!ExtractHeaderItem(oldReport, "version").empty()) return true;
    return !HeaderItemsDiffer(oldReport, report, "exec. date/time") &&
           !HeaderItemsDiffer(oldReport, report, "module date/time");
}

// A "count" content; 1 for none or anything but a plain decimal number.
uint32_t CountOf(std::string_view oldReport) {
    const std::string text = ExtractHeaderItem(oldReport, "count");
    // At most nine digits keep value below 10^9, inside uint32_t; "0" and "12a" both give 1.
    if (text.empty() || text.size() > 9) return 1;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 1;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value == 0 ? 1 : value;
}

// Cuts the latest duplicate of report out of content; its count, or 0 when there was none.
uint32_t CutLatestDuplicate(std::string& content, std::string_view report, std::string_view key) {
    // The key is a prefix of a "callstack crc" value, so a hit is any header content that starts
    // with it after ": "; the whole report around the hit is then compared.
    const std::string needle = ": " + std::string(key);
    size_t from = content.size();
    while (from > 0) {
        // Searching from from - 1 keeps each round in front of the last report examined, so the
        // walk goes from the file's end to its start.
        const size_t hit = std::string_view(content).rfind(needle, from - 1);
        if (hit == std::string_view::npos) break;
        const size_t start = ReportStartBefore(content, hit);
        const size_t end = ReportEndAfter(content, hit);
        const std::string_view oldReport = std::string_view(content).substr(start, end - start);
        if (IsDuplicateOf(oldReport, report)) {
            const uint32_t count = CountOf(oldReport);
            content.erase(start, end - start);
            return count;
        }
        // Every other hit inside this report finds the same report again.
        from = start;
    }
    return 0;
}

// Drops whole reports from the start until less than limit - limit/4 bytes remain.
size_t TrimToLimit(std::string& content, int32_t limit) {
    // For example, limit 1000 gives target 750. Reports are dropped while 750 or more bytes
    // remain, and when no further report start exists everything is dropped.
    const size_t target = static_cast<size_t>(limit - limit / 4);
    size_t cut = 0;
    while (content.size() - cut >= target) {
        const size_t next = content.find(kReportStart, cut);
        cut = next == std::string::npos ? content.size() : next + 2;
    }
    content.erase(0, cut);
    return cut;
}

} // namespace

std::string FolderOf(std::string_view path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? std::string()
                                               : std::string(path.substr(0, separator));
}

std::string ResolveBugReportFileName(std::string_view setting, std::string_view executablePath,
                                     std::string_view modulePath) {
    std::string name(setting);
    ReplaceFolded(name, "%appname%", BaseNameWithoutExtension(executablePath));
    ReplaceFolded(name, "%modname%", BaseNameWithoutExtension(modulePath));
    if (!IsRelative(name)) return name;
    const std::string folder = FolderOf(executablePath);
    // For example, "%AppName%.txt" with "C:\p\app.exe" gives "C:\p\app.txt"; an executable path
    // without a folder leaves the name relative.
    return folder.empty() ? name : folder + "\\" + name;
}

bool UsesExceptionDuplicateSettings(std::string_view report) {
    return !ExtractHeaderItem(report, "exception class").empty();
}

std::string DuplicateKey(std::string_view report, bool noDuplicates, int32_t definition) {
    if (!noDuplicates) return {};
    std::string crc = ExtractHeaderItem(report, "callstack crc");
    // A crc of any other length, such as the placeholder, gives no key.
    if (crc.size() != kCallstackCrcLength) return {};
    if (definition == 0)
        crc.resize(9);
    else if (definition == 1)
        crc.resize(20);
    return crc;
}

TReportFileUpdate UpdateReportFile(std::string_view oldContent, std::string_view report,
                                   const TReportFileRules& rules) {
    TReportFileUpdate update;
    update.report = std::string(report);
    // Without append the old content is ignored, so the file holds just the report and its
    // separator.
    if (rules.append) {
        update.content = std::string(oldContent);
        if (!rules.duplicateKey.empty() && !update.content.empty()) {
            const uint32_t oldCount =
                CutLatestDuplicate(update.content, report, rules.duplicateKey);
            if (oldCount > 0) {
                update.replacedDuplicate = true;
                // The new report carries the count on: a duplicate with "count" 3 gives 4, and one
                // without a count (taken as 1) gives 2.
                update.count =
                    oldCount == std::numeric_limits<uint32_t>::max() ? oldCount : oldCount + 1;
                InsertHeaderItem(update.report, "count", "callstack crc",
                                 std::to_string(update.count));
            }
        }
        // The limit is checked against the old file's size, but it trims the content left after
        // the duplicate was cut.
        if (rules.sizeLimit > 0 && oldContent.size() > static_cast<size_t>(rules.sizeLimit))
            update.droppedBytes = TrimToLimit(update.content, rules.sizeLimit);
        // A file cut by another program must not glue its last line to the new "date/time".
        if (!update.content.empty() && !update.content.ends_with(kReportSeparator))
            update.content += kReportSeparator;
    }
    update.content += update.report;
    update.content += kReportSeparator;
    return update;
}

std::vector<std::string> SplitReportFile(std::string_view content) {
    std::vector<std::string> reports;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = ReportEndAfter(content, start);
        std::string_view report = content.substr(start, end - start);
        // Strips every trailing CR LF pair, so "A" followed by two CR LF pairs becomes "A". Text
        // before the first "date/time" comes out as a report of its own.
        while (report.ends_with("\r\n"))
            report.remove_suffix(2);
        reports.emplace_back(report);
        start = end;
    }
    return reports;
}

} // namespace qv
