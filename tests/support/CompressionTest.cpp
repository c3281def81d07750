// Raw deflate, packed blocks and CRC-32, checked against zlib's own inflate and crc32.
#include "support/Compression.h"
#include "support/Crc32.h"
#include "tests/support/Artefacts.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace qv {
namespace {

// zlib's raw inflate, independent of UncompressBuffer: everything the stream gives.
std::string Inflate(const std::string& stream, size_t limit) {
    // A window of -15 makes inflate read a raw deflate stream with no zlib header or Adler-32
    // trailer, the same format the compressor under test writes.
    z_stream z{};
    EXPECT_EQ(Z_OK, inflateInit2(&z, -15));
    // The output holds at most limit bytes. Callers pass one byte more than the source, so a
    // stream that inflates to too much data runs out of room instead of matching.
    std::string out(limit, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A single call with Z_FINISH returns Z_STREAM_END only if the whole stream ended within the
    // output space. A cut-off stream or a full buffer gives another code, and the result is then
    // "<damaged>".
    const int result = inflate(&z, Z_FINISH);
    // Only total_out bytes were written, so the trailing zero bytes of the buffer must not count
    // in the comparison.
    out.resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END ? out : "<damaged>";
}

std::vector<std::string> Samples() {
    std::string report;
    // The samples cover one byte, three bytes, 2000 repetitive report lines that compress well,
    // noise that compresses poorly, 1 MiB of zeros, and noise followed by the report lines.
    for (int i = 0; i < 2000; ++i)
        report += "00401A3C +12 Quorvane.exe fMain.pas line " + std::to_string(i) + "\r\n";
    return {std::string(1, 'x'),
            "abc",
            report,
            test::NoiseBytes(100000, 7),
            std::string(1 << 20, '\0'),
            test::NoiseBytes(70000, 3) + report};
}

TEST(Crc32, KnownValuesAndRunningRegister) {
    EXPECT_EQ(0x352441C2u, Crc32("abc"));
    // The empty string gives 0 because the initial and final complements cancel.
    EXPECT_EQ(0xCBF43926u, Crc32("123456789"));
    EXPECT_EQ(0u, Crc32(""));
    // Crc32Update works on the running register: it starts at 0xFFFFFFFF, takes the data in pieces
    // and is complemented at the end, which must equal Crc32 of the whole input.
    const uint32_t partial = Crc32Update(0xFFFFFFFFu, "a", 1);
    EXPECT_EQ(0x352441C2u, ~Crc32Update(partial, "bc", 2));
    for (const std::string& s : Samples()) {
        SCOPED_TRACE(s.size());
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())),
                  Crc32(s));
    }
}

TEST(Compression, RawStreamsInflateWithZlibAndFitTheCapacityRule) {
    const auto samples = Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& source = samples[i];
        // The capacity rule is size * 11 / 10 + 12 in integer arithmetic. For example, 100000
        // bytes give 110012 and "abc" gives 33 / 10 + 12 = 15.
        EXPECT_EQ(source.size() * 11 / 10 + 12, CompressCapacity(source.size()));
        std::string packed(CompressCapacity(source.size()), '\0');
        const size_t n = CompressBuffer(source.data(), source.size(), packed.data(), packed.size());
        ASSERT_GT(n, 0u);
        packed.resize(n);
        // Inflating with a limit one byte above the source size proves that the stream ends
        // exactly at the source's length.
        EXPECT_EQ(source, Inflate(packed, source.size() + 1));
        std::string back(source.size(), '\0');
        EXPECT_EQ(source.size(), UncompressBuffer(packed.data(), n, back.data(), back.size()));
        EXPECT_EQ(source, back);
        // CompressText must produce byte for byte the same stream as CompressBuffer.
        EXPECT_EQ(packed, CompressText(source));
        const std::string name = "deflate-" + std::to_string(i);
        test::WriteBytes(test::ArtefactPath("portable", name + ".raw"), packed);
        test::WriteBytes(test::ArtefactPath("portable", name + ".src"), source);
        // Each sample leaves a deflate line in the manifest, so the checker inflates the .raw file
        // with Python zlib and compares it with the .src file.
        test::AddCheck("portable", {"deflate", name + ".raw", name + ".src"});
    }
}

