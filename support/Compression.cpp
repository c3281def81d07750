/*
 * Wraps zlib's raw deflate (no zlib header or checksum) in one-shot buffer calls and in a block
 * format: a 12-byte header of three little-endian 32-bit values (uncompressed length, stream
 * length, Crc32 of the data) followed by the stream. PackBlock and UnpackBlock build on
 * CompressText and UncompressBuffer; each call sets up its own z_stream, and failure shows as 0 or
 * an empty string.
 */
#include "support/Compression.h"

#include "support/Crc32.h"

#include <climits>
#include <new>
#include <zlib.h>

namespace qv {
namespace {

// zlib's level 2: greedy matching (deflate_fast), chains of at most 8 steps (2 once a match of
// 4 is found), nice length 16, no insertion for matches longer than 5; the default memory
// level 8 gives 15 hash bits and 16384 symbols per block.
constexpr int kLevel = 2;
constexpr int kMemLevel = 8;
// Negative window bits select a raw deflate stream with a 32 KiB window.
constexpr int kRawWindowBits = -15;

// Longest output one byte of a deflate stream can stand for: a 258-byte match in 2 bits.
constexpr uint64_t kMaxExpansion = 1032;

uint32_t ReadLE32(std::string_view bytes, size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void AppendLE32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// zlib counts bytes in uInt, so larger lengths are refused rather than cut short.
bool FitsZlib(size_t n) {
    return n <= UINT_MAX;
}

} // namespace

size_t CompressCapacity(size_t length) {
    // Room for the compressed output, e.g. 1000 bytes give 1112; 0 when the result would not fit
    // in size_t.
    const uint64_t capacity = static_cast<uint64_t>(length) * 11 / 10 + 12;
    if (length > UINT64_MAX / 11 || capacity > SIZE_MAX) return 0;
    return static_cast<size_t>(capacity);
}

size_t CompressBuffer(const void* source, size_t sourceLength, void* dest, size_t destCapacity) {
    if ((!source && sourceLength) || !dest || destCapacity == 0) return 0;
    if (!FitsZlib(sourceLength) || !FitsZlib(destCapacity)) return 0;
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return 0;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = static_cast<uInt>(destCapacity);
    const int result = deflate(&stream, Z_FINISH);
    const size_t written = stream.total_out;
    deflateEnd(&stream);
    // Z_STREAM_END comes only when the whole stream fit in dest; anything else, including too
    // little room, returns 0.
    return result == Z_STREAM_END ? written : 0;
}

size_t UncompressBuffer(const void* source, size_t sourceLength, void* dest,
                        size_t expectedLength) {
    if (!source || sourceLength == 0 || !dest || expectedLength == 0) return 0;
    if (!FitsZlib(sourceLength) || !FitsZlib(expectedLength)) return 0;
    z_stream stream{};
    if (inflateInit2(&stream, kRawWindowBits) != Z_OK) return 0;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = static_cast<uInt>(expectedLength);
    const int result = inflate(&stream, Z_FINISH);
    // Succeeds only when the stream ends, all input is used and exactly expectedLength bytes come
    // out, so a short stream or trailing bytes give 0.
    const bool complete =
        result == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == expectedLength;
    inflateEnd(&stream);
    return complete ? expectedLength : 0;
}

std::string CompressText(std::string_view bytes) {
    try {
        std::string packed(CompressCapacity(bytes.size()), '\0');
        // A capacity of 0 means the size overflowed; a failed compression resizes to 0, so empty
        // means failure.
        if (packed.empty()) return {};
        packed.resize(CompressBuffer(bytes.data(), bytes.size(), packed.data(), packed.size()));
        return packed;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string UnpackBlock(std::string_view block) {
    constexpr size_t kHeader = 12;
    // The stream-length field at offset 4 is not read; every byte after the header is taken as the
    // stream.
    if (block.size() <= kHeader) return {};
    const uint32_t length = ReadLE32(block, 0);
    const uint64_t streamLength = block.size() - kHeader;
    // The claimed length is checked against what the stream could expand to before any memory is
    // given: a 100-byte stream may claim at most 103200 bytes.
    if (length == 0 || length > streamLength * kMaxExpansion) return {};
    try {
        std::string result(length, '\0');
        result.resize(
            UncompressBuffer(block.data() + kHeader, streamLength, result.data(), result.size()));
        // A checksum mismatch empties the result.
        if (!result.empty() && Crc32(result) != ReadLE32(block, 8)) result.clear();
        return result;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string PackBlock(std::string_view bytes) {
    // The length must fit its 32-bit header field.
    if (bytes.size() > UINT32_MAX) return {};
    const std::string stream = CompressText(bytes);
    if (stream.empty()) return {};
    try {
        std::string block;
        block.reserve(12 + stream.size());
        AppendLE32(block, static_cast<uint32_t>(bytes.size()));
        AppendLE32(block, static_cast<uint32_t>(stream.size()));
        AppendLE32(block, Crc32(bytes));
        block += stream;
        return block;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace qv
