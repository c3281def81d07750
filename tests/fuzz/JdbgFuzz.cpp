// Fuzz target for the JDBG reader: any bytes give an invalid or a valid table, never a crash,
// hang or huge allocation; lookups on a valid table stay in bounds.
#include "crashreport/diagnostics/debuginfo/Jdbg.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    qv::diag::TMapFile table;
    table.baseOfCode = 0x401000;
    table.topOfCode = 0x401400;
    table.valid = qv::diag::ReadJdbgData(table, file);
    qv::diag::SortLines(table);
    for (qv::diag::TAddress address : {0x401000u, 0x401010u, 0x401300u, 0x401400u}) {
        qv::diag::TAddressInfo info;
        qv::diag::DescribeAddressIn(table, address, info);
    }
    for (size_t offset : {size_t{0}, size / 2, size})
        (void)qv::diag::ReadJdbgName(file, offset);
    return 0;
}
