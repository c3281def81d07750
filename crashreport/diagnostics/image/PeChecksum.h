// The PE image checksum: how a program file records that it is whole, and the test of a file
// against it.
//
// The CheckSum field of the optional header (offset 64 in both IMAGE_OPTIONAL_HEADER32 and
// IMAGE_OPTIONAL_HEADER64, Microsoft's PE/COFF format documentation) holds the image checksum
// as the system's image-help library computes it: the file read as little-endian 16-bit words
// (a last odd byte as a word of its own), the CheckSum field itself counted as zero, summed with
// every carry out of the low 16 bits added back in at once, the final carry folded in again,
// plus the file's length in bytes. A CheckSum of 0 means that none was recorded.
//
// Pure computation over caller-owned bytes: nothing here allocates, throws or reads outside
// [bytes, bytes + size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv {

// File offset of the CheckSum field; nullopt when the bytes are not a PE image whose optional
// header reaches past the field.
std::optional<uint32_t> PeChecksumOffset(const uint8_t* bytes, size_t size);

// The checksum of the bytes with the 4 bytes at checksumOffset counted as zero (an offset at or
// beyond size leaves every byte counted).
uint32_t PeImageChecksum(const uint8_t* bytes, size_t size, size_t checksumOffset);

enum class TFileIntegrity {
    Intact,     // the recorded checksum matches the bytes
    Damaged,    // a checksum is recorded and the bytes do not match it
    NoChecksum, // the CheckSum field is 0: nothing to verify
    NotAnImage, // no PE headers: nothing to verify (the caller decides what that means)
};

TFileIntegrity CheckFileIntegrity(const uint8_t* bytes, size_t size);

// Writes the checksum of the bytes into their CheckSum field. False (bytes unchanged) when they
// are not a PE image.
bool StampPeChecksum(uint8_t* bytes, size_t size);

} // namespace qv
