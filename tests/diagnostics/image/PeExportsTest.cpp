// Export lookups by address, ordinal and name on built images in both layouts.
#include "crashreport/diagnostics/image/ExportNames.h"
#include "tests/diagnostics/image/PeTestImage.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::BuildTestPe;
using test::TestPe;

// Exports of the sample image, ordinal base 5:
//   5 "Zeta" 0x1010, 6 unnamed 0x1020, 7 "Alpha" 0x1030, 8 unused, 9 "Fwd" -> forwarder,
//   10 "AlphaAlias" 0x1030 (a second name of ordinal 7's address), 11 "Beta" -> by-ordinal
//   forwarder
TestPe SamplePe(bool is64) {
    // Seven function-table entries with base 5, so entry i is ordinal 5 + i; the entry with no
    // name, address or forwarder is the unused one, and forwarders carry address 0 and their
    // target text.
    TestPe pe;
    pe.is64 = is64;
    pe.ordinalBase = 5;
    pe.exports = {{"Zeta", 0x1010, ""},
                  {"", 0x1020, ""},
                  {"Alpha", 0x1030, ""},
                  {"", 0, ""},
                  {"Fwd", 0, "KERNEL32.GetTickCount"},
                  {"AlphaAlias", 0x1030, ""},
                  {"Beta", 0, "OTHER.#12"}};
    return pe;
}

// Members are built in declaration order: bytes first, then the reader over them, so this order
// must stay.
struct Image {
    std::vector<uint8_t> bytes;
    SpanReader reader;
    PeHeaders headers;
    PeExports exports;
    PeLayout layout;
    // headers and exports are dereferenced without checks, so every image built here must carry
    // valid headers and an export directory.
    Image(const TestPe& pe, bool mapped)
        : bytes(BuildTestPe(pe, mapped)), reader(bytes.data(), bytes.size()),
          layout(mapped ? PeLayout::Mapped : PeLayout::File) {
        headers = *PeHeadersOf(reader);
        exports = *PeExportDirectory(reader, headers, layout);
    }
};

// Runs the body on all four combinations of 32/64-bit and file/mapped layout, each on a fresh
// image, with the combination in the failure trace.
template <typename Body> void ForEachImage(Body body) {
    for (bool is64 : {false, true})
        for (bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(is64 ? "64-bit " : "32-bit ") + (mapped ? "mapped" : "file"));
            Image image(SamplePe(is64), mapped);
            body(image);
        }
}

TEST(PeExports, DirectoryFields) {
    ForEachImage([](Image& im) {
        EXPECT_EQ(im.exports.ordinalBase, 5u);
        // functionCount covers all seven entries, the unused one included; nameCount counts only
        // the five named exports.
        EXPECT_EQ(im.exports.functionCount, 7u);
        EXPECT_EQ(im.exports.nameCount, 5u);
        char name[32];
        // ReadRvaText returns the length of the module name, "test.dll" being 8 characters.
        EXPECT_EQ(
            ReadRvaText(im.reader, im.headers, im.layout, im.exports.nameRva, name, sizeof name),
            8);
        EXPECT_STREQ(name, "test.dll");
    });
}

TEST(PeExports, NameOfAddress) {
    struct Case {
        uint32_t rva;
        const char* name;
    };
    const Case cases[] = {
        {0x1010, "Zeta"},  {0x1020, "#6"}, // unnamed: "#" and its ordinal
        {0x1030, "Alpha"},                 // the first name of the first entry with this address
        {0x1040, ""},                      // not exported
        {0, ""},                           // the unused entry is not an export
    };
    ForEachImage([&](Image& im) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ExportNameAt(im.reader, im.headers, im.layout, im.exports, cases[i].rva),
                      cases[i].name);
        }
    });
}

// Prefixes the name with "~" and reports the unit "Greek" only for "Zeta", so the test can see
// where ExportNameAt puts a unit.
std::string FakeDemangle(const std::string& name, std::string& unit) {
    unit = name == "Zeta" ? "Greek" : "";
    return "~" + name;
}

TEST(PeExports, DemanglerPutsTheUnitInFront) {
    Image im(SamplePe(false), true);
    // A non-empty unit goes in front with a dot; without one only the demangled name remains, and
    // the unnamed export keeps "#6", untouched by the demangler.
    EXPECT_EQ(ExportNameAt(im.reader, im.headers, im.layout, im.exports, 0x1010, FakeDemangle),
              "Greek.~Zeta");
    EXPECT_EQ(ExportNameAt(im.reader, im.headers, im.layout, im.exports, 0x1030, FakeDemangle),
              "~Alpha");
    EXPECT_EQ(ExportNameAt(im.reader, im.headers, im.layout, im.exports, 0x1020, FakeDemangle),
              "#6");
}

