// The packed blob: header rules, scrambling, packed block, the packed stream's fields and the
// writer's round trip.
#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "support/Compression.h"
#include "crashreport/diagnostics/debuginfo/DebugBlobWriter.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "tests/diagnostics/debuginfo/MapFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::diag {
namespace {

using test::HexFixture;

// Addresses in a packed stream are offsets from this base: the fixture's entry-point offset 0x40,
// for example, comes back as 0x401040.
constexpr TAddress kBase = 0x401000;

// Reads a packed stream into a fresh table with code at kBase..kBase+0x300. The fixtures are
// streams of version 3 (no routine lengths).
bool ReadStream(const std::vector<uint8_t>& bytes, bool minimal, TMapFile& table,
                uint32_t version = 3) {
    // The reader adds baseOfCode to every stored offset, and topOfCode bounds the last routine in
    // later lookups, so both must be set before the reader runs.
    table.baseOfCode = kBase;
    table.topOfCode = kBase + 0x300;
    TMiniStream stream;
    // A failed Assign is recorded here, but reading still goes on, so the caller's result reflects
    // ReadPackedStream alone.
    EXPECT_TRUE(stream.Assign(bytes.data(), static_cast<int32_t>(bytes.size())));
    return ReadPackedStream(table, stream, minimal, version);
}

// The dump shows one line per segment (S), public (P) and line entry (L), then the entry point
// (E), each with its address already rebased onto kBase.
TEST(DebugBlobStream, FixtureWithEscapesAndEntryPoint) {
    TMapFile table;
    ASSERT_TRUE(ReadStream(HexFixture("blob-stream.hex"), false, table));
    EXPECT_EQ(test::Dump(table),
              "S code 401000 200 fMain\nS code 401200 100 Calc\n"
              "P code 401000 initialization\nP code 401010 TMainForm.Button1Click\n"
              "P code 401190 TMainForm.GoButtonClick\nP code 401200 Run\nP code 40127F Helper\n"
              "L 200 401000\nL 201 401010\nL 73 401020\nL 373 401200\nL 246 40127F\n"
              "E 401040\n");
    EXPECT_EQ(table.segments.Capacity(), 2); // sized exactly from the stored counts
    EXPECT_EQ(table.publics.Capacity(), 5);
    EXPECT_EQ(table.lines.Capacity(), 5);
}

// The entry point is read only when exactly 4 bytes are left after the line list. With the
// fixture's own 4 bytes it is 0x401040. With 3, 0, 5 or 8 bytes left it stays 0, and the read
// still succeeds.
TEST(DebugBlobStream, EntryPointOnlyWithExactlyFourBytesLeft) {
    const std::vector<uint8_t> full = HexFixture("blob-stream.hex");
    struct Case {
        int extraBytes; // relative to the fixture's 4 trailing bytes
        TAddress entry;
    };
    const Case cases[] = {{0, 0x401040}, {-1, 0}, {-4, 0}, {1, 0}, {4, 0}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<uint8_t> bytes = full;
        // Growing pads with 0x11 bytes, and shrinking cuts into the trailing entry point.
        bytes.resize(static_cast<size_t>(static_cast<int>(full.size()) + cases[i].extraBytes),
                     0x11);
        TMapFile table;
        ASSERT_TRUE(ReadStream(bytes, false, table)) << i;
        EXPECT_EQ(table.entryPoint, cases[i].entry) << i;
    }
}

// In this fixture the second public's name string ends early. That public is still read, at its
// own address, and it takes the previous name.
TEST(DebugBlobStream, CutShortStringKeepsPreviousName) {
    TMapFile table;
    ASSERT_TRUE(ReadStream(HexFixture("blob-stream-cut-name.hex"), false, table));
    EXPECT_EQ(test::Dump(table),
              "S code 401000 100 Unit\nP code 401000 First\nP code 401008 First\n");
}

// In minimal mode the names are generated as segment%N and public%N, and only the first segment is
// marked "lines". ProcNameIn joins segment, public and the module's file name without its folder.
TEST(DebugBlobStream, MinimalModeNamesAndLineInfo) {
    TMapFile table;
    table.moduleFileName = "C:\\app\\Quorvane.exe";
    ASSERT_TRUE(ReadStream(HexFixture("blob-stream-minimal.hex"), true, table));
    EXPECT_EQ(test::Dump(table), "S code 401000 100 segment%0 lines\nS code 401100 100 segment%1\n"
                                 "P code 401000 public%0\nP code 401100 public%1\n");
    TAddress next = 0;
    EXPECT_EQ(FindLineAt(table, 0x401010, next), -1);
    EXPECT_EQ(FindLineAt(table, 0x401110, next), 0);
    EXPECT_EQ(ProcNameIn(table, 0x401100), "segment%1.public%1 (Quorvane.exe)");
}

// Writing the bound as size + 4 < full.size() avoids the unsigned underflow of full.size() - 4.
// The prefix of exactly full.size() - 4 bytes is excluded because it is a whole stream without an
// entry point.
TEST(DebugBlobStream, EveryTruncationBeforeTheLinesEndIsInvalid) {
    const std::vector<uint8_t> full = HexFixture("blob-stream.hex");
    // The last 4 bytes are the optional entry point; anything shorter than the line list
    // leaves the table without all three lists.
    for (size_t size = 0; size + 4 < full.size(); ++size) {
        std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        TMapFile table;
        EXPECT_FALSE(ReadStream(bytes, false, table)) << "size " << size;
    }
}

TEST(DebugBlobStream, CountsBeyondTheStreamAreRefused) {
    // 0x7FFFFFFF segments in a 4-byte stream must not allocate anything.
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0x7F};
    TMapFile table;
    EXPECT_FALSE(ReadStream(bytes, false, table));
    // Capacity 0 shows the count was checked against the remaining bytes before anything was
    // reserved.
    EXPECT_EQ(table.segments.Capacity(), 0);
}

