// PE header parsing and RVA translation on built images in both layouts, and the refusal of
// damaged headers.
#include "crashreport/diagnostics/image/PeImage.h"
#include "tests/diagnostics/image/PeTestImage.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

using test::BuildTestPe;
using test::TestPe;

// Both the file and the mapped image keep the headers at the same offsets in the first 0x400
// bytes, so every field must read the same in all four combinations. The expected values are the
// ones BuildTestPe writes.
TEST(PeImage, HeadersOfBothLayoutsAgree) {
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
        TestPe pe;
        pe.is64 = is64;
        // One named export makes the export data 65 bytes: the 40-byte directory, a 4-byte address
        // entry, a 4-byte name pointer, a 2-byte ordinal, and "test.dll" and "Alpha" with their
        // zeros (9 + 6). The size check below relies on this being larger than the bare directory.
        pe.exports = {{"Alpha", 0x1010, ""}};
        for (bool mapped : {false, true}) {
            SCOPED_TRACE(mapped ? "mapped" : "file");
            const std::vector<uint8_t> bytes = BuildTestPe(pe, mapped);
            SpanReader reader(bytes.data(), bytes.size());
            const std::optional<PeHeaders> h = PeHeadersOf(reader);
            ASSERT_TRUE(h);
            EXPECT_EQ(h->ntHeadersOffset, test::kNtOffset);
            EXPECT_EQ(h->machine, is64 ? 0x8664 : 0x14C);
            EXPECT_EQ(h->sectionCount, 2);
            EXPECT_EQ(h->timeDateStamp, 0x5E0F1234u);
            EXPECT_EQ(h->is64, is64);
            EXPECT_EQ(h->entryPoint, test::kTextRva + 0x10);
            EXPECT_EQ(h->baseOfCode, test::kTextRva);
            // In a 64-bit header the slot at optional offset 24 holds the low half of the image
            // base instead, so there is no data base to report.
            EXPECT_EQ(h->baseOfData, is64 ? 0u : test::kDataRva);
            // The 64-bit base joins the low dword 0x80000000 and the high dword 0x1 written at
            // optional offsets 24 and 28, giving 0x180000000. The 32-bit base is the single dword
            // at offset 28.
            EXPECT_EQ(h->imageBase, is64 ? 0x180000000ull : 0x10000000ull);
            EXPECT_EQ(PeImageSize(*h), test::kTestImageSize);
            EXPECT_EQ(h->sizeOfCode, test::kTextSize);
            EXPECT_EQ(h->subsystem, 2);
            EXPECT_EQ(h->directoryCount, 16u);
            // The data directories of a 64-bit image start 16 bytes later.
            const uint32_t optionalAt = test::kNtOffset + 24;
            // The optional header begins at 0x80 + 4 + 20 = 0x98, so a 32-bit image has its
            // directories at 0x98 + 96 = 0xF8.
            EXPECT_EQ(h->directoryOffset, optionalAt + (is64 ? 112u : 96u));
            // The section table follows the optional header, whose size the file header gives as
            // 0xE0 or 0xF0; for 32-bit that is 0x98 + 0xE0 = 0x178.
            EXPECT_EQ(h->sectionTableOffset, optionalAt + (is64 ? 0xF0u : 0xE0u));
            const PeDirectory exports = PeDataDirectory(reader, *h, kPeDirectoryExport);
            EXPECT_EQ(exports.rva, test::kDataRva);
            EXPECT_GT(exports.size, 40u);
            // The builder fills only the export slot, so the debug slot stays zero.
            EXPECT_EQ(PeDataDirectory(reader, *h, kPeDirectoryDebug).rva, 0u);
            const std::optional<PeSection> text = PeSectionOf(reader, *h, 0);
            ASSERT_TRUE(text);
            EXPECT_STREQ(text->name, ".text");
            EXPECT_EQ(text->characteristics & kPeSectionCode, kPeSectionCode);
            EXPECT_EQ(text->rawPointer, test::kTextRaw);
            // Index 2 equals the section count, so it is out of range.
            EXPECT_FALSE(PeSectionOf(reader, *h, 2));
        }
    }
}

