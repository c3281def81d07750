// The text-map reader on a hand-made map (fixtures/sample.map) and on single rules.
#include "crashreport/diagnostics/debuginfo/TextMap.h"
#include "tests/diagnostics/debuginfo/MapFileTestSupport.h"

#include <gtest/gtest.h>

namespace qv::diag {
namespace {

// The bases are set before parsing because map offsets are relative. Segment 0001:00000010 becomes
// 0x401010 and 0002:00000004 becomes 0x403004 with the defaults.
TMapFile Parse(const std::string& text, TAddress code = 0x401000, TAddress data = 0x403000) {
    TMapFile table;
    table.baseOfCode = code;
    table.baseOfData = data;
    ParseTextMap(table, text);
    return table;
}

TEST(TextMap, SampleMap) {
    const TMapFile table = Parse(test::ReadText(test::FixturePath("sample.map")));
    EXPECT_EQ(test::Dump(table),
              "S code 401000 400 System\n"
              "S code 401400 600 fMain\n"
              "S code 402000 100 fMain\n" // second code section: offset + 0x1000
              "S data 403000 100 System\n"
              "S data 403100 100 fMain\n"
              "P code 401010 TObject.Create\n"
              "P code 401400 TMainForm.Button1Click\n"
              "P code 401480 TMainForm.GoButtonClick\n"
              "P code 4014F0 initialization\n"
              "P code 401500 Helper\n"
              "P code 401520 Util\n"
              "P code 402000 Finalization\n"
              "P data 403108 Counter\n"
              "L 30 401400\nL 31 401408\nL 32 401410\nL 40 401480\nL 41 40148C\n"
              "L 90 402000\nL 91 402010\n"
              "L 100 401010\n" // first line of a block: kept although lower
              "E 401A10\n");
}

// Removing every '\r' must give the same table, so the parser accepts lone line feeds as well as
// CRLF wherever the fixture uses them.
TEST(TextMap, LoneLineFeedsWork) {
    std::string text = test::ReadText(test::FixturePath("sample.map"));
    std::string unix;
    for (char c : text)
        if (c != '\r') unix += c;
    EXPECT_EQ(test::Dump(Parse(unix)), test::Dump(Parse(text)));
}

// Rules on small maps: each case is a map text and the table it gives.
TEST(TextMap, Rules) {
    struct Case {
        const char* what;
        const char* map;
        const char* expected;
    };
    const Case cases[] = {
        {"classic layout: data segment 2, unit prefixes stay",
         "Start         Length     Name                   Class\r\n"
         " 0001:00401000 00000A00H .text                   CODE\r\n"
         " 0002:00403000 00000200H .data                   DATA\r\n\r\n"
         "  Address             Publics by Value\r\n\r\n"
         " 0001:00000010       System.Halt\r\n"
         " 0002:00000004       System.Counter\r\n",
         "P code 401010 System.Halt\nP data 403004 System.Counter\n"},
        {"a data segment number outside 2..9 counts as 2",
         "Start         Length     Name                   Class\r\n"
         " 0012:00403000 00000200H .data                   DATA\r\n\r\n"
         "Publics by Value\r\n"
         " 0001:00000010       A\r\n"
         " 0002:00000010       B\r\n"
         " 0003:00000010       C\r\n",
         "P code 401010 A\nP data 403010 B\n"},
        {"the .text length needs its H column",
         "Start         Length     Name                   Class\r\n"
         " 0001:00401000 00000A00  .text                   CODE\r\n"
         " 0003:00403000 00000200H .data                   DATA\r\n\r\n"
         "Publics by Value\r\n"
         " 0002:00000010       Second\r\n",
         "P code 401010 Second\n"},
        {"publics need 14 characters and the colon at 4",
         "Publics by Value\r\n"
         " 0001:00000010\r\n"
         " 001:00000010        Y\r\n"
         " 0001:00000020       Z\r\n",
         "P code 401020 Z\n"},
        {"line groups need a blank before the segment and 8 digits after the colon",
         "Line numbers for U(U.pas) segment .text\r\n\r\n"
         "    10 0001:00000010    11 0001:0000001    12x0001:00000030    13 0001:00000040\r\n",
         "L 10 401010\nL 13 401040\n"},
        {"a line-number heading needs its parentheses",
         "Line numbers for U segment .text\r\n\r\n"
         "    10 0001:00000010\r\n",
         ""},
        {"the entry point needs the colon at 27",
         "Program entry point at 0001:00000A10\r\n"
         "Program entry point at  0001:00000B10\r\n",
         "E 401A10\n"},
    };
    // Every case uses the default bases, so code offsets land above 0x401000 and data offsets
    // above 0x403000.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(test::Dump(Parse(cases[i].map)), cases[i].expected)
            << "case " << i << ": " << cases[i].what;
}

} // namespace
} // namespace qv::diag
