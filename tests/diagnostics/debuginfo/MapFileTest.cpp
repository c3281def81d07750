// TMapFile lists: growth, sort orders, joining segments and the rules for adding publics.
#include "crashreport/diagnostics/debuginfo/MapFile.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "tests/diagnostics/debuginfo/MapFileTestSupport.h"

#include <gtest/gtest.h>

namespace qv::diag {
namespace {

// Only a change of capacity is recorded, so the expected list shows each size the list grew to.
// The list starts at 16, and each growth after that multiplies by 1.5 and rounds down: 16, 24, 36,
// 54, then 54 + 27 = 81. A capacity of 81 is the first that holds all 60 entries.
TEST(MapFileList, GrowsTo16ThenByHalf) {
    TMfList<TMfLine> list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 60; ++i) {
        list.Append(TMfLine{i, static_cast<TAddress>(i)});
        if (capacities.empty() || capacities.back() != list.Capacity())
            capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 24, 36, 54, 81}));
    EXPECT_EQ(list.Count(), 60);
    EXPECT_EQ(list[59].line, 59);
}

// Growing past 7 reserved slots is expected to give 16, not 7 + 7/2 = 10. Growing past 8 gives 8 +
// 4 = 12, so the minimum of 16 applies only to the smaller starting size.
TEST(MapFileList, SmallCapacityBecomes16) {
    TMfList<TMfLine> list;
    list.ReserveExact(7);
    for (int i = 0; i < 8; ++i)
        list.Append(TMfLine{i, 0});
    EXPECT_EQ(list.Capacity(), 16);
    list.ReserveExact(8);
    for (int i = 0; i < 9; ++i)
        list.Append(TMfLine{i, 0});
    EXPECT_EQ(list.Capacity(), 12);
}

// Code segments come before data segments, and within each kind they go by start address. At an
// equal start the longer segment comes first, so c1long (length 8) precedes c1short (length 4).
TEST(MapFileSort, SegmentsCodeFirstThenStartThenLongerFirst) {
    TMapFile table;
    AddSegment(table, false, 0x100, 4, "d1");
    AddSegment(table, true, 0x300, 4, "c3");
    AddSegment(table, true, 0x100, 4, "c1short");
    AddSegment(table, true, 0x100, 8, "c1long");
    AddSegment(table, true, 0x80000000, 4, "high"); // unsigned order
    AddSegment(table, false, 0x050, 4, "d0");
    SortSegments(table);
    std::vector<std::string> names;
    for (const auto& s : table.segments)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"c1long", "c1short", "c3", "high", "d0", "d1"}));
}

// Publics are ordered by address alone, whatever their kind. The data public "d" at 0x10 therefore
// precedes the code public "a" at 0x20.
TEST(MapFileSort, PublicsAndLinesAscendingUnsigned) {
    TMapFile table;
    AddPublic(table, true, "b", 0x90000000, true);
    AddPublic(table, false, "d", 0x10, true);
    AddPublic(table, true, "a", 0x20, true);
    SortPublics(table);
    EXPECT_EQ(table.publics[0].name, "d");
    EXPECT_EQ(table.publics[2].name, "b");
    table.lines.Append({3, 0xF0000000});
    table.lines.Append({1, 0x10});
    SortLines(table);
    EXPECT_EQ(table.lines[0].line, 1);
}

// Each input list is appended as it stands and never sorted, so it must already be in SortSegments
// order. The expected field is the Dump text of the merged table.
struct TMergeCase {
    const char* what;
    TMergeMode mode;
    std::vector<TMfSegment> input; // already sorted
    std::string expected;
};

// Only the kind, start, length and name vary between cases. The first and last fields are 1 and 0
// in every segment built here.
TMfSegment Seg(bool code, TAddress start, uint32_t length, const char* name) {
    return TMfSegment{1, static_cast<uint8_t>(code), start, length, name, 0};
}