TEST(PeExports, EntryByOrdinal) {
    struct Case {
        uint32_t ordinal;
        ExportKind kind;
        uint32_t rva;
        const char* forwarder;
    };
    const Case cases[] = {
        {4, ExportKind::None, 0, ""}, // below the ordinal base
        {5, ExportKind::Address, 0x1010, ""},
        {6, ExportKind::Address, 0x1020, ""},
        {8, ExportKind::None, 0, ""}, // unused entry
        {9, ExportKind::Forwarder, 0, "KERNEL32.GetTickCount"},
        {11, ExportKind::Forwarder, 0, "OTHER.#12"},
        {12, ExportKind::None, 0, ""}, // base + count
        {0xFFFFFFFF, ExportKind::None, 0, ""},
    };
    ForEachImage([&](Image& im) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            const ExportEntry e = ExportEntryByOrdinal(im.reader, im.headers, im.layout, im.exports,
                                                       cases[i].ordinal);
            EXPECT_EQ(e.kind, cases[i].kind);
            // Only address entries have an rva to check; the forwarder text is checked for every
            // kind and is empty where there is none.
            if (cases[i].kind == ExportKind::Address) {
                EXPECT_EQ(e.rva, cases[i].rva);
            }
            EXPECT_STREQ(e.forwarder, cases[i].forwarder);
        }
    });
}

TEST(PeExports, EntryByName) {
    struct Case {
        const char* name;
        ExportKind kind;
        uint32_t index;
    };
    // index is the position in the function table, not the ordinal: "AlphaAlias" is entry 5,
    // ordinal 10.
    const Case cases[] = {
        {"Zeta", ExportKind::Address, 0},
        {"Alpha", ExportKind::Address, 2},
        {"AlphaAlias", ExportKind::Address, 5},
        {"alpha", ExportKind::None, 0}, // case-sensitive
        {"Alph", ExportKind::None, 0},  // a prefix is no match
        {"AlphaAliasX", ExportKind::None, 0},
        {"Fwd", ExportKind::Forwarder, 4},
        {"", ExportKind::None, 0},
        {nullptr, ExportKind::None, 0},
    };
    ForEachImage([&](Image& im) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            const ExportEntry e =
                ExportEntryByName(im.reader, im.headers, im.layout, im.exports, cases[i].name);
            EXPECT_EQ(e.kind, cases[i].kind);
            if (e.kind != ExportKind::None) {
                EXPECT_EQ(e.index, cases[i].index);
            }
        }
    });
}

TEST(PeExports, NameAtTheVeryEndOfTheReadableBytes) {
    // The last name ends on the last readable byte: the exact-length read of a longer probe
    // fails there, and the piecewise read must still find the name.
    TestPe pe;
    pe.exports = {{"Zed", 0x1010, ""}};
    std::vector<uint8_t> bytes = BuildTestPe(pe, true);
    SpanReader full(bytes.data(), bytes.size());
    const PeHeaders h = *PeHeadersOf(full);
    const PeExports ex = *PeExportDirectory(full, h, PeLayout::Mapped);
    char name[8];
    uint8_t rawRva[4];
    ASSERT_TRUE(full.Read(ex.namesRva, rawRva, 4));
    // The little-endian name RVA, taken from its low three bytes.
    const uint32_t nameRva = rawRva[0] | rawRva[1] << 8 | rawRva[2] << 16;
    ASSERT_EQ(ReadRvaText(full, h, PeLayout::Mapped, nameRva, name, sizeof name), 3);
    // This reader ends right after "Zed" and its terminating NUL, at nameRva + 4.
    SpanReader cut(bytes.data(), nameRva + 4);
    EXPECT_EQ(ExportEntryByName(cut, h, PeLayout::Mapped, ex, "Zed").kind, ExportKind::Address);
    // Matching "Zedd" would need the byte after the NUL, beyond the readable data, so it must end
    // without a match.
    EXPECT_EQ(ExportEntryByName(cut, h, PeLayout::Mapped, ex, "Zedd").kind, ExportKind::None);
    EXPECT_EQ(ExportNameAt(cut, h, PeLayout::Mapped, ex, 0x1010), "Zed");
}