// Each case damages a fresh copy of a valid file-layout image in one way, and the header parse
// must then fail.
TEST(PeImage, DamagedHeadersAreRefused) {
    TestPe pe;
    const std::vector<uint8_t> good = BuildTestPe(pe, false);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Cutting at 0x3E leaves only two of the four bytes of the offset at 0x3C. The value
    // 0xFFFFFFFE plus the 4-byte signature no longer fits in 32 bits. Cutting at kNtOffset + 60
    // keeps just 36 bytes of the optional header after the 24 bytes of signature and file header.
    const Case cases[] = {
        {"no MZ", [](auto& b) { b[1] = 'X'; }},
        {"empty", [](auto& b) { b.clear(); }},
        {"one byte", [](auto& b) { b.resize(1); }},
        {"cut before the offset at 0x3C", [](auto& b) { b.resize(0x3E); }},
        {"offset beyond the data", [](auto& b) { test::Put32(b, 0x3C, 0x7FFFFFF0); }},
        {"offset near 4 GB", [](auto& b) { test::Put32(b, 0x3C, 0xFFFFFFFE); }},
        {"no PE signature", [](auto& b) { b[test::kNtOffset + 1] = 'F'; }},
        {"cut inside the optional header", [](auto& b) { b.resize(test::kNtOffset + 60); }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        // Copying per case keeps one case's damage out of the next.
        std::vector<uint8_t> bytes = good;
        cases[i].damage(bytes);
        SpanReader reader(bytes.data(), bytes.size());
        EXPECT_FALSE(PeHeadersOf(reader));
    }
}

TEST(PeImage, DirectoriesBeyondTheStoredCountDoNotExist) {
    TestPe pe;
    std::vector<uint8_t> bytes = BuildTestPe(pe, false);
    // The reader is made before the edits below. Put32 writes in place without resizing, so the
    // reader's pointer stays valid and sees each change.
    SpanReader reader(bytes.data(), bytes.size());
    // The builder writes NumberOfRvaAndSizes at optional offset 92, just before the first 32-bit
    // directory at offset 96.
    const uint32_t countAt = test::kNtOffset + 24 + 92;
    test::Put32(bytes, countAt, 0); // NumberOfRvaAndSizes = 0
    std::optional<PeHeaders> h = PeHeadersOf(reader);
    ASSERT_TRUE(h);
    EXPECT_EQ(PeDataDirectory(reader, *h, kPeDirectoryExport).rva, 0u);
    // A count above 16 is limited by the size of the optional header.
    test::Put32(bytes, countAt, 1000);
    h = PeHeadersOf(reader);
    ASSERT_TRUE(h);
    EXPECT_EQ(PeDataDirectory(reader, *h, kPeDirectoryExport).rva, test::kDataRva);
    // A 0xE0-byte optional header has room for (0xE0 - 96) / 8 = 16 directories, so index 15
    // exists but was left zero.
    EXPECT_EQ(PeDataDirectory(reader, *h, 15).rva, 0u);
    // Index 16 would sit at 0xF8 + 16 * 8 = 0x178, where the section table starts.
    EXPECT_EQ(PeDataDirectory(reader, *h, 16).size, 0u); // would be the first section header
}

TEST(PeImage, RvaToFileOffset) {
    TestPe pe;
    const std::vector<uint8_t> bytes = BuildTestPe(pe, false);
    SpanReader reader(bytes.data(), bytes.size());
    const std::optional<PeHeaders> h = PeHeadersOf(reader);
    ASSERT_TRUE(h);
    struct Case {
        uint32_t rva, offset;
    };
    // Inside a section the offset is rva - section RVA + raw pointer: 0x11FF - 0x1000 + 0x400 =
    // 0x5FF, and 0x9000 - 0x2000 + 0x600 = 0x7600. 0x1FFF still maps through .text to 0x13FF,
    // although .text holds only 0x200 raw bytes.
    const Case cases[] = {
        {0, 0}, // headers: before every section, unchanged
        {0x3C, 0x3C},    {0xFFF, 0xFFF},   {0x1000, 0x400}, // first byte of .text
        {0x11FF, 0x5FF}, {0x1FFF, 0x13FF}, // still .text: the next section starts at 0x2000
        {0x2000, 0x600},                   // .rdata
        {0x2123, 0x723}, {0x9000, 0x7600}, // past the last section: the last section's mapping
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RvaToFileOffset(reader, *h, cases[i].rva), cases[i].offset);
    }
}

