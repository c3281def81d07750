// Lookups in one table: segments, publics, names, lines, routine names and the cached line
// service.
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "tests/diagnostics/debuginfo/MapFileTestSupport.h"

#include <gtest/gtest.h>

namespace qv::diag {
namespace {

// Code 0x1000..0x1300 in three units, one data segment, publics and lines:
//   fMain   0x1000-0x10FF  publics Button1Click 0x1000, GoButtonClick 0x1040
//   Calc    0x1100-0x11FF  public  Run 0x1100
//   Calc.cpp 0x1200-0x12FF public  Helper 0x1200 (for the extension retry)
//   data    0x5000-0x50FF  public  Counter 0x5010
TMapFile SampleTable() {
    TMapFile table;
    table.valid = true;
    table.baseOfCode = 0x1000;
    table.topOfCode = 0x1300;
    table.moduleFileName = "C:\\app\\Quorvane.exe";
    // Arguments are code flag, start, length and unit name. The data segment shares the name fMain
    // to show that code and data are kept apart. Lookups rely on the sort that follows.
    AddSegment(table, true, 0x1000, 0x100, "fMain");
    AddSegment(table, true, 0x1100, 0x100, "Calc");
    AddSegment(table, true, 0x1200, 0x100, "Calc.cpp");
    AddSegment(table, false, 0x5000, 0x100, "fMain");
    SortSegments(table);
    AddPublic(table, true, "TMainForm.Button1Click", 0x1000, true);
    AddPublic(table, true, "TMainForm.GoButtonClick", 0x1040, true);
    AddPublic(table, true, "Run", 0x1100, true);
    AddPublic(table, true, "Helper", 0x1200, true);
    AddPublic(table, false, "Counter", 0x5010, true);
    SortPublics(table);
    for (auto [line, address] : {std::pair{10, 0x1000},
                                 {11, 0x1008},
                                 {20, 0x1040},
                                 {21, 0x1050},
                                 {5, 0x1100},
                                 {7, 0x1180}})
        table.lines.Append(TMfLine{line, static_cast<TAddress>(address)});
    SortLines(table);
    return table;
}

TEST(MapFileLookup, FindSegmentAt) {
    const TMapFile table = SampleTable();
    struct Case {
        bool code;
        TAddress address;
        const char* unit; // "" = none
    };
    // Each segment ends before start + length, so 0x1300 finds nothing. The code flag must match:
    // data at 0x5000 is missed as code, and 0x1000 is missed as data.
    const Case cases[] = {
        {true, 0x0FFF, ""},       {true, 0x1000, "fMain"},    {true, 0x10FF, "fMain"},
        {true, 0x1100, "Calc"},   {true, 0x12FF, "Calc.cpp"}, {true, 0x1300, ""},
        {false, 0x5000, "fMain"}, {false, 0x1000, ""},        {true, 0x5000, ""}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TMfSegment s = FindSegmentAt(table, cases[i].code, cases[i].address);
        EXPECT_EQ(s.inUse, *cases[i].unit ? 1 : 0) << i;
        EXPECT_EQ(s.name, cases[i].unit) << i;
    }
}

TEST(MapFileLookup, FindPublicAt) {
    TMapFile table = SampleTable();
    struct Case {
        TAddress address;
        const char* name;
    };
    // The data public is the last entry: with top of code known, addresses at or above it
    // find nothing beyond the last public.
    const Case cases[] = {{0x0FFF, ""},
                          {0x1000, "TMainForm.Button1Click"},
                          {0x103F, "TMainForm.Button1Click"},
                          {0x1040, "TMainForm.GoButtonClick"},
                          {0x10FF, "TMainForm.GoButtonClick"},
                          {0x1250, "Helper"},
                          {0x5010, ""},
                          {0x6000, ""}};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(FindPublicAt(table, cases[i].address).name, cases[i].name) << i;
    // With top of code 0, the last public's range is open-ended, so 0x6000 reaches Counter.
    table.topOfCode = 0;
    EXPECT_EQ(FindPublicAt(table, 0x6000).name, "Counter");
}

TEST(MapFileLookup, FindPublicByName) {
    const TMapFile table = SampleTable();
    // With the fourth argument false, both unit and name match regardless of case. With true, the
    // differently cased name on the next line misses while the exact one hits.
    EXPECT_EQ(FindPublicByName(table, true, "FMAIN", false, "tmainform.goBUTTONclick"), 0x1040u);
    EXPECT_EQ(FindPublicByName(table, true, "fMain", true, "tmainform.goBUTTONclick"), 0u);
    EXPECT_EQ(FindPublicByName(table, true, "fMain", true, "TMainForm.GoButtonClick"), 0x1040u);
    // "Calc" has no dot, so the search is retried with an extension and finds Helper in
    // "Calc.cpp". "Calc.h" already has one and gets no retry.
    EXPECT_EQ(FindPublicByName(table, true, "Calc", false, "Helper"), 0x1200u); // via "Calc.cpp"
    EXPECT_EQ(FindPublicByName(table, true, "Calc.h", false, "Helper"), 0u);    // has a dot
    EXPECT_EQ(FindPublicByName(table, true, "fMain", false, "Helper"), 0u);     // other unit
    // The range includes the end address: Run starts where fMain ends.
    EXPECT_EQ(FindPublicByName(table, true, "fMain", false, "Run"), 0x1100u);
    EXPECT_EQ(FindPublicByName(table, false, "fMain", false, "Counter"), 0x5010u);
    EXPECT_EQ(FindPublicByName(table, true, "fMain", false, "Counter"), 0u); // wrong kind
}

TEST(MapFileLookup, FindLineAt) {
    const TMapFile table = SampleTable();
    struct Case {
        TAddress address;
        int32_t line;
        TAddress next;
    };
    // next is the address of the following line. When there is none, or the address has no line,
    // it becomes address + 1, as in 0x1180 giving 0x1181.
    const Case cases[] = {
        {0x1000, 10, 0x1008}, {0x1007, 10, 0x1008}, {0x1008, 11, 0x1040},
        {0x1050, 21, 0x1100}, {0x1180, 7, 0x1181}, // last line: next stays address + 1
        {0x0F00, 0, 0x0F01},                       // before the first line
        {0x1250, 0, 0x1251},                       // line 7 lies in another segment
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TAddress next = 0;
        EXPECT_EQ(FindLineAt(table, cases[i].address, next), cases[i].line) << i;
        EXPECT_EQ(next, cases[i].next) << i;
    }
}

TEST(MapFileLookup, FindLineAtWithoutLinesOrWithOne) {
    TMapFile table;
    AddSegment(table, true, 0x1000, 0x100, "segment%0", 1);
    AddSegment(table, true, 0x1100, 0x100, "segment%1", 0);
    TAddress next = 0;
    // With no lines at all, the segment whose last argument is 1 gives -1, and the one with 0
    // gives 0.
    EXPECT_EQ(FindLineAt(table, 0x1010, next), -1);
    EXPECT_EQ(FindLineAt(table, 0x1110, next), 0);
    table.lines.Append(TMfLine{42, 0x1000});
    EXPECT_EQ(FindLineAt(table, 0x1010, next), 0);
    EXPECT_EQ(next, 0x1011u);
}

TEST(MapFileLookup, DescribeAddressIn) {
    TMapFile table = SampleTable();
    TAddressInfo info;
    ASSERT_TRUE(DescribeAddressIn(table, 0x1052, info));
    EXPECT_EQ(info.moduleFileName, "C:\\app\\Quorvane.exe");
    EXPECT_EQ(info.unit, "fMain");
    EXPECT_EQ(info.publicName, "TMainForm.GoButtonClick");
    EXPECT_EQ(info.publicAddress, 0x1040u);
    EXPECT_EQ(info.line, 21);
    table.valid = false;
    // An invalid table fails the lookup and also clears the fields of info.
    EXPECT_FALSE(DescribeAddressIn(table, 0x1052, info));
    EXPECT_EQ(info.publicName, "");
}

TEST(MapFileLookup, ProcNameIn) {
    TMapFile table = SampleTable();
    EXPECT_EQ(ProcNameIn(table, 0x1040), "fMain.TMainForm.GoButtonClick");
    // A routine name is only given for a public's exact start address, with its unit as prefix.
    EXPECT_EQ(ProcNameIn(table, 0x1041), "");
    AddPublic(table, true, "Orphan", 0x2000, true);
    // Orphan lies outside every segment and past the old top of code, so top of code is cleared
    // for it to be found. The name then comes without a unit.
    table.topOfCode = 0;
    SortPublics(table);
    EXPECT_EQ(ProcNameIn(table, 0x2000), "Orphan"); // no unit
    TMapFile minimal;
    minimal.moduleFileName = "C:\\app\\Quorvane.exe";
    AddSegment(minimal, true, 0x1000, 0x100, "segment%0", 1);
    AddPublic(minimal, true, "public%0", 0x1000, true);
    // Generic segment%/public% names get the module's file name, without its folder, in
    // parentheses. An empty file name drops that suffix.
    EXPECT_EQ(ProcNameIn(minimal, 0x1000), "segment%0.public%0 (Quorvane.exe)");
    minimal.moduleFileName.clear();
    EXPECT_EQ(ProcNameIn(minimal, 0x1000), "segment%0.public%0");
}

TEST(MapFileLookup, LineNumberInKeepsItsRange) {
    const TMapFile table = SampleTable();
    int32_t line = 0;
    TAddress start = 0, end = 0;
    // The range kept is from the queried address to the next line's address, here 0x1002 to
    // 0x1008. Addresses inside it skip the lookup.
    LineNumberIn(&table, 0x1002, line, start, end);
    EXPECT_EQ(line, 10);
    EXPECT_EQ(start, 0x1002u);
    EXPECT_EQ(end, 0x1008u);
    LineNumberIn(&table, 0x1005, line, start, end); // inside the range: unchanged
    EXPECT_EQ(start, 0x1002u);
    LineNumberIn(&table, 0x1008, line, start, end);
    EXPECT_EQ(line, 11);
    EXPECT_EQ(end, 0x1040u);
    LineNumberIn(&table, 0, line, start, end); // none: nothing happens
    EXPECT_EQ(line, 11);
    // Without a table the line becomes 0 and the range closes at address + 1.
    LineNumberIn(nullptr, 0x2000, line, start, end);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(end, 0x2001u);
}

} // namespace
} // namespace qv::diag
