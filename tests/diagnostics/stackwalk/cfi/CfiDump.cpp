// Prints the walker's call-frame rows for code addresses of a loaded module, in the notation of
// objdump's interpreted frame tables, for compare-cfi:
//   stackwalk_cfi_dump MODULE < RVAS      MODULE: "self" for this program, else a DLL name
// Each input line is a hexadecimal RVA; each output line "RVA CFA EBP RA", where CFA is
// "esp+4", "ebp+8", "exp" (an expression) or "none" (no row), EBP "u" (not saved), "c-8"
// (saved at CFA - 8) or "exp", RA "c-4". The first line is "fdes N".
#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/diagnostics/stackwalk/EhFrame.h"
#include "crashreport/diagnostics/x86/win/X86ProcessMemory.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const RegisterNames[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

std::string Rule(const qv::diag::TCfiRegRule& rule) {
    switch (rule.kind) {
    case qv::diag::TCfiRegKind::SameValue:
    case qv::diag::TCfiRegKind::Undefined:
        return "u";
    case qv::diag::TCfiRegKind::AtCfa:
        return "c" + std::to_string(rule.offset);
    default:
        return "exp";
    }
}

std::string Cfa(const qv::diag::TCfiRow& row) {
    if (!row.cfaKnown || row.cfaDeref || row.cfaRegister >= 8) return "exp";
    const int32_t offset = row.cfaOffset;
    return std::string(RegisterNames[row.cfaRegister]) + (offset < 0 ? "" : "+") +
           std::to_string(offset);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HMODULE module =
        std::strcmp(argv[1], "self") == 0 ? GetModuleHandleA(nullptr) : LoadLibraryA(argv[1]);
    if (!module) return 3;
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
    qv::TDATryRead* snapshot = qv::TakeReadableSnapshot();
    X86::TProcessMemoryReader memory(snapshot);
    qv::diag::TEhFrameSection section;
    qv::diag::TEhFrameIndex index;
    if (!qv::diag::FindEhFrameSection(memory, base, section) || !index.Build(memory, section)) {
        std::printf("fdes 0\n");
        return 0;
    }
    std::printf("fdes %u\n", static_cast<unsigned>(index.FdeCount()));
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const uint32_t rva = static_cast<uint32_t>(std::strtoul(line, nullptr, 16));
        qv::diag::TCfiRow row;
        if (!index.RowAt(memory, base + rva, row)) {
            std::printf("%08X none\n", rva);
            continue;
        }
        std::printf("%08X %s %s %s\n", rva, Cfa(row).c_str(), Rule(row.ebp).c_str(),
                    Rule(row.returnAddress).c_str());
    }
    qv::ReleaseReadableSnapshot(snapshot);
    return 0;
}
