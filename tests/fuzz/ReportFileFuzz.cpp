// Fuzz target of the bug-report file's reading: any bytes found in the file (edited by hand, cut
// by another program, or not a report file at all), saved over with a report under every rule,
// never crash, and the new report always ends the file whole, after nothing but the old bytes.
#include "crashreport/pipeline/ReportFile.h"
#include "crashreport/pipeline/ReportText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t rules = data[0];
    const std::string old(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string report =
        qv::AssembleReportText({{"date/time", "2026-12-13, 08:10:52, 7ms"},
                                {"executable", "Quorvane.exe"},
                                {"version", (rules & 8) ? "" : "1.0"},
                                {"callstack crc", "$11111111, $22222222, $33333333"},
                                {"exception class", "EAccessViolation"}},
                               {{"main thread ($1)", "00401000 Go"}});
    qv::TReportFileRules fileRules;
    fileRules.append = (rules & 1) == 0;
    fileRules.sizeLimit = (rules & 2) ? static_cast<int32_t>(old.size() / 2) : 0;
    fileRules.duplicateKey = qv::DuplicateKey(report, (rules & 4) == 0, (rules >> 4) & 3);
    const qv::TReportFileUpdate update = qv::UpdateReportFile(old, report, fileRules);
    const std::string tail = update.report + "\r\n\r\n";
    if (update.content.size() < tail.size() ||
        update.content.compare(update.content.size() - tail.size(), tail.size(), tail) != 0)
        std::abort();
    if (update.replacedDuplicate && qv::ExtractHeaderItem(update.report, "count").empty())
        std::abort();
    if (qv::SplitReportFile(update.content).back() != update.report) std::abort();
    qv::ExtractHeaderItem(old, "count");
    qv::SplitReportFile(old);
    return 0;
}
