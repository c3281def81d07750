/*
 * Reads the packed debug-information blob. The header is checked and the payload located, then a
 * copy of the payload is descrambled and unpacked into the packed stream. That stream is read into
 * a TMapFile's segment, public and line lists, followed by an optional entry point. Scrambling and
 * descrambling are exact inverses over a keystream that depends only on the payload length.
 */
#include "crashreport/diagnostics/debuginfo/DebugBlob.h"

#include "support/Compression.h"

#include <cstdio>
#include <cstring>

namespace qv::diag {

namespace {

uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Keystream: xorshift32 seeded from the payload length; every byte is also chained to the
// previous scrambled byte so that equal runs do not show through.
uint32_t SeedFor(size_t size) {
    // Any length maps to a nonzero seed; zero is replaced by 1 because xorshift32 started from a
    // zero state stays at zero.
    const uint32_t seed = static_cast<uint32_t>(size) * 0x9E3779B1u ^ 0xB5AD4ECEu;
    return seed == 0 ? 1 : seed;
}

uint8_t NextKey(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state >> 24);
}

} // namespace

bool ParseDebugBlobHeader(const uint8_t* blob, size_t size, TDebugBlobHeader& header) {
    // Cleared first so that a refused blob leaves no fields from an earlier parse.
    header = TDebugBlobHeader{};
    if (!blob || size < kDebugBlobMinimumSize) return false;
    if (std::memcmp(blob, kDebugBlobSignature, kDebugBlobSignatureLength) != 0) return false;
    // Length and version follow the 14 signature bytes at offsets 14 and 18, and a version-2
    // payload starts right after them at 22.
    header.payloadLength = LoadLE32(blob + 14);
    header.version = LoadLE32(blob + 18);
    if (header.version == 2) {
        header.payloadOffset = 22;
    } else if (header.version == 3 || header.version == 4) {
        // The minimum size covers only the version-2 header, so the 12 extra header bytes of
        // versions 3 and 4 are checked here.
        if (size < 34) return false;
        header.identity1 = LoadLE32(blob + 22);
        header.identity2 = LoadLE32(blob + 26);
        header.flags = LoadLE32(blob + 30);
        header.payloadOffset = 34;
    } else {
        return false;
    }
    // Size is at least the offset here, so the subtraction cannot wrap; for example, a 40-byte
    // version-3 blob allows a payload length of at most 6.
    return header.payloadLength <= size - header.payloadOffset;
}

void ScrambleDebugPayload(uint8_t* data, size_t size) {
    uint32_t state = SeedFor(size);
    // The chain starts from the low byte of the length, so the first byte is chained as well.
    uint8_t previous = static_cast<uint8_t>(size);
    for (size_t i = 0; i < size; ++i) {
        // Byte i becomes (plain XOR key) plus the previous scrambled byte, modulo 256.
        data[i] = static_cast<uint8_t>((data[i] ^ NextKey(state)) + previous);
        previous = data[i];
    }
}

void DescrambleDebugPayload(uint8_t* data, size_t size) {
    uint32_t state = SeedFor(size);
    uint8_t previous = static_cast<uint8_t>(size);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t scrambled = data[i];
        // The steps run in reverse order: subtract the previous scrambled byte, then XOR the same
        // key. Previous must keep the byte as read, not the result.
        data[i] = static_cast<uint8_t>(static_cast<uint8_t>(scrambled - previous) ^ NextKey(state));
        previous = scrambled;
    }
}

std::string DecodeDebugBlobPayload(const uint8_t* blob, const TDebugBlobHeader& header) {
    // The payload is copied so that descrambling leaves the caller's blob untouched; the header
    // must come from parsing this same blob so that the range fits.
    std::string payload(reinterpret_cast<const char*>(blob) + header.payloadOffset,
                        header.payloadLength);
    DescrambleDebugPayload(reinterpret_cast<uint8_t*>(payload.data()), payload.size());
    return UnpackBlock(payload);
}

std::string DebugBlobIdentityText(uint32_t blobLength, uint32_t identity1, uint32_t identity2) {
    char text[40];
    std::snprintf(text, sizeof text, "$%08X, $%08X, $%08X", blobLength, identity1, identity2);
    return text;
}

