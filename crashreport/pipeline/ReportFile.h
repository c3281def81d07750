// The bug-report file as text: its name, the duplicate key of a report, and the content a save
// leaves in it (duplicate replaced with a "count", oldest reports dropped above the size
// limit, the new report appended). Portable and pure; the Win32 save that puts this content on
// disk without ever leaving a cut file is win/ReportFileWin.h.
//
// The file is a sequence of reports, each followed by CR LF CR LF; a report begins with the
// header line "date/time".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::string_view kReportSeparator = "\r\n\r\n";

// The bug-report file's path from the BugRepFile setting: "%appname%" and "%modname%" (letter case
// ignored) become the file names without extension of the executable and of the module whose
// settings apply; a relative result (shorter than three characters, or neither starting with a
// path separator nor having ":" as its second character) lies in the executable's folder.
std::string ResolveBugReportFileName(std::string_view setting, std::string_view executablePath,
                                     std::string_view modulePath);

// The folder part of a path, without the final separator ("" when there is none).
std::string FolderOf(std::string_view path);

// The duplicate key of a report: its "callstack crc" when that is final (31 characters), cut to
// the first checksum (definition 0), the first two (1) or kept whole (other values). Empty when
// noDuplicates is off or the value is still the placeholder. Reports with an "exception class"
// use the exception settings, others (freezes) the freeze settings; the caller passes the pair
// that applies (DuplicateSettingsApply says which).
std::string DuplicateKey(std::string_view report, bool noDuplicates, int32_t definition);
// True when the report's duplicate settings are NoDupExcepts/DupExceptDef (it has an
// "exception class"), false for NoDupFreezes/DupFreezeDef.
bool UsesExceptionDuplicateSettings(std::string_view report);

struct TReportFileRules {
    bool append = true;       // AppendBugReps
    int32_t sizeLimit = 0;    // BugRepFileSize; <= 0 no limit
    std::string duplicateKey; // DuplicateKey of the new report, or empty
};

struct TReportFileUpdate {
    std::string content; // the file's whole new content
    std::string report;  // the report as written (with its "count" when it replaced one)
    bool replacedDuplicate = false;
    uint32_t count = 0;      // the new "count" when a duplicate was replaced
    size_t droppedBytes = 0; // old bytes dropped by the size limit
};

// What the file holds after saving report: without append just the report; with append the
// old content, minus the latest duplicate of the report (whose count the new report carries on,
// in a "count" line after "callstack crc"), minus the oldest whole reports while the file was
// larger than the limit until less than limit - limit/4 remains, plus the report. Each report
// is followed by CR LF CR LF.
TReportFileUpdate UpdateReportFile(std::string_view oldContent, std::string_view report,
                                   const TReportFileRules& rules);

// The reports of a file's content, each without its trailing separator (for readers and tests).
// A report starts at the file's start or at a "date/time" after CR LF.
std::vector<std::string> SplitReportFile(std::string_view content);

} // namespace qv
