// The online test's ICMP echo (RFC 792): the 32-byte request and the check of what a raw
// socket returns, which is the whole IP datagram (RFC 791 header first). The request carries
// the process's identifier and a sequence number, so the replies of other programs, and our
// own request looped back on the local host, are not taken for the answer.
// Pure functions; they cannot fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv {

inline constexpr size_t kEchoSize = 32;

// Type 8, code 0, the Internet checksum (RFC 1071), identifier and sequence (big-endian), and
// six 32-bit words 0xDEADBEEF as payload.
std::array<uint8_t, kEchoSize> BuildEchoRequest(uint16_t identifier, uint16_t sequence);

// Whether a received datagram is the echo reply to the request of identifier and sequence:
// after the IP header (its length from the low nibble of the first byte, in 32-bit words) at
// least 32 bytes remain, the type is 0 and identifier and sequence match.
bool IsEchoReply(const uint8_t* datagram, size_t size, uint16_t identifier, uint16_t sequence);

// The Internet checksum of size bytes: the one's complement of the one's-complement sum of the
// 16-bit big-endian words (an odd last byte padded with zero).
uint16_t InternetChecksum(const uint8_t* data, size_t size);

} // namespace qv
