// Fuzz target for the packed debug-information blob: the first byte chooses what the rest is.
//   0: a whole blob (header, scrambled packed block) as found in a resource or ".ost" file
//   1: a packed stream, read in normal mode
//   2: a packed stream, read in minimal mode
//   3: a packed stream wrapped into a valid blob first, so the decoder's path is taken too
// Bit 2 of the first byte chooses the stream version of modes 1-3: 4 (routine lengths) or 3.
// Any bytes must give an invalid or a valid table and lookups on it must stay in bounds.
#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "crashreport/diagnostics/debuginfo/DebugBlobWriter.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace qv::diag;

void Probe(const TMapFile& table) {
    for (TAddress address : {0x401000u, 0x401001u, 0x401100u, 0x4FFFFFu, 0u, 0xFFFFFFFFu}) {
        TAddressInfo info;
        DescribeAddressIn(table, address, info);
        (void)ProcNameIn(table, address);
        int32_t line = 0;
        TAddress from = 0, to = 0;
        LineNumberIn(&table, address, line, from, to);
    }
    if (table.publics.Count() > 0) {
        const TMfPublic& first = table.publics[0];
        FindPublicByName(table, true, FindSegmentAt(table, true, first.address).name, false,
                         first.name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] & 3;
    const uint32_t version = (data[0] & 4) ? 4 : 3;
    const std::vector<uint8_t> rest(data + 1, data + size);
    TMapFile table;
    table.baseOfCode = 0x401000;
    table.topOfCode = 0x402000;
    table.moduleFileName = "C:\\app\\Fuzz.exe";
    TDebugInfoHost host;
    if (mode == 0 || mode == 3) {
        const std::vector<uint8_t> blob =
            mode == 0 ? rest : BuildDebugBlob(rest, {version, 1, 2, rest.size() % 2 ? 1u : 0u});
        table.valid = ImportPackedDebugInfo(host, table, blob);
    } else {
        TMiniStream stream;
        if (!stream.Assign(rest.data(), static_cast<int32_t>(rest.size()))) return 0;
        table.valid = ReadPackedStream(table, stream, mode == 2, version);
    }
    SortLines(table);
    Probe(table);
    return 0;
}
