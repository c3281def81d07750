// Saves reports into a bug-report file in a loop, publishing in shared memory which save it
// started and finished last, so that a test can kill it at any moment and check the file.
//   report_save_probe FILE TAG FIRST COUNT SHARED-NAME
// Exit code 0 when every save succeeded, 1 on a failed save, 2 on bad arguments.
#include "tests/pipeline/win/ReportSave/ReportSaveProbe.h"

#include "crashreport/pipeline/win/ReportFileWin.h"

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    using namespace qv;
    if (argc != 6 || argv[2][0] < 'A' || argv[2][0] > 'D') return 2;
    const std::string path = argv[1];
    const char tag = argv[2][0];
    const uint32_t first = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[5]);
    if (!mapping) return 2;
    auto* counters = static_cast<probe::TSaveCounters*>(
        MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(probe::TSaveCounters)));
    if (!counters) return 2;
    const int index = tag - 'A';
    TReportSaveOptions options;
    options.noDuplicates = true;
    options.sizeLimit = 0;
    for (uint32_t sequence = first; sequence < first + count; ++sequence) {
        const std::string report = probe::ProbeReport(tag, sequence);
        counters->started[index] = sequence;
        MemoryBarrier();
        if (SaveReportToFile(path, report, options) != TReportSaveResult::Saved) return 1;
        counters->finished[index] = sequence;
        MemoryBarrier();
    }
    return 0;
}
