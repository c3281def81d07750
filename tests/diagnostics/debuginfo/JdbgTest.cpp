// The JDBG reader on a hand-made file (fixtures/sample.jdbg.hex) and its rules.
#include "crashreport/diagnostics/debuginfo/Jdbg.h"
#include "tests/diagnostics/debuginfo/MapFileTestSupport.h"

#include <gtest/gtest.h>

namespace qv::diag {
namespace {

bool Read(const std::vector<uint8_t>& file, TMapFile& table) {
    table.baseOfCode = 0x401000;
    table.topOfCode = 0x401400;
    return ReadJdbgData(table, file);
}

TEST(Jdbg, SampleFile) {
    TMapFile table;
    ASSERT_TRUE(Read(test::HexFixture("sample.jdbg.hex"), table));
    EXPECT_EQ(test::Dump(table),
              "S code 401000 300 fMain\n" // units closed up to the next unit
              "S code 401300 100 Calc\n"  // the last one reaches top of code
              "P code 401010 TMainForm.Button1Click\n"
              "P code 401100 initialization\n" // named like its unit
              "P code 401300 Run\n"            // "Calc." prefix equal to its unit removed
              "P code 401310 @Helper\n"        // first name byte 2: a leading "@"
              "L 12 401010\nL 13 401018\nL 40 401310\n");
}

TEST(Jdbg, WithoutTopOfCodeTheLastUnitKeepsLengthOne) {
    TMapFile table;
    table.baseOfCode = 0x401000;
    ASSERT_TRUE(ReadJdbgData(table, test::HexFixture("sample.jdbg.hex")));
    EXPECT_EQ(table.segments[1].length, 1u);
}

TEST(Jdbg, HeaderAndChecksumRules) {
    const std::vector<uint8_t> good = test::HexFixture("sample.jdbg.hex");
    auto patched = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool accepted;
    };
    std::vector<uint8_t> padded = good;
    padded.resize(good.size() + 2);
    std::vector<uint8_t> noCheck = patched(33, 0);
    noCheck[100] ^= 0x01; // damage: not noticed without the checksum flag
    std::vector<uint8_t> tooShort(good.begin(), good.begin() + 32);
    std::vector<uint8_t> badOffset = patched(10, 0x10);
    badOffset[33] = 0; // without the checksum, so that the offset itself is what fails
    const Case cases[] = {
        {"as made", good, true},
        {"one byte changed", patched(100, static_cast<uint8_t>(good[100] ^ 1)), false},
        {"checksum flag off", noCheck, true},
        {"signature", patched(0, 'j'), false},
        {"version 2", patched(4, 2), false},
        {"size not a multiple of 4", padded, false},
        {"shorter than 35 bytes", tooShort, false},
        {"units offset past the end", badOffset, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TMapFile table;
        EXPECT_EQ(Read(cases[i].file, table), cases[i].accepted) << i << ": " << cases[i].what;
        if (!cases[i].accepted) {
            EXPECT_EQ(table.segments.Count() + table.publics.Count(), 0) << i;
        }
    }
}

TEST(Jdbg, ChecksumValueSatisfiesTheRule) {
    const std::vector<uint8_t> file = test::HexFixture("sample.jdbg.hex");
    const uint32_t stored = uint32_t{file[29]} | uint32_t{file[30]} << 8 |
                            uint32_t{file[31]} << 16 | uint32_t{file[32]} << 24;
    EXPECT_EQ(JdbgChecksum(file), stored);
}

TEST(Jdbg, NamePacking) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string name;
    };
    std::vector<uint8_t> longName(300, 0xFF); // code 63 everywhere, no terminator
    const Case cases[] = {
        {{0xEA, 0x55, 0xB6, 0x32, 0x00}, "fMain"},
        {{0x5C, 0x2E, 0x03}, "Run"}, // ends at the end of the bytes
        {{0x02, 0x52, 0x0A, 0xD3, 0xA9, 0x0D, 0x00}, "@Helper"},
        {{0x01, 0xE9, 0x90, 0xAA, 0xF6, 0x00, 0x55}, "C:\xAA\\"}, // 0xAA stays itself
        {{0x01, 0xE9}, "C"},                                      // text running off the end
        {{0x00}, ""},
        {longName, std::string(254, '_')},
        {{0x81, 0x02, 0x00}, "09"}, // codes 1 and 10 are the digits "0" and "9"
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReadJdbgName(cases[i].bytes, 0), cases[i].name) << i;
    EXPECT_EQ(ReadJdbgName(cases[0].bytes, 5), ""); // offset past the end
}

} // namespace
} // namespace qv::diag
