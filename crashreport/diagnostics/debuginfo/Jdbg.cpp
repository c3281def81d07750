/*
 * Loads a JDBG debug-information file into a TMapFile. After checking size, magic, version and
 * optionally the checksum, three varint sequences are read from offsets in the header: units
 * become segments, symbols become publics, and line entries become lines. Each sequence
 * accumulates deltas from zero and ends at a marker value. Units must come first, because symbol
 * names are shortened against the segment that holds them.
 */
#include "crashreport/diagnostics/debuginfo/Jdbg.h"

#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"

#include <cstring>

namespace qv::diag {

namespace {

// Header: "JDBG", version byte, then (little-endian) the offsets of the units (9), symbols
// (13), line numbers (17) and the name area (21), the checksum (29) and its valid flag (33).
constexpr size_t kMinimumSize = 35;
constexpr uint32_t kEndOfSequence = 0x7FFFFFFF;
constexpr size_t kMaxNameLength = 254;

uint32_t LoadLE32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

uint32_t RotateRight8(uint32_t v) {
    return v >> 8 | v << 24;
}

uint32_t WordSum(std::span<const uint8_t> file) {
    uint32_t sum = 0;
    for (size_t at = 0; at + 4 <= file.size(); at += 4)
        sum += LoadLE32(file, at);
    return sum;
}

// Low 7-bit group first, high bit set while more groups follow; at most five groups.
class TVarIntReader {
public:
    TVarIntReader(std::span<const uint8_t> file, size_t at) : file_(file), at_(at) {}
    bool Next(uint32_t& value) {
        uint32_t result = 0;
        // Five 7-bit groups cover 32 bits, and fifth-group bits above bit 31 are shifted out;
        // needing a sixth group fails the read.
        for (int shift = 0; shift < 35; shift += 7) {
            if (at_ >= file_.size()) return false;
            const uint8_t byte = file_[at_++];
            result |= uint32_t{static_cast<uint8_t>(byte & 0x7F)} << shift;
            if (!(byte & 0x80)) {
                value = result;
                return true;
            }
        }
        return false;
    }

private:
    std::span<const uint8_t> file_;
    size_t at_;
};

char SixBitChar(uint32_t code) {
    // Codes 1–10 give digits, 11–36 upper-case letters, 37–62 lower-case letters and 63 an
    // underscore; for example, 12 gives 'B'.
    if (code <= 10) return static_cast<char>('0' + code - 1);
    if (code <= 36) return static_cast<char>('A' + code - 11);
    if (code <= 62) return static_cast<char>('a' + code - 37);
    return '_';
}

std::string NameAt(std::span<const uint8_t> file, uint32_t nameArea, uint32_t offset) {
    // Name offsets are 1-based within the name area, and 0 means no name.
    if (offset == 0) return {};
    return ReadJdbgName(file, size_t{nameArea} + offset - 1);
}

bool ReadUnits(TMapFile& table, std::span<const uint8_t> file, uint32_t at, uint32_t names) {
    TVarIntReader reader(file, at);
    uint32_t address = 0, name = 0, addressDelta, nameDelta;
    for (;;) {
        if (!reader.Next(addressDelta)) return false;
        if (addressDelta == kEndOfSequence) break;
        if (!reader.Next(nameDelta)) return false;
        address += addressDelta;
        name += nameDelta;
        const std::string unit = NameAt(file, names, name);
        // Each unit is added as a one-byte segment at its start, named by the file-name part of
        // its name.
        AddSegment(table, true, table.baseOfCode + address, 1, std::string(FileNamePart(unit)));
    }
    SortSegments(table);
    MergeSegments(table, TMergeMode::GapClosing);
    const int32_t count = table.segments.Count();
    // The last code segment is stretched to the top of code when that lies beyond its start.
    if (table.topOfCode != 0 && count > 0) {
        TMfSegment& last = table.segments[count - 1];
        if (last.code && table.topOfCode > last.start) last.length = table.topOfCode - last.start;
    }
    return true;
}

bool ReadSymbols(TMapFile& table, std::span<const uint8_t> file, uint32_t at, uint32_t names) {
    TVarIntReader reader(file, at);
    uint32_t address = 0, name = 0, prefix = 0, addressDelta, nameDelta, prefixDelta;
    for (;;) {
        if (!reader.Next(addressDelta)) return false;
        if (addressDelta == kEndOfSequence) break;
        if (!reader.Next(nameDelta) || !reader.Next(prefixDelta)) return false;
        address += addressDelta;
        name += nameDelta;
        prefix += prefixDelta;
        std::string full = NameAt(file, names, name);
        if (prefix != 0) full = NameAt(file, names, prefix) + "." + full;
        const TMfSegment owner = FindSegmentAt(table, true, table.baseOfCode + address);
        // The owning segment's name is removed when the full name starts with it
        // case-insensitively and a dot follows; for example, segment "Main" turns "Main.Run" into
        // "Run".
        if (owner.inUse && !owner.name.empty() && full.size() > owner.name.size() &&
            full[owner.name.size()] == '.' && StartsWithFolded(owner.name, full))
            full.erase(0, owner.name.size() + 1);
        AddPublic(table, true, std::move(full), address);
    }
    SortPublics(table);
    return true;
}

bool ReadLines(TMapFile& table, std::span<const uint8_t> file, uint32_t at) {
    TVarIntReader reader(file, at);
    uint32_t address = 0, line = 0, addressDelta, lineDelta;
    for (;;) {
        if (!reader.Next(addressDelta)) return false;
        // Lines end only at the marker, so running out of bytes first fails the whole read.
        if (addressDelta == kEndOfSequence) return true;
        if (!reader.Next(lineDelta)) return false;
        address += addressDelta;
        line += lineDelta;
        table.lines.Append(TMfLine{static_cast<int32_t>(line), table.baseOfCode + address});
    }
}

} // namespace

uint32_t JdbgChecksum(std::span<const uint8_t> file) {
    if (file.size() < kMinimumSize) return 0;
    const uint32_t stored = LoadLE32(file, 29);
    // Sums the aligned 32-bit words, subtracts the word stored at offset 29 and rotates right by
    // 8. A file too short for a header gives 0.
    return RotateRight8(WordSum(file) - stored);
}

std::string ReadJdbgName(std::span<const uint8_t> file, size_t offset) {
    std::string name;
    if (offset >= file.size()) return name;
    // Form 1 takes the bytes up to a zero or the end, XORing each with 0xAA except 0xAA itself,
    // which is kept.
    if (file[offset] == 1) {
        for (size_t at = offset + 1; at < file.size() && file[at] != 0; ++at) {
            if (name.size() == kMaxNameLength) break;
            name += static_cast<char>(file[at] == 0xAA ? 0xAA : file[at] ^ 0xAA);
        }
        return name;
    }
    // Otherwise six bits make one character, least significant bit first. Form 2 adds a leading
    // '@' and skips the form byte; any other first byte is itself part of the bits.
    size_t bit = offset * 8;
    if (file[offset] == 2) {
        name.push_back('@');
        bit += 8;
    }
    // Stops at a zero code, at 254 characters, or when fewer than six bits remain.
    while (name.size() < kMaxNameLength && bit + 6 <= file.size() * 8) {
        uint32_t code = 0;
        for (int k = 0; k < 6; ++k, ++bit)
            code |= uint32_t{(file[bit / 8] >> (bit % 8)) & 1u} << k;
        if (code == 0) break;
        name += SixBitChar(code);
    }
    return name;
}

bool ReadJdbgData(TMapFile& table, std::span<const uint8_t> file) {
    if (file.size() < kMinimumSize || file.size() % 4 != 0 ||
        std::memcmp(file.data(), "JDBG", 4) != 0 || file[4] != 1)
        return false;
    // The checksum is compared only when the valid flag at offset 33 is set.
    if (file[33] != 0 && JdbgChecksum(file) != LoadLE32(file, 29)) return false;
    const uint32_t names = LoadLE32(file, 21);
    // Lists are cleared before reading and again after a failed read, so the table never keeps
    // part of a file.
    ClearLists(table);
    if (ReadUnits(table, file, LoadLE32(file, 9), names) &&
        ReadSymbols(table, file, LoadLE32(file, 13), names) &&
        ReadLines(table, file, LoadLE32(file, 17)))
        return true;
    ClearLists(table);
    return false;
}

} // namespace qv::diag
