// Fuzz target for the TD32 reader and for finding TD32 data in a PE file: any bytes give an
// invalid or a valid table, never a crash, hang or huge allocation.
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/Td32.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> td32;
    if (!qv::diag::FindTd32InFile(std::span<const uint8_t>(data, size), td32)) return 0;
    qv::diag::TMapFile table;
    table.baseOfCode = 0x401000;
    table.baseOfData = 0x403000;
    table.valid = qv::diag::ReadTd32Data(table, td32);
    qv::diag::SortLines(table);
    for (qv::diag::TAddress address : {0x401000u, 0x401040u, 0x401210u, 0x403020u}) {
        qv::diag::TAddressInfo info;
        qv::diag::DescribeAddressIn(table, address, info);
    }
    return 0;
}
