// The TD32 reader on a hand-made block (fixtures/sample.td32.hex), and finding the
// block inside a PE file.
#include "crashreport/diagnostics/debuginfo/Td32.h"
#include "tests/diagnostics/debuginfo/MapFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::diag {
namespace {

bool Read(const std::vector<uint8_t>& data, TMapFile& table) {
    table.baseOfCode = 0x401000;
    table.baseOfData = 0x403000;
    return ReadTd32Data(table, data);
}

const char* const kSampleTable =
    "S code 401000 10 fMain\n"      // module segment cut back where the source file starts
    "S code 401010 1F0 fMain.cpp\n" // both files of that name joined, then closed up to Calc.cpp
    "S code 401200 11 Calc.cpp\n"   // same start as module Calc: the source file wins
    "S data 403000 40 fMain\n"      // only the module's first data segment
    "P code 401040 TMainForm.GoButtonClick\n"
    "P code 401210 Calc.Run\n" // demangled unit differs from the segment "Calc.cpp"
    "P data 403020 Counter\n"
    "P data 403030 Table\n"
    "L 10 401010\nL 11 401020\nL 30 4010F0\nL 31 4010F2\nL 5 401200\nL 6 401210\n";

TEST(Td32, SampleBlock) {
    TMapFile table;
    ASSERT_TRUE(Read(test::HexFixture("sample.td32.hex"), table));
    EXPECT_EQ(test::Dump(table), kSampleTable);
}

TEST(Td32, SignatureFB0AAndAlignedSymbolsWithoutGlobals) {
    std::vector<uint8_t> data = test::HexFixture("sample.td32.hex");
    data[3] = 'A';
    TMapFile table;
    ASSERT_TRUE(Read(data, table));
    EXPECT_EQ(test::Dump(table), kSampleTable);
    // Turn the global symbols entry (the 6th directory entry) into an unknown type: the aligned
    // symbols are read instead.
    data[0x18 + 5 * 12] = 0x99;
    TMapFile aligned;
    ASSERT_TRUE(Read(data, aligned));
    ASSERT_EQ(aligned.publics.Count(), 1);
    EXPECT_EQ(aligned.publics[0].name, "Ignored");
    EXPECT_EQ(aligned.publics[0].address, 0x401080u);
}

TEST(Td32, Rejected) {
    const std::vector<uint8_t> good = test::HexFixture("sample.td32.hex");
    std::vector<uint8_t> badSignature = good;
    badSignature[2] = '1';
    std::vector<uint8_t> badDirectory = good;
    badDirectory[4] = 0xF0; // directory beyond the data
    std::vector<uint8_t> badEntry = good;
    badEntry[0x0C] = 0x70; // 0x70 entries: they run past the data
    for (const auto& data : {badSignature, badDirectory, badEntry}) {
        TMapFile table;
        EXPECT_FALSE(Read(data, table));
        EXPECT_EQ(table.publics.Count() + table.segments.Count() + table.lines.Count(), 0);
    }
}

// A PE file with two sections whose last one holds the debug directory; the directory entry
// points at `td32` appended at file offset 0x600.
std::vector<uint8_t> PeWithTd32(const std::vector<uint8_t>& td32, uint32_t debugRva,
                                uint32_t lastRaw) {
    std::vector<uint8_t> file(0x600, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = v & 0xFF, file[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    put16(0, 0x5A4D);
    put32(0x3C, 0x80);
    put32(0x80, 0x4550);
    put16(0x84 + 2, 2);    // two sections
    put16(0x84 + 16, 224); // optional header size
    put16(0x98, 0x10B);    // PE32
    put32(0x98 + 96 + 6 * 8, debugRva);
    put32(0x98 + 96 + 6 * 8 + 4, 28);
    const size_t sections = 0x98 + 224;
    std::memcpy(&file[sections], ".text", 5);
    put32(sections + 12, 0x1000);
    put32(sections + 20, 0x400);
    std::memcpy(&file[sections + 40], ".debug", 6);
    put32(sections + 40 + 12, 0x3000);
    put32(sections + 40 + 20, lastRaw);
    put32(0x500 + 16, static_cast<uint32_t>(td32.size())); // SizeOfData
    put32(0x500 + 24, 0x600);                              // PointerToRawData
    file.resize(0x600 + td32.size());
    std::copy(td32.begin(), td32.end(), file.begin() + 0x600);
    return file;
}

TEST(Td32, FoundInPeFileThroughTheDebugDirectory) {
    const std::vector<uint8_t> td32 = test::HexFixture("sample.td32.hex");
    std::span<const uint8_t> data;
    const std::vector<uint8_t> pe = PeWithTd32(td32, 0x3000, 0x500);
    ASSERT_TRUE(FindTd32InFile(pe, data));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), td32);

    EXPECT_FALSE(FindTd32InFile(PeWithTd32(td32, 0x1000, 0x500), data)); // not the last section
    EXPECT_FALSE(FindTd32InFile(PeWithTd32(td32, 0, 0x500), data));      // no debug directory
    EXPECT_FALSE(FindTd32InFile(PeWithTd32(td32, 0x3000, 0), data));     // no raw data

    ASSERT_TRUE(FindTd32InFile(td32, data)); // not a PE file: from its start
    EXPECT_EQ(data.data(), td32.data());
}

} // namespace
} // namespace qv::diag
