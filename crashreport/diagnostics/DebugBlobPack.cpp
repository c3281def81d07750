// Uses zlib's raw deflate directly (32 KiB window, no zlib or gzip framing).
#include "crashreport/diagnostics/DebugBlobPack.h"

#include <zlib.h>

#include <new>

namespace qv::diag {

namespace {

// Reads four bytes, least significant first, matching StoreLE32.
uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Deflate cannot expand data by more than 1032:1 (258-byte matches in at most a few bits), and
// a 32-bit process cannot hold more than this anyway.
constexpr uint64_t kMaxRatio = 1032;
constexpr uint64_t kMaxUnpacked = 256u << 20;

bool Inflate(const uint8_t* source, size_t sourceSize, uint8_t* target, size_t targetSize) {
    z_stream stream{};
    // Negative window bits select raw deflate, as PackDebugBlock writes it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(sourceSize);
    stream.next_out = target;
    stream.avail_out = static_cast<uInt>(targetSize);
    const int status = inflate(&stream, Z_FINISH);
    // Success needs the stream's end, no input left over and exactly targetSize bytes out, so
    // trailing data or a wrong stated length fails.
    const bool ok =
        status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == targetSize;
    inflateEnd(&stream);
    return ok;
}

} // namespace

uint32_t DebugBlockCrc32(const uint8_t* data, size_t size) {
    // crc32(0, nullptr, 0) yields zlib's initial CRC value.
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size)));
}

std::vector<uint8_t> UnpackDebugBlock(const uint8_t* block, size_t size) {
    // At least the 12-byte header and one byte of deflate data.
    if (size < 13) return {};
    const uint64_t length = LoadLE32(block);
    // The packed length stored at offset 4 is ignored; everything after the header counts as
    // deflate data.
    const uint64_t packed = size - 12;
    // For 100 bytes of deflate data the stated length may be at most 100 * 1032 + 64 = 103264, and
    // never above 256 MiB.
    if (length == 0 || length > packed * kMaxRatio + 64 || length > kMaxUnpacked) return {};
    std::vector<uint8_t> result;
    try {
        result.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (!Inflate(block + 12, static_cast<size_t>(packed), result.data(), result.size())) return {};
    if (DebugBlockCrc32(result.data(), result.size()) != LoadLE32(block + 8)) return {};
    return result;
}

std::vector<uint8_t> PackDebugBlock(const uint8_t* data, size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return {};
    // deflateBound sizes the buffer so one deflate call with Z_FINISH can complete.
    std::vector<uint8_t> block(12 + deflateBound(&stream, static_cast<uLong>(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = block.data() + 12;
    stream.avail_out = static_cast<uInt>(block.size() - 12);
    const int status = deflate(&stream, Z_FINISH);
    const size_t packed = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return {};
    block.resize(12 + packed);
    // The header is filled only after deflation, once the packed size is known.
    StoreLE32(block.data(), static_cast<uint32_t>(size));
    StoreLE32(block.data() + 4, static_cast<uint32_t>(packed));
    StoreLE32(block.data() + 8, DebugBlockCrc32(data, size));
    return block;
}

} // namespace qv::diag