TEST(PeExports, UnsortedNameTableIsStillSearched) {
    // Swap the first and last name (and their ordinals): the binary search misses "Alpha",
    // the linear scan must find it.
    Image im(SamplePe(false), true);
    const uint32_t last = im.exports.nameCount - 1;
    // Swaps the entry at index 0 with the one at index last in a table of size-byte entries; in
    // the mapped layout an RVA is directly the offset into bytes.
    auto swapEntries = [&](uint32_t table, uint32_t size) {
        std::vector<uint8_t>& b = im.bytes;
        for (uint32_t k = 0; k < size; ++k)
            std::swap(b[table + k], b[table + last * size + k]);
    };
    // Name pointers are 4 bytes and name ordinals 2; both tables are swapped so each name still
    // leads to its own entry.
    swapEntries(im.exports.namesRva, 4);
    swapEntries(im.exports.ordinalsRva, 2);
    // All five names, each with its function-table index, so every entry must still be found after
    // the swap.
    const char* names[] = {"Alpha", "AlphaAlias", "Beta", "Fwd", "Zeta"};
    const uint32_t indexes[] = {2, 5, 6, 4, 0};
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const ExportEntry e =
            ExportEntryByName(im.reader, im.headers, im.layout, im.exports, names[i]);
        EXPECT_NE(e.kind, ExportKind::None);
        EXPECT_EQ(e.index, indexes[i]);
    }
    EXPECT_EQ(ExportEntryByName(im.reader, im.headers, im.layout, im.exports, "Gamma").kind,
              ExportKind::None);
}

TEST(PeExports, SplitForwarder) {
    struct Case {
        const char* text;
        bool ok;
        const char* module;
        const char* routine;
        bool byOrdinal;
        uint32_t ordinal;
    };
    // The module ends at the first dot, so "MOD.A.B" keeps "A.B" as the routine; "#" followed by
    // decimal digits up to 65535 is an ordinal, and an empty module, routine or ordinal is
    // rejected.
    const Case cases[] = {
        {"NTDLL.RtlAllocateHeap", true, "NTDLL", "RtlAllocateHeap", false, 0},
        {"api-ms-win-core-x-l1-1-0.Func", true, "api-ms-win-core-x-l1-1-0", "Func", false, 0},
        {"MOD.#12", true, "MOD", "", true, 12},
        {"MOD.#65535", true, "MOD", "", true, 65535},
        {"MOD.#65536", false, "", "", false, 0},
        {"MOD.#", false, "", "", false, 0},
        {"MOD.#1x", false, "", "", false, 0},
        {"MOD.A.B", true, "MOD", "A.B", false, 0},
        {"NoDot", false, "", "", false, 0},
        {".Func", false, "", "", false, 0},
        {"MOD.", false, "", "", false, 0},
        {nullptr, false, "", "", false, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ForwarderTarget t;
        ASSERT_EQ(SplitForwarder(cases[i].text, t), cases[i].ok);
        // A rejected text leaves nothing defined to compare.
        if (!cases[i].ok) continue;
        EXPECT_EQ(t.module, cases[i].module);
        EXPECT_EQ(t.routine, cases[i].routine);
        EXPECT_EQ(t.byOrdinal, cases[i].byOrdinal);
        EXPECT_EQ(t.ordinal, cases[i].ordinal);
    }
}

TEST(PeExports, DamagedCountsEndTheWalkWithoutResult) {
    // A function and name count of 0xFFFFFFFF with tables that run off the end of the data.
    Image im(SamplePe(false), false);
    PeExports damaged = im.exports;
    // Counts this large make the tables run past the data; every lookup must stop when a read
    // fails and give no result.
    damaged.functionCount = 0xFFFFFFFF;
    damaged.nameCount = 0xFFFFFFFF;
    EXPECT_EQ(ExportNameAt(im.reader, im.headers, im.layout, damaged, 0x7777), "");
    EXPECT_EQ(ExportEntryByName(im.reader, im.headers, im.layout, damaged, "Nope").kind,
              ExportKind::None);
    // A function table starting 16 bytes below the top of the 32-bit range cannot be read for
    // ordinal 5.
    damaged.functionsRva = 0xFFFFFFF0;
    EXPECT_EQ(ExportEntryByOrdinal(im.reader, im.headers, im.layout, damaged, 5).kind,
              ExportKind::None);
}

} // namespace
} // namespace qv