// Capacity grows in 8192-byte steps: a size of 10 takes 8192, and 8193 takes 16384. Read returns
// how many bytes it actually copied and never fails.
TEST(DebugBlobMiniStream, SizeCapacityAndReads) {
    TMiniStream stream;
    ASSERT_TRUE(stream.SetSize(10));
    EXPECT_EQ(stream.Capacity(), 8192);
    ASSERT_TRUE(stream.SetSize(8193));
    EXPECT_EQ(stream.Capacity(), 16384);
    for (int i = 0; i < 8193; ++i)
        stream.Memory()[i] = static_cast<uint8_t>(i);
    stream.SetPosition(8190);
    uint8_t buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, 8), 3); // only what is left
    // buffer[2] holds byte 8192, whose stored value is 8192 truncated to 8 bits, which is 0.
    EXPECT_EQ(buffer[2], static_cast<uint8_t>(8192));
    EXPECT_EQ(stream.Read(buffer, 1), 0); // nothing left
    stream.SetPosition(5);
    EXPECT_EQ(stream.Read(buffer, -1), 0); // negative count
    stream.SetPosition(-1);
    EXPECT_EQ(stream.Read(buffer, 1), 0); // negative position
    stream.SetPosition(9000);
    ASSERT_TRUE(stream.SetSize(100)); // the position is clamped to the new size
    EXPECT_EQ(stream.Position(), 100);
    ASSERT_TRUE(stream.SetSize(0));
    EXPECT_EQ(stream.Capacity(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
    EXPECT_FALSE(stream.SetSize(-1));
}

// The line numbers 129, -5 and 100000 fall outside the one-byte compact range, and 1 falls inside
// it, so both encodings are exercised. Public C sits at 0x7F + 0x80 = 0xFF and comes back as kBase
// + 0xFF.
TEST(DebugBlobWriter, RoundTripThroughTheReader) {
    TPackedDebugInfo info;
    info.segments = {{0, 0x100, "fMain", 0}, {0x100, 0x2000, "Calc", 0}};
    info.publics = {{"A", 0}, {"B", 0x7F}, {"C", 0x7F + 0x80}, {"D", 0x2000}};
    info.lines = {{1, 0}, {129, 1}, {1, 0x200}, {-5, 0x201}, {100000, 0x2050}};
    info.publics.push_back({std::string(300, 'x'), 0x2100}); // cut to 255 characters
    info.hasEntryPoint = true;
    info.entryPoint = 0x44;
    TMapFile table;
    ASSERT_TRUE(ReadStream(WritePackedStream(info, false, 3), false, table));
    ASSERT_EQ(table.publics.Count(), 5);
    EXPECT_EQ(table.publics[2].address, kBase + 0xFF);
    EXPECT_EQ(table.publics[4].name, std::string(255, 'x'));
    ASSERT_EQ(table.lines.Count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table.lines[i].line, info.lines[static_cast<size_t>(i)].line) << i;
        EXPECT_EQ(table.lines[i].address, kBase + info.lines[static_cast<size_t>(i)].address) << i;
    }
    EXPECT_EQ(table.entryPoint, kBase + 0x44);
}

