// Raw deflate compression and inflation (RFC 1951, 32 KiB window, no zlib or gzip framing)
// and the packed-block format of the debug information:
//
//   offset 0   4 bytes  length of the unpacked data, little-endian
//   offset 4   4 bytes  not read by UnpackBlock (PackBlock stores the stream length)
//   offset 8   4 bytes  CRC-32 of the unpacked data, little-endian
//   offset 12  rest     raw deflate stream
//
// All functions keep no state, may run on any thread and report failure by their result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Destination size that always holds the compressed copy of length bytes:
// length * 11 / 10 + 12 (integer arithmetic). 0 when that does not fit a size_t.
size_t CompressCapacity(size_t length);

// Compresses source into dest with zlib's level-2 (fast, greedy) parameters. Returns the number
// of bytes written, 0 on failure (including a destination too small for the whole stream).
size_t CompressBuffer(const void* source, size_t sourceLength, void* dest, size_t destCapacity);

// Inflates source into dest. Returns expectedLength when the whole source was one complete
// stream that gave exactly expectedLength bytes, 0 otherwise.
size_t UncompressBuffer(const void* source, size_t sourceLength, void* dest, size_t expectedLength);

// The raw deflate stream of bytes (capacity rule above), or empty on failure.
std::string CompressText(std::string_view bytes);

// The unpacked bytes of a packed block; empty when the block is shorter than 13 bytes, its
// stream is damaged or does not give the stated length, or the CRC-32 differs. The stated
// length is not trusted beyond what the stream can hold (deflate expands at most 1032:1).
std::string UnpackBlock(std::string_view block);

// A packed block holding bytes (the format UnpackBlock reads); empty on failure or when
// bytes is longer than 4 GiB - 1.
std::string PackBlock(std::string_view bytes);

} // namespace qv
