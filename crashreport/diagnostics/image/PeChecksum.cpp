/*
 * Finds the PE CheckSum field through the parsed headers and computes the folded 16-bit word sum
 * with that field counted as zero. It then either compares the sum with the stored value or writes
 * it back. CheckFileIntegrity and StampPeChecksum both call PeChecksumOffset first and pass its
 * offset on to PeImageChecksum, so the field that is skipped in the sum is the same one that is
 * read or written.
 */
#include "crashreport/diagnostics/image/PeChecksum.h"

#include "crashreport/diagnostics/image/PeImage.h"

namespace qv {

namespace {

constexpr uint32_t kChecksumInOptionalHeader = 64;
constexpr uint32_t kFileHeaderSize = 20;

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint8_t ByteAt(const uint8_t* bytes, size_t size, size_t at, size_t skipFrom) {
    // Bytes past the end and the four bytes of the CheckSum field read as zero. at >= skipFrom is
    // tested first, so the unsigned at - skipFrom cannot wrap.
    if (at >= size || (at >= skipFrom && at - skipFrom < 4)) return 0;
    return bytes[at];
}

} // namespace

std::optional<uint32_t> PeChecksumOffset(const uint8_t* bytes, size_t size) {
    if (!bytes) return std::nullopt;
    SpanReader reader(bytes, size);
    const std::optional<PeHeaders> headers = PeHeadersOf(reader);
    if (!headers) return std::nullopt;
    // The field lies past the 4-byte signature and the 20-byte file header, 64 bytes into the
    // optional header. For example, e_lfanew 0x80 gives 0x80 + 4 + 20 + 64 = 0xD8. The sum is done
    // in 64 bits so a huge e_lfanew cannot wrap.
    const uint64_t at =
        uint64_t{headers->ntHeadersOffset} + 4 + kFileHeaderSize + kChecksumInOptionalHeader;
    // Rejects an optional header shorter than 68 bytes, which cannot hold the field, and a field
    // that would end past the bytes.
    if (headers->optionalHeaderSize < kChecksumInOptionalHeader + 4 || at + 4 > size)
        return std::nullopt;
    return static_cast<uint32_t>(at);
}

uint32_t PeImageChecksum(const uint8_t* bytes, size_t size, size_t checksumOffset) {
    uint32_t sum = 0;
    size_t at = 0;
    // Whole words away from the field: the plain loop (the field is one place in the headers).
    const size_t fieldWordStart = checksumOffset & ~size_t{1};
    for (; at + 1 < size; at += 2) {
        uint32_t word;
        // Only words within 6 bytes of the field's even start go through ByteAt, which covers an
        // odd offset whose 4 bytes span three words. For example, offset 0xD9 gives fieldWordStart
        // 0xD8, so the words at 0xD4 through 0xDC take this path.
        if (at + 6 > fieldWordStart && at < fieldWordStart + 6)
            word = ByteAt(bytes, size, at, checksumOffset) |
                   uint32_t{ByteAt(bytes, size, at + 1, checksumOffset)} << 8;
        else
            word = bytes[at] | uint32_t{bytes[at + 1]} << 8;
        sum += word;
        // Folds the carry back after every word, so sum stays at or below 0x1FFFF and the 32-bit
        // value never overflows.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // An odd length leaves one byte, which is added as a word whose high byte is zero.
    if (at < size) {
        sum += ByteAt(bytes, size, at, checksumOffset);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // A last fold absorbs a sum left at 0x10000, turning it into 1.
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The length is added without folding. For example, a word sum of 0x1234 over 0x600 bytes
    // gives 0x1834.
    return sum + static_cast<uint32_t>(size);
}

TFileIntegrity CheckFileIntegrity(const uint8_t* bytes, size_t size) {
    const std::optional<uint32_t> offset = PeChecksumOffset(bytes, size);
    if (!offset) return TFileIntegrity::NotAnImage;
    // PeChecksumOffset has already checked that these four bytes lie within size.
    const uint32_t recorded = ReadLe32(bytes + *offset);
    if (recorded == 0) return TFileIntegrity::NoChecksum;
    return PeImageChecksum(bytes, size, *offset) == recorded ? TFileIntegrity::Intact
                                                             : TFileIntegrity::Damaged;
}

bool StampPeChecksum(uint8_t* bytes, size_t size) {
    const std::optional<uint32_t> offset = PeChecksumOffset(bytes, size);
    if (!offset) return false;
    const uint32_t checksum = PeImageChecksum(bytes, size, *offset);
    // The field is stored low byte first. Because the sum counted the old field as zero, stamping
    // twice writes the same value.
    for (uint32_t i = 0; i < 4; ++i)
        bytes[*offset + i] = static_cast<uint8_t>(checksum >> (8 * i));
    return true;
}

} // namespace qv
