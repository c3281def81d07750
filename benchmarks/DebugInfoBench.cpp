// Debug information of the shipped program: loading its packed blob (descramble, inflate, read
// the stream, sort) and resolving addresses (unit, routine, line), with the blob's size beside
// the DWARF it was made from. The blobs come from the Windows build (./test builds them):
// build/win/debuginfo/<program>.ost with <program>.stats; QV_DEBUGINFO_DIR points elsewhere.
#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qv::diag;

// Base of code put into every table before its import in Load.
constexpr TAddress kBaseOfCode = 0x401000;

std::string Folder() {
    // An empty QV_DEBUGINFO_DIR still counts as set, so the paths become "/<program>.ost" and
    // "/<program>.stats".
    const char* folder = std::getenv("QV_DEBUGINFO_DIR");
    return folder ? folder : std::string(QV_SOURCE_DIR) + "/build/win/debuginfo";
}

std::vector<uint8_t> ReadBlob(const std::string& program) {
    std::ifstream in(Folder() + "/" + program + ".ost", std::ios::binary);
    // Reads the whole file; a missing or unreadable blob yields an empty vector rather than an
    // error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::map<std::string, double> ReadStats(const std::string& program) {
    std::map<std::string, double> stats;
    std::ifstream in(Folder() + "/" + program + ".stats");
    std::string key;
    std::string value;
    // Whitespace-separated key and value pairs; a value std::stod cannot read is skipped, a
    // repeated key keeps its last value, and a missing file leaves the map empty.
    while (in >> key >> value) {
        try {
            stats[key] = std::stod(value);
        } catch (...) {
        }
    }
    return stats;
}

// Uses a fresh host on each call, sets the base before the import and sorts the lines even when
// the import fails; the result is the import's validity.
bool Load(const std::vector<uint8_t>& blob, TMapFile& table) {
    TDebugInfoHost host;
    table.baseOfCode = kBaseOfCode;
    table.valid = ImportPackedDebugInfo(host, table, blob);
    SortLines(table);
    return table.valid;
}

void LoadBlob(benchmark::State& state, const std::string& program) {
    const std::vector<uint8_t> blob = ReadBlob(program);
    TMapFile check;
    // One untimed load checks the blob and supplies the routine and line counts reported after the
    // loop.
    if (!Load(blob, check)) {
        state.SkipWithError(("no valid " + Folder() + "/" + program +
                             ".ost; build the Windows "
                             "flavour first (./test)")
                                .c_str());
        return;
    }
    for (auto _ : state) {
        // A new table each iteration, so every timed pass pays for the full import and sort.
        TMapFile table;
        benchmark::DoNotOptimize(Load(blob, table));
    }
    const auto stats = ReadStats(program);
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    // 0 when the stats file lacks dwarf_bytes.
    state.counters["dwarf_bytes"] = stats.count("dwarf_bytes") ? stats.at("dwarf_bytes") : 0;
    state.counters["routines"] = check.publics.Count();
    state.counters["lines"] = check.lines.Count();
}

// One million lookups of unit, routine and line at addresses spread over the code.
void Lookups(benchmark::State& state, const std::string& program) {
    TMapFile table;
    // An empty routine list is skipped too, because the address span below reads its first and
    // last entries.
    if (!Load(ReadBlob(program), table) || table.publics.Count() == 0) {
        state.SkipWithError("no valid blob; build the Windows flavour first (./test)");
        return;
    }
    const TAddress low = table.publics[0].address;
    // The inclusive range from the first to the last routine entry: entries at 0x401000 and
    // 0x401FFF give a span of 0x1000.
    const TAddress span = table.publics[table.publics.Count() - 1].address - low + 1;
    std::vector<TAddress> addresses(4096);
    uint32_t seed = 12345;
    for (TAddress& a : addresses) {
        // A linear congruential step wrapping modulo 2^32; the 4096 addresses are drawn before
        // timing starts.
        seed = seed * 1664525u + 1013904223u;
        a = low + seed % span;
    }
    constexpr int kLookups = 1000000;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int i = 0; i < kLookups; ++i) {
            // The mask cycles through the 4096 addresses, as i % 4096 would.
            const TAddress address = addresses[static_cast<size_t>(i) & 4095];
            TAddress next = 0;
            // Summing the results and passing the sum to DoNotOptimize keeps the lookups from
            // being dropped.
            sum += FindSegmentAt(table, true, address).start;
            sum += FindPublicAt(table, address).address;
            sum += static_cast<uint64_t>(FindLineAt(table, address, next));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

BENCHMARK_CAPTURE(LoadBlob, Quorvane, std::string("Quorvane"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Lookups, Quorvane, std::string("Quorvane"))->Unit(benchmark::kMillisecond);
// A larger C++ program (tests with gtest) for figures closer to the finished product.
BENCHMARK_CAPTURE(LoadBlob, DiagnosticsTests, std::string("diagnostics_win32_tests"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Lookups, DiagnosticsTests, std::string("diagnostics_win32_tests"))
    ->Unit(benchmark::kMillisecond);

} // namespace
