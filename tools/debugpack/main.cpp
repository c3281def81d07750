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
//       lists segments, publics and lines of a packed image (its resource) or of a blob file.
#include "crashreport/diagnostics/DebugBlob.h"
#include "crashreport/diagnostics/MapFileLoad.h"
#include "tools/debugpack/Pack.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

using namespace qv::debugpack;

int Usage() {
    std::fprintf(stderr, "usage: debugpack pack|ost|dump --input FILE [options]\n");
    return 2;
}

class TNoHost : public qv::diag::TDebugInfoHost {
public:
    bool ModuleLayout(qv::diag::TAddress, qv::diag::TModuleLayout&) override { return false; }
    bool PackedDebugResource(qv::diag::TAddress, std::span<const uint8_t>&) override {
        return false;
    }
    bool SettingsResource(qv::diag::TAddress, std::span<const uint8_t>&) override { return false; }
    bool ModuleDebugData(qv::diag::TAddress, std::vector<uint8_t>&) override { return false; }
    bool ReadWholeFile(const std::string&, std::vector<uint8_t>&) override { return false; }
    bool FileExists(const std::string&) override { return false; }
    bool FileDosTime(const std::string&, uint32_t&) override { return false; }
};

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
        if (at == 0) {
            std::fprintf(stderr, "debugpack: %s has no resource EXCEPT of type OST\n",
                         path.c_str());
            return 1;
        }
        blob.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + image.U32(entry + 4)));
        base = image.ImageBase() + image.Sections()[0].virtualAddress;
    }
    TNoHost host;
    qv::diag::TMapFile table;
    table.baseOfCode = base;
    if (!qv::diag::ImportPackedDebugInfo(host, table, blob)) {
        std::fprintf(stderr, "debugpack: %s holds no valid blob\n", path.c_str());
        return 1;
    }
    for (const auto& s : table.segments)
        std::printf("segment %08X %08X %s\n", s.start, s.length, s.name.c_str());
    for (const auto& p : table.publics)
        std::printf("public %08X %s\n", p.address, p.name.c_str());
    for (const auto& l : table.lines)
        std::printf("line %08X %d\n", l.address, l.line);
    if (table.entryPoint) std::printf("entry %08X\n", table.entryPoint);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    bool minimal = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minimal") {
            minimal = true;
        } else if (arg.compare(0, 2, "--") == 0 && i + 1 < argc) {
            options[arg.substr(2)] = argv[++i];
        } else {
            return Usage();
        }
    }
    if (options["input"].empty()) return Usage();
    std::string error;
    if (command == "pack") {
        TPackOptions pack;
        pack.input = options["input"];
        pack.strip = options["strip"].empty() ? "i686-w64-mingw32-strip" : options["strip"];
        pack.debugCopy = options["debug-copy"];
        pack.ost = options["ost"];
        pack.stats = options["stats"];
        pack.minimal = minimal;
        if (Pack(pack, error)) return 0;
    } else if (command == "ost") {
        std::vector<uint8_t> bytes, blob;
        TPeFile image;
        qv::diag::TPackedDebugInfo info;
        TBuildStats stats;
        if (options["output"].empty()) return Usage();
        if (!ReadFileBytes(options["input"], bytes)) {
            error = "cannot read " + options["input"];
        } else if (image.Parse(std::move(bytes), error) &&
                   BuildBlobFromImage(image, minimal, blob, info, stats, error)) {
            if (WriteFileBytes(options["output"], blob)) return 0;
            error = "cannot write " + options["output"];
        }
    } else if (command == "dump") {
        return Dump(options["input"]);
    } else {
        return Usage();
    }
    std::fprintf(stderr, "debugpack: %s: %s\n", options["input"].c_str(), error.c_str());
    return 1;
}
