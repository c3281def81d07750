// debugpack: packs the DWARF of a linked 32-bit Windows image into the crash reporter's blob.
//
//   debugpack pack --input IMAGE --strip STRIP [--debug-copy FILE] [--ost FILE] [--stats FILE]
//                  [--minimal]
//       IMAGE (linked with DWARF and the resource placeholder EXCEPT/OST) is replaced by the
//       stripped image carrying the blob; the build fails (exit 1, IMAGE deleted) when the
//       result could describe other code addresses than the unstripped image.
//   debugpack ost --input IMAGE --output FILE [--minimal]
//       writes the blob of an unstripped image as a companion file.
//   debugpack dump --input FILE
//       lists segments (start, length, unit), publics (start, length or 0 when the blob does
//       not record it, routine) and lines of a packed image (its resource) or of a blob file.
//   debugpack explain --input IMAGE --address HEX
//       what the DWARF of an unstripped image says about one address (for checking the tool).
#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"
#include "tools/debugpack/Pack.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

using namespace qv::debugpack;

int Usage() {
    std::fprintf(stderr, "usage: debugpack pack|ost|dump|explain --input FILE [options]\n");
    return 2;
}

// "--name value" pairs and the flag "--minimal"; false on anything else or without --input.
struct TArguments {
    std::map<std::string, std::string> values;
    bool minimal = false;
    std::string Get(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

bool ParseArguments(int argc, char** argv, TArguments& arguments) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minimal") {
            arguments.minimal = true;
        } else if (arg.compare(0, 2, "--") == 0 && i + 1 < argc) {
            arguments.values[arg.substr(2)] = argv[++i];
        } else {
            return false;
        }
    }
    return !arguments.Get("input").empty();
}

// The blob of an unstripped image as a companion file.
bool WriteOst(const std::string& input, const std::string& output, bool minimal,
              std::string& error) {
    TPeFile image;
    std::vector<uint8_t> blob;
    qv::diag::TPackedDebugInfo info;
    TBuildStats stats;
    if (!ReadImage(input, image, error) ||
        !BuildBlobFromImage(image, minimal, blob, info, stats, error))
        return false;
    if (WriteFileBytes(output, blob)) return true;
    error = "cannot write " + output;
    return false;
}

// What the DWARF of an unstripped image says about one address: the functions whose ranges
// hold it, their files and inlined calls there, and the line row.
int Explain(const std::string& path, uint64_t address) {
    TPeFile image;
    TDwarfInfo dwarf;
    std::string error;
    if (!ReadImage(path, image, error) || !ReadDwarf(DwarfSections(image), dwarf, error)) {
        std::fprintf(stderr, "debugpack: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    for (const auto& f : dwarf.functions) {
        bool inside = false;
        for (const auto& r : f.ranges)
            inside |= address >= r.low && address < r.high;
        if (!inside) continue;
        std::printf("function %s [%s] file %s unit %s\n", PublicName(f).c_str(),
                    f.linkageName.c_str(), f.file.c_str(), dwarf.units[f.unit].name.c_str());
        for (const auto& r : f.ranges)
            std::printf("  range %llX-%llX\n", (unsigned long long)r.low,
                        (unsigned long long)r.high);
        for (const auto& site : f.inlines)
            for (const auto& r : site.ranges)
                if (address >= r.low && address < r.high)
                    std::printf("  inline %llX-%llX call %s:%u\n", (unsigned long long)r.low,
                                (unsigned long long)r.high, site.callFile.c_str(), site.callLine);
        const auto& unit = dwarf.units[f.unit];
        for (size_t i = 0; i + 1 < unit.rows.size(); ++i) {
            const auto& row = unit.rows[i];
            if (!row.endSequence && row.address <= address && unit.rows[i + 1].address > address)
                std::printf(
                    "  row %llX file %u %s line %u\n", (unsigned long long)row.address, row.file,
                    row.file < unit.files.size() ? unit.files[row.file].c_str() : "?", row.line);
        }
    }
    return 0;
}

int Dump(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) {
        std::fprintf(stderr, "debugpack: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> blob = bytes;
    uint32_t base = 0;
    TPeFile image;
    std::string error;
    if (image.Parse(bytes, error)) {
        const size_t entry = image.FindResourceEntry("OST", "EXCEPT");
        const size_t at = entry ? image.RvaToOffset(image.U32(entry)) : 0;
        if (at == 0 || image.U32(entry + 4) > bytes.size() - at) {
            std::fprintf(stderr, "debugpack: %s has no resource EXCEPT of type OST\n",
                         path.c_str());
            return 1;
        }
        blob.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + image.U32(entry + 4)));
        base = image.ImageBase() + image.Sections()[0].virtualAddress;
    }
    qv::diag::TDebugInfoHost host;
    qv::diag::TMapFile table;
    table.baseOfCode = base;
    if (!qv::diag::ImportPackedDebugInfo(host, table, blob)) {
        std::fprintf(stderr, "debugpack: %s holds no valid blob\n", path.c_str());
        return 1;
    }
    for (const auto& s : table.segments)
        std::printf("segment %08X %08X %s\n", s.start, s.length, s.name.c_str());
    for (const auto& p : table.publics)
        std::printf("public %08X %08X %s\n", p.address, p.length, p.name.c_str());
    for (const auto& l : table.lines)
        std::printf("line %08X %d\n", l.address, l.line);
    if (table.entryPoint) std::printf("entry %08X\n", table.entryPoint);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TArguments arguments;
    if (argc < 2 || !ParseArguments(argc, argv, arguments)) return Usage();
    const std::string command = argv[1];
    const std::string input = arguments.Get("input");
    std::string error;
    if (command == "pack") {
        TPackOptions pack;
        pack.input = input;
        pack.strip = arguments.Get("strip").empty() ? "i686-w64-mingw32-strip"
                                                    : arguments.Get("strip");
        pack.debugCopy = arguments.Get("debug-copy");
        pack.ost = arguments.Get("ost");
        pack.stats = arguments.Get("stats");
        pack.minimal = arguments.minimal;
        if (Pack(pack, error)) return 0;
    } else if (command == "ost") {
        if (arguments.Get("output").empty()) return Usage();
        if (WriteOst(input, arguments.Get("output"), arguments.minimal, error)) return 0;
    } else if (command == "dump") {
        return Dump(input);
    } else if (command == "explain") {
        const std::string address = arguments.Get("address");
        if (address.empty() || !std::isxdigit(static_cast<unsigned char>(address[0])) ||
            address.find_first_not_of("0123456789abcdefABCDEFx") != std::string::npos)
            return Usage();
        return Explain(input, std::stoull(address, nullptr, 16));
    } else {
        return Usage();
    }
    std::fprintf(stderr, "debugpack: %s: %s\n", input.c_str(), error.c_str());
    return 1;
}