TEST(Compression, TooSmallDestinationGivesZero) {
    const std::string source = test::NoiseBytes(5000, 11);
    std::string packed(CompressCapacity(source.size()), '\0');
    const size_t n = CompressBuffer(source.data(), source.size(), packed.data(), packed.size());
    ASSERT_GT(n, 0u);
    // A destination one byte smaller than the stream gives 0, not a truncated stream. A
    // zero-length destination does the same.
    EXPECT_EQ(0u, CompressBuffer(source.data(), source.size(), packed.data(), n - 1));
    EXPECT_EQ(0u, CompressBuffer(source.data(), source.size(), packed.data(), 0));
}

TEST(Compression, UncompressWantsTheWholeStreamAndTheExactLength) {
    const std::string source = "the quick brown fox jumps over the lazy dog, twice: " +
                               std::string("the quick brown fox jumps over the lazy dog");
    const std::string packed = CompressText(source);
    ASSERT_FALSE(packed.empty());
    // The buffer has ten spare bytes, so only the expected length passed in decides each case, not
    // the buffer's size.
    std::string out(source.size() + 10, '\0');
    const struct {
        std::string stream;
        size_t expected;
        size_t result;
    } cases[] = {
        {packed, source.size(), source.size()},
        {packed, source.size() - 1, 0},
        {packed, source.size() + 1, 0},
        {packed + "x", source.size(), 0},
        {packed.substr(0, packed.size() - 1), source.size(), 0},
        {test::NoiseBytes(64, 5), source.size(), 0},
        {"", source.size(), 0},
        {packed, 0, 0},
    };
    // Only the whole stream with the exact length returns the size. A length off by one, a
    // trailing byte, a cut stream, noise, an empty stream or an expected length of 0 each return
    // 0.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].result, UncompressBuffer(cases[i].stream.data(), cases[i].stream.size(),
                                                    out.data(), cases[i].expected));
    }
}

// A packed block assembled field by field around zlib's own raw deflate output.
std::string HandMadeBlock(const std::string& data, uint32_t length, uint32_t crc) {
    z_stream z{};
    // zlib's deflate, at level 9 with raw window -15 and memLevel 9, builds the payload
    // independently of CompressBuffer.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string stream(data.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = static_cast<uInt>(stream.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    stream.resize(z.total_out);
    deflateEnd(&z);
    std::string block;
    // The header is three little-endian 32-bit fields: length, middle, CRC. The middle field is
    // filled with 0xDEADBEEF, and the first case shows that UnpackBlock still unpacks it.
    for (uint32_t v : {length, 0xDEADBEEFu, crc})
        for (int i = 0; i < 4; ++i)
            block += static_cast<char>(v >> (8 * i));
    return block + stream;
}

TEST(PackedBlock, UnpacksOnlyIntactBlocks) {
    const std::string data = "TMapFile: units, routines, lines\r\n" + test::NoiseBytes(3000, 9);
    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t crc = Crc32(data);
    // A wrong CRC, a length off by one, 0 or 0xFFFFFFFF, a block cut to its 12-byte header or to
    // 200 bytes, or an empty input must each give an empty string.
    const struct {
        std::string block;
        std::string result;
    } cases[] = {
        {HandMadeBlock(data, size, crc), data},
        {PackBlock(data), data},
        {HandMadeBlock(data, size, crc ^ 1), ""},
        {HandMadeBlock(data, size + 1, crc), ""},
        {HandMadeBlock(data, size - 1, crc), ""},
        {HandMadeBlock(data, 0, crc), ""},
        {HandMadeBlock(data, 0xFFFFFFFF, crc), ""},
        {HandMadeBlock(data, size, crc).substr(0, 12), ""},
        {HandMadeBlock(data, size, crc).substr(0, 200), ""},
        {"", ""},
        {HandMadeBlock("a", 1, Crc32("a")), "a"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].result, UnpackBlock(cases[i].block));
    }
}

TEST(PackedBlock, PackBlockHeaderFields) {
    const std::string data(100000, 'q');
    const std::string block = PackBlock(data);
    ASSERT_GT(block.size(), 12u);
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(block[at + i]);
        return v;
    };
    EXPECT_EQ(100000u, le32(0));
    // PackBlock stores the length of the deflate stream in the middle field, that is, the block
    // size minus the 12-byte header.
    EXPECT_EQ(block.size() - 12, le32(4));
    EXPECT_EQ(Crc32(data), le32(8));
    // The payload after the header is a plain raw deflate stream.
    EXPECT_EQ(data, Inflate(block.substr(12), data.size() + 1));
}

} // namespace
} // namespace qv
