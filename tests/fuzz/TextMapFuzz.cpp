// Fuzz target for the text-map reader: any text gives some table, lookups on it stay in bounds.
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/TextMap.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::diag::TMapFile table;
    table.baseOfCode = 0x401000;
    table.baseOfData = 0x403000;
    qv::diag::ParseTextMap(table, std::string_view(reinterpret_cast<const char*>(data), size));
    qv::diag::SortLines(table);
    for (qv::diag::TAddress address : {0x401000u, 0x401010u, 0x402000u, 0x403108u}) {
        qv::diag::TAddressInfo info;
        table.valid = true;
        qv::diag::DescribeAddressIn(table, address, info);
        (void)qv::diag::ProcNameIn(table, address);
    }
    return 0;
}