// Version 4 stores each routine's length; lookups beyond a routine's end find no routine,
// in both modes, while a version-3 stream of the same lists keeps the old reach (up to the
// next routine).
TEST(DebugBlobWriter, Version4RoutineEnds) {
    // In version 4 each public covers [address, address + length). A covers 0..0x2F, B covers
    // 0x40..0x23F, and C, with length 0, runs open. In version 3 a routine reaches up to the next
    // routine, so 0x30 is still in A and 0x2FF is still in B.
    TPackedDebugInfo info;
    info.segments = {{0, 0x100, "fMain", 1}};
    info.publics = {{"A", 0, 0x30}, {"B", 0x40, 0x200}, {"C", 0x300, 0}};
    info.lines = {{1, 0}, {2, 0x10}};
    struct Case {
        uint32_t version;
        bool minimal;
        TAddress address;
        const char* routine; // "" = no routine
    };
    const Case cases[] = {
        {4, false, kBase + 0x2F, "A"},       {4, false, kBase + 0x30, ""},
        {4, false, kBase + 0x3F, ""},        {4, false, kBase + 0x40, "B"},
        {4, false, kBase + 0x23F, "B"},      {4, false, kBase + 0x240, ""},
        {4, false, kBase + 0x2FF, ""},       {4, false, kBase + 0x300, "C"}, // length 0: open
        {4, true, kBase + 0x2F, "public%0"}, {4, true, kBase + 0x30, ""},
        {3, false, kBase + 0x30, "A"},       {3, false, kBase + 0x2FF, "B"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        TMapFile table;
        ASSERT_TRUE(ReadStream(WritePackedStream(info, c.minimal, c.version), c.minimal, table,
                               c.version))
            << i;
        table.topOfCode = 0; // the last routine is bounded by nothing but its length
        table.valid = true;
        ASSERT_EQ(table.publics.Count(), 3) << i;
        // Only a version-4 stream carries lengths; a version-3 stream reads every length as 0.
        EXPECT_EQ(table.publics[1].length, c.version == 4 ? 0x200u : 0u) << i;
        TAddressInfo described;
        ASSERT_TRUE(DescribeAddressIn(table, c.address, described)) << i;
        EXPECT_EQ(described.publicName, c.routine) << i;
        // publicAddress is 0 exactly when no routine covers the address, so it doubles as the "not
        // found" mark.
        EXPECT_EQ(described.publicAddress == 0, *c.routine == 0) << i;
        EXPECT_EQ(FindPublicAt(table, c.address).inUse, *c.routine ? 1 : 0) << i;
    }
}

// Values from -127 to 127 take one two's-complement byte (-1 is 0xFF, -127 is 0x81). Anything else
// takes the marker 0x80 followed by four little-endian bytes. That is why -128 cannot use the
// single byte 0x80 and becomes 80 80 FF FF FF.
TEST(DebugBlobWriter, CompactIntegers) {
    const std::pair<int32_t, std::vector<uint8_t>> cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {-127, {0x81}},
        {-128, {0x80, 0x80, 0xFF, 0xFF, 0xFF}},
        {128, {0x80, 0x80, 0x00, 0x00, 0x00}},
        {-1, {0xFF}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<uint8_t> out;
        AppendCompactInt(out, cases[i].first);
        EXPECT_EQ(out, cases[i].second) << i;
        TMiniStream stream;
        stream.Assign(out.data(), static_cast<int32_t>(out.size()));
        int32_t value = 0;
        ASSERT_TRUE(ReadCompactInt(stream, value)) << i;
        EXPECT_EQ(value, cases[i].first) << i;
    }
}

// Versions 3 and 4 carry two identities and flags, which puts the payload at 34. Version 2 carries
// none, so its payload starts at 22. Byte 18 holds the version, and only 2 to 4 are accepted. The
// header also records the payload length, which must fit inside the blob.
TEST(DebugBlobHeader, Rules) {
    const std::vector<uint8_t> stream = HexFixture("blob-stream.hex");
    const std::vector<uint8_t> v3 = BuildDebugBlob(stream, {3, 0x11223344, 0x55667788, 1});
    const std::vector<uint8_t> v2 = BuildDebugBlob(stream, {2, 0, 0, 0});
    const std::vector<uint8_t> v4 = BuildDebugBlob(stream, {4, 0x11223344, 0x55667788, 1});
    TDebugBlobHeader h;
    ASSERT_TRUE(ParseDebugBlobHeader(v4.data(), v4.size(), h));
    EXPECT_EQ(h.version, 4u);
    EXPECT_EQ(h.identity2, 0x55667788u);
    EXPECT_EQ(h.flags, 1u);
    EXPECT_EQ(h.payloadOffset, 34u);
    EXPECT_EQ(BuildDebugBlob(stream, {})[18], kDebugBlobVersion); // the written version
    ASSERT_TRUE(ParseDebugBlobHeader(v3.data(), v3.size(), h));
    EXPECT_EQ(h.version, 3u);
    EXPECT_EQ(h.identity1, 0x11223344u);
    EXPECT_EQ(h.identity2, 0x55667788u);
    EXPECT_EQ(h.flags, 1u);
    EXPECT_EQ(h.payloadOffset, 34u);
    EXPECT_EQ(h.payloadLength, v3.size() - 34);
    ASSERT_TRUE(ParseDebugBlobHeader(v2.data(), v2.size(), h));
    EXPECT_EQ(h.payloadOffset, 22u);
    EXPECT_EQ(h.identity1, 0u);
    EXPECT_EQ(std::string(v3.begin(), v3.begin() + 14), "BrevantaDbgInf");

    // Each rejected blob is a copy of v3 with one byte changed, so exactly one rule is broken at a
    // time.
    auto patched = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = v3;
        b[at] = value;
        return b;
    };
    const std::vector<std::vector<uint8_t>> rejected = {
        patched(0, 'b'),                                   // signature is case-sensitive
        patched(18, 5),                                    // version 5
        patched(18, 1),                                    // version 1
        patched(14, static_cast<uint8_t>(v3[14] + 1)),     // payload longer than the blob
        std::vector<uint8_t>(v2.begin(), v2.begin() + 22), // shorter than 23 bytes
    };
    for (size_t i = 0; i < rejected.size(); ++i)
        EXPECT_FALSE(ParseDebugBlobHeader(rejected[i].data(), rejected[i].size(), h)) << i;
}

