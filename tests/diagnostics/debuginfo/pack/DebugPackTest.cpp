// The packing tool's table builder and name rules (native): what becomes of functions, inlined
// calls, line rows and symbols, checked on small hand-built DWARF descriptions.
#include "tools/debugpack/DebugTable.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv::debugpack {
namespace {

TEST(DebugPackNames, StripParameters) {
    const std::pair<const char*, const char*> cases[] = {
        {"ns::TMainForm::GoButtonClick(int)", "ns::TMainForm::GoButtonClick"},
        {"ns::F<int>::G(int) const", "ns::F<int>::G"},
        {"double ns::TMainForm::Twice<double>(double)", "ns::TMainForm::Twice<double>"},
        {"std::vector<int, std::allocator<int> >::push_back(int const&)",
         "std::vector<int, std::allocator<int> >::push_back"},
        {"(anonymous namespace)::Helper(int)", "(anonymous namespace)::Helper"},
        {"ns::F(int)::{lambda(int)#1}::operator()(int) const",
         "ns::F::{lambda(int)#1}::operator()"},
        {"std::istream::sentry::operator bool() const", "std::istream::sentry::operator bool"},
        {"std::basic_string<char>& std::operator+<char>(char const*, std::string const&)",
         "std::operator+<char>"},
        {"bool operator<<(std::ostream&, X const&)", "operator<<"},
        {"X::operator<(X const&) const", "X::operator<"},
        {"X::operator new(unsigned int)", "X::operator new"},
        {"main", "main"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(StripParameters(cases[i].first), cases[i].second) << i;
}

TEST(DebugPackNames, SymbolsFitAndUnits) {
    EXPECT_EQ(SymbolName("__ZN2ns9TMainForm13GoButtonClickEi"), "ns.TMainForm.GoButtonClick");
    EXPECT_EQ(SymbolName("_GetMessageA@16"), "GetMessageA");
    EXPECT_EQ(SymbolName("___chkstk_ms"), "__chkstk_ms");
    EXPECT_EQ(SymbolName("_a@b"), "a@b");
    EXPECT_EQ(UnitName("C:/src/analysis/win/fMain.cpp"), "fMain");
    EXPECT_EQ(UnitName("/usr/include/c++/12/vector"), "vector");
    EXPECT_EQ(UnitName("misc.c"), "misc");

    const std::string longName = "std.map<" + std::string(300, 'k') + ">.find";
    EXPECT_EQ(FitName(longName), "std.map<...>.find");
    EXPECT_EQ(FitName("a<b>." + std::string(300, 'x')).size(), 255u);
    EXPECT_EQ(FitName("short<int>"), "short<int>");
}

// A small program: code at 0x401000 (image base 0x400000, code section at 0x1000, 0x200 bytes).
struct TSample {
    TDwarfInfo dwarf;
    TCodeRange code{0x400000, 0x1000, 0x200, 0x1010};
    std::vector<TCoffSymbol> symbols;
    TSample() {
        TCompileUnit unit;
        unit.name = "/src/fMain.cpp";
        unit.files = {"/src/fMain.cpp", "/src/fMain.cpp", "/inc/vector", "/src/misc.c"};
        // file, line, address; a sequence per function piece
        auto row = [&](uint32_t file, uint32_t line, uint64_t address, bool end = false) {
            unit.rows.push_back({address, file, line, true, end});
        };
        row(1, 10, 0x401000), row(1, 11, 0x401008), row(2, 500, 0x401010), row(2, 501, 0x401018),
            row(1, 12, 0x401020), row(1, 13, 0x401028), row(1, 13, 0x401034, true);
        row(1, 40, 0x401040), row(1, 41, 0x401048), row(1, 41, 0x401050, true);
        row(3, 7, 0x401080), row(3, 8, 0x401088), row(3, 8, 0x401090, true); // no function
        row(3, 20, 0x4010A0), row(3, 21, 0x4010A4), row(3, 21, 0x4010B0, true);
        dwarf.units.push_back(unit);
        TDwarfFunction go;
        go.name = "TMainForm::GoButtonClick";
        go.linkageName = "_ZN9TMainForm13GoButtonClickEv";
        go.file = "/src/fMain.h"; // declared in the header, defined in fMain.cpp
        go.ranges = {{0x401000, 0x401034}};
        go.inlines = {{{{0x401010, 0x401020}}, "/src/fMain.cpp", 11}};
        TDwarfFunction helper;
        helper.name = "Helper";
        helper.file = "/src/fMain.cpp";
        helper.ranges = {{0x401040, 0x401050}};
        TDwarfFunction duplicate = helper; // a second description of the same code
        duplicate.name = "HelperAgain";
        TDwarfFunction discarded = helper; // a dropped copy: its address is outside the code
        discarded.ranges = {{0x40, 0x50}};
        TDwarfFunction misc;
        misc.name = "misc"; // named like its file
        misc.file = "/src/misc.c";
        misc.ranges = {{0x4010A0, 0x4010B0}};
        dwarf.functions = {go, helper, duplicate, discarded, misc};
        symbols = {{"_ExtraCode@8", 0x80, 1, 0x20, 2},
                   {"__ZN9TMainForm13GoButtonClickEv", 0x00, 1, 0x20, 2},
                   {".text", 0, 1, 0, 3},
                   {"_InData", 0x100, 2, 0, 2}};
    }
};

std::string Dump(const diag::TPackedDebugInfo& info) {
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (const auto& s : info.segments)
        out << "S " << s.start << " " << s.length << " " << s.name << "\n";
    for (const auto& p : info.publics)
        out << "P " << p.address << " " << p.name << "\n";
    for (const auto& l : info.lines)
        out << "L " << std::dec << l.line << std::hex << " " << l.address << "\n";
    if (info.hasEntryPoint) out << "E " << info.entryPoint << "\n";
    return out.str();
}

TEST(DebugPackTable, FunctionsInlinesOrphansAndSymbols) {
    const TSample sample;
    TBuildStats stats;
    const diag::TPackedDebugInfo info =
        BuildPackedDebugInfo(sample.dwarf, sample.symbols, sample.code, stats);
    EXPECT_EQ(Dump(info),
              // fMain.cpp's two functions and the padding between them form one segment;
              // misc.c's routine "misc" keeps its name, so its unit keeps the extension
              "S 0 50 fMain\nS 80 10 misc\nS A0 10 misc.c\n"
              "P 0 TMainForm.GoButtonClick\nP 40 Helper\nP 80 ExtraCode\nP A0 misc\n"
              // the inlined vector code (0x10-0x20) is line 11, the call; where a routine
              // or a run of rows ends and nothing follows, line 0 stops the line before
              "L 10 0\nL 11 8\nL 12 20\nL 13 28\nL 0 34\nL 40 40\nL 41 48\nL 0 50\n"
              "L 7 80\nL 8 88\nL 0 90\n" // rows of code without a DWARF function
              "L 20 A0\nL 21 A4\nL 0 B0\n"
              "E 10\n");
    EXPECT_EQ(stats.functions, 5u);
    EXPECT_EQ(stats.duplicates, 1u);
    EXPECT_EQ(stats.outsideCode, 1u);
    EXPECT_EQ(stats.symbolPublics, 1u);
    EXPECT_EQ(stats.orphanRows, 2u);
}

// Where routines end: DWARF routines at their piece's end; a routine known only from its
// symbol at the next routine, at the end of its object file's contribution to the code
// section (a section-definition symbol), or at its own size, whichever comes first.
TEST(DebugPackTable, RoutineEnds) {
    struct Case {
        const char* what;
        std::vector<TCoffSymbol> extra;
        uint32_t extraCodeLength;
        bool endedBySection;
    };
    const Case cases[] = {
        {"no contribution known: up to the next routine", {}, 0x20, false},
        {"its object's .text ends first", {{".text", 0x60, 1, 0, 3, 0x28}}, 0x08, true},
        {"a contribution ending after the next routine",
         {{".text", 0x60, 1, 0, 3, 0x100}},
         0x20,
         false},
        {"a contribution before it does not hold it", {{".text", 0x60, 1, 0, 3, 0x20}}, 0x20, false},
        {"a function-definition size", {{"_Sized", 0x80, 1, 0x20, 2, 0x6}}, 0x06, false},
        {"a section symbol without length reaches up to the next one",
         {{".text", 0x60, 1, 0, 3, 0}, {".text$y", 0x84, 1, 0, 3, 0x10}},
         0x04,
         true},
        {"a lone section symbol without length reaches to the end", {{".text$x", 0x80, 1, 0, 3, 0}},
         0x20,
         false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TSample sample;
        sample.symbols.insert(sample.symbols.end(), cases[i].extra.begin(), cases[i].extra.end());
        TBuildStats stats;
        const diag::TPackedDebugInfo info =
            BuildPackedDebugInfo(sample.dwarf, sample.symbols, sample.code, stats);
        std::ostringstream lengths;
        lengths << std::hex << std::uppercase;
        for (const auto& p : info.publics)
            lengths << p.name << ":" << p.length << " ";
        std::ostringstream expected;
        expected << std::hex << std::uppercase << "TMainForm.GoButtonClick:34 Helper:10 ExtraCode:"
                 << cases[i].extraCodeLength << " misc:10 ";
        EXPECT_EQ(lengths.str(), expected.str()) << i << ": " << cases[i].what;
        EXPECT_EQ(stats.endedBySection, cases[i].endedBySection ? 1u : 0u) << i;
    }
}

TEST(DebugPackTable, RowOfAnotherFileWithoutInlineRecordHasNoLine) {
    TSample sample;
    sample.dwarf.functions[0].inlines.clear(); // the vector rows now stand alone
    TBuildStats stats;
    const diag::TPackedDebugInfo info =
        BuildPackedDebugInfo(sample.dwarf, sample.symbols, sample.code, stats);
    std::ostringstream lines;
    for (const auto& l : info.lines)
        if (l.address < 0x30) lines << l.line << "@" << l.address << " ";
    EXPECT_EQ(lines.str(), "10@0 11@8 0@16 12@32 13@40 ");
}

} // namespace
} // namespace qv::debugpack