// In Overlap mode a segment is cut back to the next one's start: A at 0x10 with length 0x20
// becomes length 0x10. GapClosing mode also stretches a segment up to the next one. Neighbours
// with the same name, compared case-insensitively, join and keep the first spelling: 0x10 + 0x10 +
// 0x8 gives length 0x18. Across a gap they join only in GapClosing mode, giving 0x10 to 0x50 =
// 0x40. Empty segments vanish, and code never joins data.
TEST(MapFileMerge, BothModes) {
    const std::vector<TMergeCase> cases = {
        {"overlap cuts back",
         TMergeMode::Overlap,
         {Seg(true, 0x10, 0x20, "A"), Seg(true, 0x20, 0x20, "B")},
         "S code 10 10 A\nS code 20 20 B\n"},
        {"gap stays open in overlap mode",
         TMergeMode::Overlap,
         {Seg(true, 0x10, 0x8, "A"), Seg(true, 0x20, 0x20, "B")},
         "S code 10 8 A\nS code 20 20 B\n"},
        {"gap closes in gap mode",
         TMergeMode::GapClosing,
         {Seg(true, 0x10, 0x8, "A"), Seg(true, 0x20, 0x20, "B")},
         "S code 10 10 A\nS code 20 20 B\n"},
        {"same name joins, case-insensitive",
         TMergeMode::Overlap,
         {Seg(true, 0x10, 0x10, "unit"), Seg(true, 0x20, 0x8, "UNIT"), Seg(true, 0x28, 4, "x")},
         "S code 10 18 unit\nS code 28 4 x\n"},
        {"same name across a gap only in gap mode",
         TMergeMode::GapClosing,
         {Seg(true, 0x10, 0x4, "u"), Seg(true, 0x40, 0x10, "u")},
         "S code 10 40 u\n"},
        {"empty segment gives way",
         TMergeMode::Overlap,
         {Seg(true, 0x10, 0, "empty"), Seg(true, 0x30, 4, "B")},
         "S code 30 4 B\n"},
        {"equal start: the later (shorter) one wins",
         TMergeMode::Overlap,
         {Seg(true, 0x10, 0x40, "module"), Seg(true, 0x10, 0x10, "file.cpp"),
          Seg(true, 0x20, 0x10, "other.cpp")},
         "S code 10 10 file.cpp\nS code 20 10 other.cpp\n"},
        {"kinds never join",
         TMergeMode::GapClosing,
         {Seg(true, 0x10, 0x4, "u"), Seg(false, 0x40, 0x10, "u")},
         "S code 10 4 u\nS data 40 10 u\n"},
    };
    // Each case gets a fresh table, so no segment from an earlier case leaks into a later one.
    for (size_t i = 0; i < cases.size(); ++i) {
        TMapFile table;
        for (const auto& s : cases[i].input)
            table.segments.Append(s);
        MergeSegments(table, cases[i].mode);
        // The failure message names the case index and its description, so a failing row can be
        // told apart from the others.
        EXPECT_EQ(test::Dump(table), cases[i].expected) << "case " << i << ": " << cases[i].what;
    }
}

// Without the absolute flag, addresses are offsets from baseOfCode or baseOfData: 0x10 becomes
// 0x401010 and data 0x8 becomes 0x500008. A public named like its enclosing segment becomes
// "initialization". A mangled unit that matches the segment case-insensitively (Fmain) is dropped
// from the name. A differing unit (Calc inside Other) stays as a prefix.
TEST(MapFileAddPublic, Rules) {
    TMapFile table;
    table.baseOfCode = 0x401000;
    table.baseOfData = 0x500000;
    AddSegment(table, true, 0x401000, 0x100, "fMain");
    AddSegment(table, true, 0x401100, 0x100, "Other");
    AddSegment(table, false, 0x500000, 0x100, "fMain");
    SortSegments(table);

    EXPECT_TRUE(AddPublic(table, true, "fMain", 0x10));                         // -> initialization
    EXPECT_TRUE(AddPublic(table, true, "@Fmain@TMainForm@GoClick$qqrv", 0x20)); // same unit
    EXPECT_TRUE(AddPublic(table, true, "@Calc@Run$qv", 0x110));      // other unit: prefixed
    // An "@$xp$" name is rejected, AddPublic returns false, and nothing appears in the dump.
    EXPECT_FALSE(AddPublic(table, true, "@$xp$6TForm1", 0x30));      // helper: dropped
    EXPECT_TRUE(AddPublic(table, false, "Counter", 0x8));            // data: base of data
    // The address 0x402000 is used as given and lies in no segment. "::" turns into ".".
    EXPECT_TRUE(AddPublic(table, true, "ns::Free", 0x402000, true)); // absolute, no segment
    // After sorting, Counter at 0x500008 is printed last because it has the highest address, even
    // though it was added before ns.Free.
    SortPublics(table);
    EXPECT_EQ(test::Dump(table),
              "S code 401000 100 fMain\nS code 401100 100 Other\nS data 500000 100 fMain\n"
              "P code 401010 initialization\nP code 401020 TMainForm.GoClick\n"
              "P code 401110 Calc.Run\nP code 402000 ns.Free\nP data 500008 Counter\n");
}

// With codeOnly set, data segments and data publics are refused while code publics are still
// added.
TEST(MapFileAddPublic, CodeOnlyDropsData) {
    TMapFile table;
    table.codeOnly = true;
    AddSegment(table, false, 0, 4, "data");
    EXPECT_EQ(table.segments.Count(), 0);
    EXPECT_FALSE(AddPublic(table, false, "Counter", 0));
    EXPECT_TRUE(AddPublic(table, true, "Run", 0));
    EXPECT_EQ(table.publics.Count(), 1);
}

// The search visits at most a few probes and must find every entry of every list size.
TEST(MapFileSearch, FindsEveryIndexForEverySize) {
    // About 180,000 searches run. The comparator returns -1 when the target lies below probe i, 0
    // on a hit and 1 above. ASSERT_EQ stops at the first wrong index instead of flooding the
    // output.
    for (int32_t count = 1; count <= 600; ++count) {
        for (int32_t target = 0; target < count; ++target) {
            const int32_t found = SearchTable(
                count, [&](int32_t i) { return target < i ? -1 : (target == i ? 0 : 1); });
            ASSERT_EQ(found, target) << "count " << count;
        }
    }
}

} // namespace
} // namespace qv::diag
