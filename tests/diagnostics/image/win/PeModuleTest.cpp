// PE parsing of real images, compared with objdump's reading of the same files: the test DLL
// (named, unnamed and forwarded exports), Quorvane.exe and this test program, as files and as
// loaded modules; and the export lookups on the system's own DLLs compared with GetProcAddress.
#include "crashreport/diagnostics/image/win/ExportNamesModule.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"
#include "tests/diagnostics/image/win/PeFacts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

using test::PeFacts;
using test::ReadPeFacts;

// Builds "<facts dir>/<name>.facts"; a missing file comes back with loaded false rather than
// failing here.
PeFacts FactsOf(const char* name) {
    return ReadPeFacts(std::string(QV_PE_FACTS_DIR) + "/" + name + ".facts");
}

// Parses the headers through the reader and checks them field by field against the facts. A header
// field absent from the facts makes at() throw, which gtest reports as a failure of the test.
void ExpectHeadersMatch(const ByteReader& image, const PeFacts& facts, bool compareImageBase) {
    const std::optional<PeHeaders> h = PeHeadersOf(image);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->is64);
    // The images under test are expected to be 32-bit x86 (machine 0x14C).
    EXPECT_EQ(h->machine, 0x14C);
    EXPECT_EQ(h->sizeOfImage, facts.header.at("SizeOfImage"));
    EXPECT_EQ(h->entryPoint, facts.header.at("AddressOfEntryPoint"));
    EXPECT_EQ(h->baseOfCode, facts.header.at("BaseOfCode"));
    EXPECT_EQ(h->baseOfData, facts.header.at("BaseOfData"));
    EXPECT_EQ(h->sizeOfCode, facts.header.at("SizeOfCode"));
    EXPECT_EQ(h->sizeOfHeaders, facts.header.at("SizeOfHeaders"));
    EXPECT_EQ(h->sectionAlignment, facts.header.at("SectionAlignment"));
    EXPECT_EQ(h->fileAlignment, facts.header.at("FileAlignment"));
    EXPECT_EQ(h->directoryCount, facts.header.at("NumberOfRvaAndSizes"));
    if (compareImageBase) {
        EXPECT_EQ(h->imageBase, facts.header.at("ImageBase"));
    }
    // Only directories listed in the facts are checked; any others the image has are not compared.
    for (const auto& [index, entry] : facts.directories) {
        SCOPED_TRACE("directory " + std::to_string(index));
        const PeDirectory d = PeDataDirectory(image, *h, index);
        EXPECT_EQ(d.rva, entry.first);
        EXPECT_EQ(d.size, entry.second);
    }
    // Asserted before the loop, so every Section line has a section to compare with.
    ASSERT_EQ(h->sectionCount, facts.sections.size());
    for (const test::FactSection& s : facts.sections) {
        SCOPED_TRACE("section " + s.name);
        const std::optional<PeSection> section = PeSectionOf(image, *h, s.index);
        ASSERT_TRUE(section);
        // Names longer than 8 characters stand in the COFF string table as "/offset".
        if (section->name[0] != '/') {
            EXPECT_EQ(s.name, section->name);
        }
        EXPECT_EQ(section->virtualAddress, s.rva);
        EXPECT_EQ(section->rawPointer, s.fileOffset);
        // Checks an address eight bytes into the section, not just its start: rva + 8 must map to
        // fileOffset + 8. Sections with no raw data (file offset 0) have no file position to
        // check.
        if (s.fileOffset != 0) {
            EXPECT_EQ(RvaToFileOffset(image, *h, s.rva + 8), s.fileOffset + 8);
        }
    }
}

// Checks each listed export three ways: by ordinal, by reverse lookup of its address to a name,
// and by name back to its table index.
void ExpectExportsMatch(const ByteReader& image, PeLayout layout, const PeFacts& facts) {
    const std::optional<PeHeaders> h = PeHeadersOf(image);
    ASSERT_TRUE(h);
    const std::optional<PeExports> exports = PeExportDirectory(image, *h, layout);
    // With no exports in the facts the loop never runs, so the empty optional is never
    // dereferenced.
    ASSERT_EQ(exports.has_value(), !facts.exports.empty());
    for (const test::FactExport& e : facts.exports) {
        SCOPED_TRACE("ordinal " + std::to_string(e.ordinal));
        const ExportEntry byOrdinal = ExportEntryByOrdinal(image, *h, layout, *exports, e.ordinal);
        if (e.forwarder == "-") {
            EXPECT_EQ(byOrdinal.kind, ExportKind::Address);
            EXPECT_EQ(byOrdinal.rva, e.rva);
            // A character in front, not a string: GCC 12 -O3 false -Wrestrict (GCC bug 105329).
            const std::string expected = e.name == "-" ? '#' + std::to_string(e.ordinal) : e.name;
            EXPECT_EQ(ExportNameAt(image, *h, layout, *exports, e.rva), expected);
        } else {
            EXPECT_EQ(byOrdinal.kind, ExportKind::Forwarder);
            EXPECT_EQ(e.forwarder, byOrdinal.forwarder);
        }
        if (e.name != "-") {
            const ExportEntry byName =
                ExportEntryByName(image, *h, layout, *exports, e.name.c_str());
            // The index is the position in the address table, ordinal minus ordinal base; with
            // base 1, ordinal 3 gives index 2.
            EXPECT_EQ(byName.index, e.ordinal - exports->ordinalBase);
        }
    }
}

