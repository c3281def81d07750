/*
 * Turns a linked image that still carries DWARF into one with its debug sections stripped and a
 * deflated table of routines and lines stored in a resource placeholder. Pack runs PackSteps.
 * PackSteps reads the image, builds the blob with BuildBlobFromImage and runs the external strip
 * program on a temporary copy. EmbedBlob then grows the resource section around the blob and
 * shifts only the sections behind it. VerifyPacked compares the result with the unstripped image
 * and the built lists, and the input file is rewritten only after that check succeeds.
 */
#include "tools/debugpack/Pack.h"

#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "crashreport/diagnostics/image/PeChecksum.h"
#include "support/Crc32.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>

// Passed to posix_spawnp so that strip inherits this process's environment.
extern char** environ;

namespace qv::debugpack {

namespace {

// The PE section characteristics bit for sections that contain code.
constexpr uint32_t kCode = 0x20;

// Rounds up to a multiple of alignment and truncates the result to 32 bits; AlignUp(0x1234, 0x200)
// is 0x1400.
uint32_t AlignUp(uint64_t value, uint32_t alignment) {
    return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

bool IsDebugSection(const TPeSection& s) {
    return s.name.compare(0, 7, ".debug_") == 0;
}

// The summed size of every .debug_ section, reported only next to the blob size.
size_t DwarfBytes(const TPeFile& image) {
    size_t total = 0;
    for (const auto& s : image.Sections())
        if (IsDebugSection(s)) total += image.SectionData(s).size();
    return total;
}

// Starts arguments[0], searched on PATH, and waits for it to finish. Returns its exit status, or
// -1 if it could not be started or waited on, or did not exit normally (for example, it was killed
// by a signal).
int RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Imports the blob the way the crash reporter reads it. It then checks list sizes and, entry by
// entry, addresses (base plus the offsets in info), lengths, lines and the entry point. Names are
// compared only outside minimal mode, against their first 255 characters, and a read-back name of
// "initialization" is also accepted.
bool CheckTable(const diag::TPackedDebugInfo& info, const std::vector<uint8_t>& blob, uint32_t base,
                bool minimal, std::string& error) {
    diag::TDebugInfoHost host;
    diag::TMapFile table;
    table.baseOfCode = base;
    if (!diag::ImportPackedDebugInfo(host, table, blob)) {
        error = "the embedded blob does not import";
        return false;
    }
    if (table.segments.Count() != static_cast<int32_t>(info.segments.size()) ||
        table.publics.Count() != static_cast<int32_t>(info.publics.size()) ||
        table.lines.Count() != static_cast<int32_t>(info.lines.size())) {
        error = "the embedded blob reads back with other list sizes";
        return false;
    }
    for (size_t i = 0; i < info.publics.size(); ++i) {
        const auto& p = table.publics[static_cast<int32_t>(i)];
        const std::string expected = info.publics[i].name.substr(0, 255);
        if (p.address != base + info.publics[i].address || p.length != info.publics[i].length ||
            (!minimal && p.name != expected && p.name != "initialization")) {
            error = "public " + std::to_string(i) + " (" + expected + ") reads back differently";
            return false;
        }
    }
    for (size_t i = 0; i < info.lines.size(); ++i) {
        const auto& l = table.lines[static_cast<int32_t>(i)];
        if (l.address != base + info.lines[i].address || l.line != info.lines[i].line) {
            error = "line entry " + std::to_string(i) + " reads back differently";
            return false;
        }
    }
    if (info.hasEntryPoint && table.entryPoint != base + info.entryPoint) {
        error = "the entry point reads back differently";
        return false;
    }
    return true;
}

} // namespace

bool ReadImage(const std::string& path, TPeFile& image, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    return image.Parse(std::move(bytes), error);
}

TDwarfSections DwarfSections(const TPeFile& image) {
    TDwarfSections s;
    s.info = image.SectionData(".debug_info");
    s.abbrev = image.SectionData(".debug_abbrev");
    s.line = image.SectionData(".debug_line");
    s.str = image.SectionData(".debug_str");
    s.lineStr = image.SectionData(".debug_line_str");
    s.ranges = image.SectionData(".debug_ranges");
    s.rngLists = image.SectionData(".debug_rnglists");
    s.addr = image.SectionData(".debug_addr");
    s.strOffsets = image.SectionData(".debug_str_offsets");
    return s;
}

bool BuildBlobFromImage(const TPeFile& image, bool minimal, std::vector<uint8_t>& blob,
                        diag::TPackedDebugInfo& info, TBuildStats& stats, std::string& error) {
    // The first section's bytes seed identity1, and its address and size form the code range
    // passed to BuildPackedDebugInfo; CheckTable's base depends on it too.
    if (image.Sections().empty() || !(image.Sections()[0].characteristics & kCode)) {
        error = "the first section of the image is not code";
        return false;
    }
    const TDwarfSections sections = DwarfSections(image);
    if (sections.info.empty() || sections.abbrev.empty() || sections.line.empty()) {
        error =
            "the image carries no DWARF (.debug_info, .debug_abbrev, .debug_line); link with -g";
        return false;
    }
    TDwarfInfo dwarf;
    if (!ReadDwarf(sections, dwarf, error)) return false;
    const TPeSection& code = image.Sections()[0];
    const TCodeRange range{image.ImageBase(), code.virtualAddress, code.virtualSize,
                           image.EntryPoint()};
    info = BuildPackedDebugInfo(dwarf, image.Symbols(), range, stats);
    // The full stream is built even in minimal mode. Its CRC becomes identity2, so a minimal blob
    // carries the same identity values as the full one.
    const std::vector<uint8_t> full = diag::WritePackedStream(info, false, diag::kDebugBlobVersion);
    const std::span<const uint8_t> codeBytes = image.SectionData(code);
    diag::TDebugBlobOptions options;
    options.identity1 = Crc32(codeBytes.data(), codeBytes.size());
    options.identity2 = Crc32(full.data(), full.size());
    options.flags = minimal ? diag::kDebugBlobMinimalFlag : 0;
    blob = diag::BuildDebugBlob(
        minimal ? diag::WritePackedStream(info, true, diag::kDebugBlobVersion) : full, options);
    // An empty result from BuildDebugBlob is reported as a deflate failure.
    if (blob.empty()) {
        error = "deflating the packed stream failed";
        return false;
    }
    return true;
}

bool EmbedBlob(const TPeFile& image, const std::vector<uint8_t>& blob, std::vector<uint8_t>& packed,
               std::string& error) {
    const auto& sections = image.Sections();
    // Data directory 2 is the resource table. The section that starts at its RVA is the one that
    // grows.
    const uint32_t resourceRva = image.DirectoryRva(2);
    size_t index = 0;
    while (index < sections.size() && sections[index].virtualAddress != resourceRva)
        ++index;
    if (index == sections.size()) {
        error = "no resource section";
        return false;
    }
    // Gives the file offset of the placeholder's data entry, or 0 if there is none. The entry's
    // first two 32-bit fields are the data RVA and the size.
    const size_t entry = image.FindResourceEntry("OST", "EXCEPT");
    if (entry == 0) {
        error = "no resource placeholder EXCEPT of type OST (is the debug-information resource "
                "linked?)";
        return false;
    }
    const TPeSection& rsrc = sections[index];
    // Anything at or beyond oldEndRaw in the file, or oldNextVa in memory, is what gets shifted.
    const uint32_t oldEndRaw = rsrc.rawPointer + rsrc.rawSize;
    const uint32_t oldNextVa =
        AlignUp(uint64_t{rsrc.virtualAddress} + rsrc.virtualSize, image.SectionAlignment());
    // Each later section must be the base relocation section and keep its raw data behind the
    // resource data, or have none, so that moving it cannot overlap.
    for (size_t i = index + 1; i < sections.size(); ++i) {
        const TPeSection& s = sections[i];
        if (s.virtualAddress != image.DirectoryRva(5) ||
            (s.rawPointer != 0 && s.rawPointer < oldEndRaw)) {
            error = "section " + s.name + " behind the resources cannot be moved";
            return false;
        }
    }
    // Only directories 2 and 5 are patched below, so every other directory must lie before the
    // shifted area.
    for (int d = 0; d < 16; ++d) {
        if (d != 2 && d != 5 && image.DirectoryRva(d) >= oldNextVa) {
            error = "data directory " + std::to_string(d) + " lies behind the resources";
            return false;
        }
    }
    // Example: virtualSize 0x1234, blob 0x500, rawSize 0x1400, virtualAddress 0x5000,
    // FileAlignment 0x200, SectionAlignment 0x1000. This gives blobOffset 0x1238, newVirtualSize
    // 0x1738, newRawSize 0x1800 and rawDelta 0x400. vaDelta is 0, because 0x6738 still aligns up
    // to 0x7000.
    const uint32_t blobOffset = AlignUp(rsrc.virtualSize, 8);
    const uint32_t newVirtualSize = blobOffset + static_cast<uint32_t>(blob.size());
    const uint32_t newRawSize = AlignUp(newVirtualSize, image.FileAlignment());
    const uint32_t rawDelta = newRawSize - rsrc.rawSize;
    const uint32_t vaDelta =
        AlignUp(uint64_t{rsrc.virtualAddress} + newVirtualSize, image.SectionAlignment()) -
        oldNextVa;

    const std::vector<uint8_t>& old = image.Bytes();
    // Keeps the bytes up to the old resource end and zero-extends the section to its new raw size.
    // It clears any old padding past virtualSize, places the blob, and appends the unchanged file
    // tail.
    packed.assign(old.begin(), old.begin() + oldEndRaw);
    packed.resize(size_t{rsrc.rawPointer} + newRawSize, 0);
    std::fill(packed.begin() + rsrc.rawPointer + rsrc.virtualSize, packed.end(), 0);
    std::copy(blob.begin(), blob.end(), packed.begin() + rsrc.rawPointer + blobOffset);
    packed.insert(packed.end(), old.begin() + oldEndRaw, old.end());

    TPeFile out;
    // Parsed again in order to patch headers. Header offsets taken from image stay valid because
    // nothing before the resource data moved.
    if (!out.Parse(packed, error)) return false;
    // Section header fields used here: VirtualSize at 8, VirtualAddress at 12, SizeOfRawData at 16
    // and PointerToRawData at 20.
    out.Put32(rsrc.headerOffset + 8, newVirtualSize);
    out.Put32(rsrc.headerOffset + 16, newRawSize);
    for (size_t i = index + 1; i < sections.size(); ++i) {
        const TPeSection& s = sections[i];
        out.Put32(s.headerOffset + 12, s.virtualAddress + vaDelta);
        if (s.rawPointer != 0) out.Put32(s.headerOffset + 20, s.rawPointer + rawDelta);
    }
    // The COFF symbol table pointer, at file header offset 8, shifts when it points behind the
    // resource data.
    if (image.SymbolTablePointer() >= oldEndRaw)
        out.Put32(image.FileHeaderOffset() + 8, image.SymbolTablePointer() + rawDelta);
    out.Put32(entry, rsrc.virtualAddress + blobOffset);
    out.Put32(entry + 4, static_cast<uint32_t>(blob.size()));
    // The resource directory's size now covers the blob as well.
    out.Put32(image.DirectoryOffset(2) + 4, newVirtualSize);
    if (image.DirectoryRva(5) != 0)
        out.Put32(image.DirectoryOffset(5), image.DirectoryRva(5) + vaDelta);
    const size_t optional = image.OptionalHeaderOffset();
    const TPeSection& last = sections.back();
    // SizeOfImage comes from the end of the last section, which is the grown resource section when
    // nothing follows it.
    const uint64_t lastEnd = index + 1 == sections.size()
                                 ? uint64_t{rsrc.virtualAddress} + newVirtualSize
                                 : uint64_t{last.virtualAddress} + vaDelta + last.virtualSize;
    out.Put32(optional + 56, AlignUp(lastEnd, image.SectionAlignment())); // SizeOfImage
    // SizeOfInitializedData grows by exactly the added raw bytes.
    out.Put32(optional + 8, out.U32(optional + 8) + rawDelta);            // SizeOfInitializedData
    packed = std::move(out.MutableBytes());
    // The image checksum last, over the final bytes: the crash reporter's file-integrity test
    // at start-up verifies the program file on disk against it.
    if (!StampPeChecksum(packed.data(), packed.size())) {
        error = "the packed image has no CheckSum field";
        return false;
    }
    return true;
}

bool VerifyPacked(const TPeFile& unstripped, const TPeFile& packed,
                  const std::vector<uint8_t>& blob, const diag::TPackedDebugInfo& info,
                  bool minimal, std::string& error) {
    for (const auto& s : packed.Sections()) {
        if (IsDebugSection(s)) {
            error = "the packed image still has " + s.name;
            return false;
        }
    }
    const uint32_t resourceRva = unstripped.DirectoryRva(2);
    // kept walks the packed sections in step with the unstripped ones and skips only debug
    // sections. Sections before the resources must match exactly.
    size_t kept = 0;
    for (const auto& s : unstripped.Sections()) {
        if (IsDebugSection(s)) continue;
        if (kept >= packed.Sections().size() || packed.Sections()[kept].name != s.name) {
            error = "section " + s.name + " is missing or out of place in the packed image";
            return false;
        }
        const TPeSection& p = packed.Sections()[kept++];
        const bool before = s.virtualAddress < resourceRva;
        if (before && (p.virtualAddress != s.virtualAddress || p.virtualSize != s.virtualSize ||
                       p.characteristics != s.characteristics ||
                       !SameBytes(packed.SectionData(p), unstripped.SectionData(s)))) {
            error = "section " + s.name + " differs from the unstripped image";
            return false;
        }
        // Sections behind the resources may move but must keep their size and bytes. The resource
        // section itself is exempt because it grew.
        if (!before && s.virtualAddress != resourceRva &&
            (p.virtualSize != s.virtualSize ||
             !SameBytes(packed.SectionData(p), unstripped.SectionData(s)))) {
            error = "moved section " + s.name + " changed its content";
            return false;
        }
        if (s.virtualAddress == unstripped.DirectoryRva(5) &&
            packed.DirectoryRva(5) != p.virtualAddress) {
            error = "the base relocation directory does not follow its section";
            return false;
        }
    }
    const size_t optional = unstripped.OptionalHeaderOffset();
    for (size_t field : {size_t{4}, size_t{16}, size_t{20},
                         size_t{28}}) { // code size, entry, base of code, image base
        if (unstripped.U32(optional + field) != packed.U32(packed.OptionalHeaderOffset() + field)) {
            error = "optional header field at " + std::to_string(field) + " changed";
            return false;
        }
    }
    const size_t entry = packed.FindResourceEntry("OST", "EXCEPT");
    // The placeholder's RVA is mapped to a file offset, where 0 means not found. The blob must fit
    // inside the file there and match byte for byte.
    const size_t at = entry ? packed.RvaToOffset(packed.U32(entry)) : 0;
    if (at == 0 || packed.U32(entry + 4) != blob.size() ||
        at + blob.size() > packed.Bytes().size() ||
        !std::equal(blob.begin(), blob.end(),
                    packed.Bytes().begin() + static_cast<std::ptrdiff_t>(at))) {
        error = "resource EXCEPT of type OST does not hold the blob";
        return false;
    }
    const std::vector<uint8_t>& bytes = packed.Bytes();
    if (CheckFileIntegrity(bytes.data(), bytes.size()) != TFileIntegrity::Intact) {
        error = "the packed image's CheckSum does not match its bytes";
        return false;
    }
    // The absolute start of the first, code, section is the base that CheckTable adds to the
    // offsets in info.
    const uint32_t base = unstripped.ImageBase() + unstripped.Sections()[0].virtualAddress;
    return CheckTable(info, blob, base, minimal, error);
}

namespace {

bool PackSteps(const TPackOptions& options, std::string& error) {
    TPeFile image;
    if (!ReadImage(options.input, image, error)) return false;
    std::vector<uint8_t> blob, fullBlob;
    diag::TPackedDebugInfo info;
    TBuildStats stats;
    if (!BuildBlobFromImage(image, false, fullBlob, info, stats, error)) return false;
    // The full build's info and stats describe both blobs. In minimal mode the second build
    // replaces only the bytes to embed, and its lists and stats are discarded.
    blob = fullBlob;
    if (options.minimal) {
        TBuildStats unused;
        diag::TPackedDebugInfo same;
        if (options.ost.empty()) {
            error = "minimal mode needs the companion file (--ost) for the full information";
            return false;
        }
        if (!BuildBlobFromImage(image, true, blob, same, unused, error)) return false;
    }
    if (!options.debugCopy.empty() && !WriteFileBytes(options.debugCopy, image.Bytes())) {
        error = "cannot write " + options.debugCopy;
        return false;
    }
    const std::string strippedPath = options.input + ".stripped";
    // strip writes to a separate file, and that file is removed whether strip and the read succeed
    // or not.
    if (RunProgram({options.strip, "--strip-debug", "-o", strippedPath, options.input}) != 0) {
        std::remove(strippedPath.c_str());
        error = options.strip + " failed";
        return false;
    }
    std::vector<uint8_t> strippedBytes;
    const bool read = ReadFileBytes(strippedPath, strippedBytes);
    std::remove(strippedPath.c_str());
    TPeFile stripped, packedImage;
    std::vector<uint8_t> packed;
    if (!read) {
        error = "cannot read the stripped image " + strippedPath;
        return false;
    }
    if (!stripped.Parse(std::move(strippedBytes), error)) return false;
    // strip stamps the image with the time it ran; the link's stamp (0 when linked with
    // --no-insert-timestamp for reproducible programs) is the one to keep.
    stripped.Put32(stripped.FileHeaderOffset() + 4, image.U32(image.FileHeaderOffset() + 4));
    // The check runs against the unstripped image, i.e. the one whose DWARF the blob was built
    // from.
    if (!EmbedBlob(stripped, blob, packed, error) || !packedImage.Parse(packed, error) ||
        !VerifyPacked(image, packedImage, blob, info, options.minimal, error))
        return false;
    if (!WriteFileBytes(options.input, packed)) {
        error = "cannot write " + options.input;
        return false;
    }
    // The companion file always receives the full blob, even when the embedded one is minimal.
    if (!options.ost.empty() && !WriteFileBytes(options.ost, fullBlob)) {
        error = "cannot write " + options.ost;
        return false;
    }
    diag::TDebugBlobHeader header;
    // The printed identity joins the full blob's size with the two identity values read back from
    // its header.
    diag::ParseDebugBlobHeader(fullBlob.data(), fullBlob.size(), header);
    const std::string fullIdentity = diag::DebugBlobIdentityText(
        static_cast<uint32_t>(fullBlob.size()), header.identity1, header.identity2);
    std::printf("debugpack: %s: %zu segments, %zu routines, %zu line entries; blob %zu bytes, "
                "DWARF %zu bytes\n",
                options.input.c_str(), info.segments.size(), info.publics.size(), info.lines.size(),
                blob.size(), DwarfBytes(image));
    if (!options.stats.empty()) {
        std::ofstream out(options.stats);
        out << "blob_bytes " << blob.size() << "\nfull_blob_bytes " << fullBlob.size()
            << "\ndwarf_bytes " << DwarfBytes(image) << "\nsegments " << info.segments.size()
            << "\npublics " << info.publics.size() << "\nlines " << info.lines.size()
            << "\nfunctions " << stats.functions << "\noutside_code " << stats.outsideCode
            << "\nduplicates " << stats.duplicates << "\nsymbol_publics " << stats.symbolPublics
            << "\ninline_lines " << stats.inlineLines << "\norphan_rows " << stats.orphanRows
            << "\ncode_contributions " << stats.contributions << "\nsymbol_routines_ended_by_section "
            << stats.endedBySection
            << "\nidentity " << fullIdentity << "\n";
    }
    return true;
}

} // namespace

bool Pack(const TPackOptions& options, std::string& error) {
    // The input is deleted on every failure, including ones that happen before it was rewritten.
    if (PackSteps(options, error)) return true;
    std::remove(options.input.c_str());
    return false;
}

} // namespace qv::debugpack
