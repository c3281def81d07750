// debuginfo_describe IMAGE RVA-FILE: maps IMAGE into this process (without running it) and
// prints, for every relative address in RVA-FILE (hexadecimal, one a line), what
// DescribeAddress and RoutineAt make of it:
//   RVA|found|unit|line|routine RVA|routine end RVA|routine
// Routine RVA and end are those of RoutineAt (0 when no routine owns the address; end 0 when
// the table does not record it), which must agree with DescribeAddress: a disagreement is
// printed as routine "!RoutineAt disagrees". Used by compare-addr2line.
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: debuginfo_describe IMAGE RVA-FILE\n");
        return 2;
    }
    HMODULE image = LoadLibraryExA(argv[1], nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image) {
        std::fprintf(stderr, "cannot map %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const auto base = static_cast<qv::diag::TAddress>(reinterpret_cast<uintptr_t>(image));
    std::ifstream in(argv[2]);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty()) continue;
        const auto rva = static_cast<qv::diag::TAddress>(std::stoul(text, nullptr, 16));
        std::string module, unit, name;
        int32_t line = 0;
        qv::diag::TAddress start = 0;
        const bool found = qv::diag::DescribeAddress(base + rva, module, unit, line, start, name);
        qv::diag::TAddress routineStart = 0, routineEnd = 0;
        std::string routine;
        if (!qv::diag::RoutineAt(base + rva, routineStart, routineEnd, routine)) {
            routineStart = 0;
            routine.clear();
        }
        if (routineStart != start || routine != name) name = "!RoutineAt disagrees";
        std::printf("%X|%d|%s|%d|%X|%X|%s\n", rva, found ? 1 : 0, unit.c_str(), line,
                    start ? start - base : 0, routineEnd ? routineEnd - base : 0, name.c_str());
    }
    return 0;
}