// Keeps the test DLL loaded for the scope and frees it only if loading succeeded.
struct LoadedDll {
    HMODULE module = LoadLibraryA(QV_IMAGETOOLS_DLL);
    ~LoadedDll() {
        if (module) FreeLibrary(module);
    }
};

TEST(PeModule, TestDllFileMatchesObjdump) {
    const PeFacts facts = FactsOf("ImageToolsTestDll");
    ASSERT_TRUE(facts.loaded);
    ASSERT_EQ(facts.exports.size(), 4u); // two named, one forwarder, one unnamed
    const MappedFile file = MappedFile::Open(QV_IMAGETOOLS_DLL);
    ASSERT_TRUE(file);
    const SpanReader reader(file.data(), file.size());
    ExpectHeadersMatch(reader, facts, true);
    ExpectExportsMatch(reader, PeLayout::File, facts);
}

TEST(PeModule, LoadedTestDllMatchesObjdump) {
    const PeFacts facts = FactsOf("ImageToolsTestDll");
    LoadedDll dll;
    ASSERT_TRUE(dll.module);
    const LoadedImageReader reader(dll.module);
    // The loader may relocate the DLL, so its image base is not compared.
    ExpectHeadersMatch(reader, facts, false);
    ExpectExportsMatch(reader, PeLayout::Mapped, facts);
    // The handle overloads must read the same values as the reader-based path.
    EXPECT_EQ(PeHeadersOf(dll.module)->sizeOfImage, facts.header.at("SizeOfImage"));
    EXPECT_EQ(PeDataDirectory(dll.module, kPeDirectoryExport).rva, facts.directories.at(0).first);
    // The address table has seven slots for four exports, so some of its slots are empty.
    EXPECT_EQ(PeExportDirectory(dll.module)->functionCount, 7u);
}

TEST(PeModule, QuorvaneExeFileMatchesObjdump) {
    const PeFacts facts = FactsOf("Quorvane");
    ASSERT_TRUE(facts.loaded);
    const MappedFile file = MappedFile::Open(QV_QUORVANE_EXE);
    ASSERT_TRUE(file);
    const SpanReader reader(file.data(), file.size());
    ExpectHeadersMatch(reader, facts, true);
    ExpectExportsMatch(reader, PeLayout::File, facts);
}

TEST(PeModule, OwnProgramInMemoryAndOnDiskMatchesObjdump) {
    const PeFacts facts = FactsOf("self");
    ASSERT_TRUE(facts.loaded);
    HMODULE self = GetModuleHandleA(nullptr);
    ExpectHeadersMatch(LoadedImageReader(self), facts, true);
    // Maps the program's own file from disk, so the same headers can be checked in file layout.
    const MappedFile file = MapModuleFile(self);
    ASSERT_TRUE(file);
    ExpectHeadersMatch(SpanReader(file.data(), file.size()), facts, true);
    // The code bytes at the entry point are the same in memory and in the file.
    const PeHeaders h = *PeHeadersOf(self);
    uint8_t inMemory[32], onDisk[32];
    ASSERT_TRUE(ReadRva(LoadedImageReader(self), h, PeLayout::Mapped, h.entryPoint, inMemory, 32));
    ASSERT_TRUE(
        ReadRva(SpanReader(file.data(), file.size()), h, PeLayout::File, h.entryPoint, onDisk, 32));
    EXPECT_EQ(0, std::memcmp(inMemory, onDisk, 32));
}

// On success the module handle and its file name are filled in; on failure the name is left as it
// was.
TEST(PeModule, ModuleOfAddress) {
    LoadedDll dll;
    ASSERT_TRUE(dll.module);
    void* named = reinterpret_cast<void*>(GetProcAddress(dll.module, "NamedExport"));
    HMODULE module = nullptr;
    std::string name;
    ASSERT_TRUE(ModuleOfAddress(named, module, name));
    EXPECT_EQ(module, dll.module);
    EXPECT_NE(name.find("ImageToolsTestDll.dll"), std::string::npos) << name;
    // An address inside this program's code resolves to the executable's own handle.
    ASSERT_TRUE(ModuleOfAddress(reinterpret_cast<void*>(&ModuleOfAddress), module, name));
    EXPECT_EQ(module, GetModuleHandleA(nullptr));
    // Heap memory is committed but belongs to no module.
    std::string unchanged = "kept";
    std::vector<char> heap(100);
    EXPECT_FALSE(ModuleOfAddress(heap.data(), module, unchanged));
    EXPECT_EQ(unchanged, "kept");
    EXPECT_FALSE(ModuleOfAddress(nullptr, module, unchanged));
}

// A null handle and a committed page with no access both yield no headers instead of faulting.
TEST(PeModule, NoHeadersWhereThereIsNoImage) {
    EXPECT_FALSE(PeHeadersOf(static_cast<HMODULE>(nullptr)));
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS);
    ASSERT_TRUE(page);
    EXPECT_FALSE(PeHeadersOf(static_cast<HMODULE>(page)));
    VirtualFree(page, 0, MEM_RELEASE);
    EXPECT_FALSE(MapModuleFile(nullptr));
}

} // namespace
} // namespace qv
