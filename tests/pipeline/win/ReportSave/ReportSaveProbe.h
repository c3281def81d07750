// What the report-save probe and its tests share: the counters the probe publishes and the
// reports it saves.
#pragma once

#include "crashreport/pipeline/ReportText.h"

#include <cstdint>
#include <string>

namespace qv::probe {

// Named shared memory "<name>": per probe tag (0..3) the sequence number of the save started
// last and of the save finished last.
struct TSaveCounters {
    volatile uint32_t started[4];
    volatile uint32_t finished[4];
};

// Report `sequence` of probe `tag` ('A'..'D'): its "callstack crc" is unique, so no two
// reports are duplicates, and its last line names it.
inline std::string ProbeReport(char tag, uint32_t sequence) {
    const uint32_t key = (static_cast<uint32_t>(tag) << 24) | sequence;
    const uint32_t crc[3] = {key, key, key};
    std::string trace;
    for (int line = 0; line < 12; ++line)
        trace += "0040" + std::to_string(1000 + line) + " +010 probe.exe unit " +
                 std::to_string(line) + " +0 Routine" + std::to_string(line) + "\r\n";
    trace += "end of report " + std::string(1, tag) + std::to_string(sequence);
    return AssembleReportText({{"date/time", "2026-12-13, 08:10:52, 7ms"},
                               {"executable", "probe.exe"},
                               {"version", "1.0"},
                               {"callstack crc", CallstackCrcText(crc)},
                               {"exception number", std::to_string(sequence)},
                               {"exception class", "EProbe"},
                               {"probe", std::string(1, tag)}},
                              {{"main thread ($1)", trace}});
}

} // namespace qv::probe