TEST(PeImage, ReadRvaReadsTheSameBytesInBothLayouts) {
    TestPe pe;
    pe.exports = {{"Alpha", 0x1010, ""}};
    const std::vector<uint8_t> file = BuildTestPe(pe, false);
    const std::vector<uint8_t> mapped = BuildTestPe(pe, true);
    SpanReader fileReader(file.data(), file.size());
    SpanReader mappedReader(mapped.data(), mapped.size());
    // Headers are read once from the file image, since they are identical in the mapped one.
    const PeHeaders h = *PeHeadersOf(fileReader);
    // 0x1000 and 0x1005 fall in the .text filler, and 0x2000 and 0x2010 fall in the export
    // directory. The File read translates through the section table, while the Mapped read uses
    // the RVA as the offset.
    for (uint32_t rva : {0x1000u, 0x1005u, 0x2000u, 0x2010u}) {
        SCOPED_TRACE(rva);
        uint8_t a[16], b[16];
        ASSERT_TRUE(ReadRva(fileReader, h, PeLayout::File, rva, a, sizeof a));
        ASSERT_TRUE(ReadRva(mappedReader, h, PeLayout::Mapped, rva, b, sizeof b));
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    }
}

// The result is the text length without its zero, or -1 when the zero does not fit in the capacity
// or cannot be found in readable data.
TEST(PeImage, ReadRvaTextStopsAtTheZeroAndAtTheEnd) {
    // Layout: "xxx" at 0, "abc" and its zero at 3 to 6, 'x' filler up to 32, then "tail" without a
    // zero, "qr", and the final zero at 39.
    std::vector<uint8_t> bytes(40, 'x');
    std::memcpy(bytes.data() + 3, "abc", 4);
    std::memcpy(bytes.data() + 33, "tail", 4); // ends exactly at the last byte
    bytes[37] = 'q';
    bytes[38] = 'r';
    bytes[39] = '\0';
    SpanReader reader(bytes.data(), bytes.size());
    // Default headers suffice here, because in the Mapped layout each position used below is read
    // as a plain offset into the bytes.
    PeHeaders none;
    char text[32];
    struct Case {
        uint32_t at;
        size_t capacity;
        int length;
        const char* expected;
    };
    // Capacity counts the zero: "abc" needs 4 bytes, so capacity 3 fails and capacity 4 succeeds.
    const Case cases[] = {
        {3, sizeof text, 3, "abc"},
        {33, sizeof text, 6, "tailqr"}, // the reader refuses the 16-byte piece past the end
        {6, sizeof text, 0, ""},        // the zero of "abc"
        {3, 3, -1, nullptr},            // no room for the zero
        {3, 4, 3, "abc"},
        {40, sizeof text, -1, nullptr}, // nothing there
        {0, 8, 6, "xxxabc"},
        {0, 6, -1, nullptr}, // "xxxabc" and its zero need 7 bytes
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const int got =
            ReadRvaText(reader, none, PeLayout::Mapped, cases[i].at, text, cases[i].capacity);
        EXPECT_EQ(got, cases[i].length);
        // A failed read leaves the text undefined, so its contents are checked only on success.
        if (cases[i].expected) {
            EXPECT_STREQ(text, cases[i].expected);
        }
    }
    // Text without any zero up to the end of the data.
    std::vector<uint8_t> noZero(20, 'y');
    SpanReader open(noZero.data(), noZero.size());
    // From offset 2 there are 18 'y' bytes and no zero, so the read fails even though 32 bytes of
    // room would hold them.
    EXPECT_EQ(ReadRvaText(open, none, PeLayout::Mapped, 2, text, sizeof text), -1);
}

} // namespace
} // namespace qv