namespace {

// The smallest encoding of one entry of each list, to refuse counts the stream cannot hold.
constexpr int32_t kMinSegmentBytes = 9;
constexpr int32_t kMinPublicBytes = 1;
constexpr int32_t kMinLineBytes = 2;

bool ReadCount(TMiniStream& stream, int32_t minBytesEach, int32_t& count) {
    uint32_t value;
    if (!ReadUInt32(stream, value)) return false;
    // Refuses a count whose smallest encoding exceeds the bytes left. For example, 10 segments
    // need at least 90 bytes, so a corrupt count cannot size a huge list.
    if (value > static_cast<uint32_t>(stream.Remaining() / minBytesEach)) return false;
    count = static_cast<int32_t>(value);
    return true;
}

bool ReadSegments(TMapFile& table, TMiniStream& stream, bool minimal) {
    int32_t count;
    if (!ReadCount(stream, kMinSegmentBytes, count)) return false;
    table.segments.SetExact(count);
    std::string name;
    for (int32_t i = 0; i < count; ++i) {
        TMfSegment& segment = table.segments[i];
        uint32_t start, length;
        if (!ReadUInt32(stream, start) || !ReadUInt32(stream, length)) return false;
        if (minimal) {
            if (!ReadByte(stream, segment.lineInfo)) return false;
            // Minimal streams store no names, so each name is built from its position.
            name = "segment%" + std::to_string(i);
        } else if (!ReadShortString(stream, name)) {
            return false;
        }
        segment.inUse = 1;
        segment.code = 1;
        // Stored starts are relative, so the table's base of code must be set before reading.
        segment.start = start + table.baseOfCode;
        segment.length = length;
        segment.name = name;
    }
    SortSegments(table);
    return true;
}

bool ReadPublics(TMapFile& table, TMiniStream& stream, bool minimal, bool withLengths) {
    int32_t count;
    // With lengths, each entry takes at least one more byte, which halves the count bound.
    if (!ReadCount(stream, withLengths ? kMinPublicBytes + 1 : kMinPublicBytes, count))
        return false;
    table.publics.ReserveExact(count);
    std::string name;
    uint32_t address = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (minimal) {
            name = "public%" + std::to_string(i);
        } else if (!ReadShortString(stream, name)) {
            return false;
        }
        // Only the first address is absolute. Later ones are compact deltas added with unsigned
        // wraparound, which matches the writer's unsigned subtraction.
        if (i == 0) {
            if (!ReadUInt32(stream, address)) return false;
        } else {
            int32_t delta;
            if (!ReadCompactInt(stream, delta)) return false;
            address += static_cast<uint32_t>(delta);
        }
        int32_t length = 0;
        // The length is read before AddPublic decides, so a refused public still consumes its
        // bytes and the next entry stays aligned.
        if (withLengths && !ReadCompactInt(stream, length)) return false;
        // A negative length is no end anyone wrote: the routine's end stays unknown.
        if (AddPublic(table, true, name, address) && length > 0)
            table.publics[table.publics.Count() - 1].length = static_cast<uint32_t>(length);
    }
    return true;
}

bool ReadLines(TMapFile& table, TMiniStream& stream) {
    int32_t count;
    if (!ReadCount(stream, kMinLineBytes, count)) return false;
    // An empty list has no first line and address in the stream, so nothing more is read.
    if (count == 0) return true;
    table.lines.SetExact(count);
    uint32_t line, address;
    if (!ReadUInt32(stream, line) || !ReadUInt32(stream, address)) return false;
    // Entry i is stored before a delta pair is read, so n entries consume only n−1 pairs and no
    // delta follows the last entry.
    for (int32_t i = 0;;) {
        table.lines[i].line = static_cast<int32_t>(line);
        table.lines[i].address = address + table.baseOfCode;
        if (++i == count) break;
        int32_t lineDelta, addressDelta;
        if (!ReadCompactInt(stream, lineDelta) || !ReadCompactInt(stream, addressDelta))
            return false;
        line += static_cast<uint32_t>(lineDelta);
        address += static_cast<uint32_t>(addressDelta);
    }
    return true;
}

} // namespace

bool ReadPackedStream(TMapFile& table, TMiniStream& stream, bool minimal, uint32_t version) {
    const bool withLengths = version >= kDebugBlobRoutineEndsVersion;
    if (!ReadSegments(table, stream, minimal) ||
        !ReadPublics(table, stream, minimal, withLengths) ||
        !ReadLines(table, stream))
        return false;
    uint32_t entry;
    // The entry point counts only when exactly four bytes remain; any other leftover is ignored
    // and the read still succeeds.
    if (stream.Remaining() == 4 && ReadUInt32(stream, entry))
        table.entryPoint = entry + table.baseOfCode;
    return true;
}

} // namespace qv::diag