// Starting from zero bytes makes any change the scrambler makes visible. Scrambling 64 and 65 zero
// bytes gives different first 64 bytes, so the key depends on the length.
TEST(DebugBlobScramble, KeyedByLengthAndReversible) {
    std::vector<uint8_t> zeros(64, 0);
    std::vector<uint8_t> a = zeros, b(65, 0);
    ScrambleDebugPayload(a.data(), a.size());
    ScrambleDebugPayload(b.data(), b.size());
    EXPECT_NE(a, zeros);
    EXPECT_NE(std::vector<uint8_t>(b.begin(), b.begin() + 64), a); // another length, another key
    DescrambleDebugPayload(a.data(), a.size());
    EXPECT_EQ(a, zeros);
}

// The build-time packer writes blocks that the reader's UnpackBlock takes.
TEST(DebugBlobPack, BestLevelBlocksUnpack) {
    // The text repeats 300 times, so the packed block has to come out under a third of its size.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "TMainForm.GoButtonClick " + std::to_string(i);
    const std::vector<uint8_t> data = test::Bytes(text);
    const std::vector<uint8_t> block = PackDebugBlock(data.data(), data.size());
    ASSERT_GT(block.size(), 12u);
    EXPECT_LT(block.size(), data.size() / 3);
    EXPECT_EQ(UnpackBlock(std::string(block.begin(), block.end())), text);
    std::vector<uint8_t> badCrc = block;
    // Flipping one bit at byte 8 makes UnpackBlock return an empty string instead of wrong text.
    badCrc[8] ^= 1;
    EXPECT_EQ(UnpackBlock(std::string(badCrc.begin(), badCrc.end())), "");
}

TEST(DebugBlobIdentity, ThirtyOneCharacters) {
    // Each value is written as $ followed by 8 upper-case hex digits, and the three are joined by
    // ", ". That gives 3 × 9 + 2 × 2 = 31 characters.
    const std::string text = DebugBlobIdentityText(0x1234, 0xDEADBEEF, 7);
    EXPECT_EQ(text, "$00001234, $DEADBEEF, $00000007");
    EXPECT_EQ(text.size(), 31u);
}

TEST(DebugBlobImport, ScrambledDeflatedBlobReadsLikeItsStream) {
    const std::vector<uint8_t> blob = BuildDebugBlob(HexFixture("blob-stream.hex"), {3, 0, 0, 0});
    test::TFakeHost host;
    TMapFile table;
    table.baseOfCode = kBase;
    // Import descrambles and unpacks the blob, then reads the stream, and gives the same 5 publics
    // and the 0x40 entry offset as reading the stream directly.
    ASSERT_TRUE(ImportPackedDebugInfo(host, table, blob));
    EXPECT_EQ(table.publics.Count(), 5);
    EXPECT_EQ(table.entryPoint, kBase + 0x40);

    std::vector<uint8_t> damaged = blob;
    // The flipped bit sits five bytes from the end, inside the packed data. Import then fails and
    // adds no publics to the table.
    damaged[damaged.size() - 5] ^= 0x20; // inside the deflate data
    TMapFile other;
    EXPECT_FALSE(ImportPackedDebugInfo(host, other, damaged));
    EXPECT_EQ(other.publics.Count(), 0);
}

} // namespace
} // namespace qv::diag
