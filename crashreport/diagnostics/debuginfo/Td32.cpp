// Layout read here (little-endian; "word k" of a symbol record is the 32-bit value at byte 4k
// counted from the record's length field):
//   data:        "FB09" | "FB0A", offset of the first subsection directory (from the data start)
//   directory:   header size (2), entry size (2), entry count (4), offset of the next
//                directory (4, 0 = none), flags (4); entries: type (2), module (2), offset (4),
//                size (4)
//   0x130 names: count (4), then per name a length byte, the text and a zero byte; index 1..n
//   0x120 module: overlay (2), library (2), segment count (2), style (2), name index (4),
//                time (4), reserved (12), then per segment: number (2), flags (2, bit 0 = code),
//                offset (4), size (4)
//   0x127 source module: file count (2), range count (2), file offsets (4 each), ranges (8
//                each), segment numbers (2 each); per file: block count (2), padding (2),
//                block offsets (4 each), ranges (8 each), name index (4); per block: segment
//                (2), pair count (2), offsets (4 each), line numbers (2 each)
//   0x129 global symbols: 16-byte header (the symbol bytes' size at 4), then records
//   0x125 aligned symbols: 4-byte signature, then records: length (2, excluding itself), type
#include "crashreport/diagnostics/debuginfo/Td32.h"

#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qv::diag {

namespace {

constexpr uint16_t kNames = 0x130;
constexpr uint16_t kModule = 0x120;
constexpr uint16_t kSourceModule = 0x127;
constexpr uint16_t kGlobalSymbols = 0x129;
constexpr uint16_t kAlignedSymbols = 0x125;
constexpr int kMaxDirectories = 256;
constexpr size_t kMaxSubsections = 4096;

// Bounds-checked little-endian reads over one byte range; a read outside gives false.
class TBytes {
public:
    explicit TBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t Size() const { return bytes_.size(); }
    bool U16(size_t at, uint32_t& v) const {
        if (at > bytes_.size() || bytes_.size() - at < 2) return false;
        v = uint32_t{bytes_[at]} | uint32_t{bytes_[at + 1]} << 8;
        return true;
    }
    bool U32(size_t at, uint32_t& v) const {
        if (at > bytes_.size() || bytes_.size() - at < 4) return false;
        v = uint32_t{bytes_[at]} | uint32_t{bytes_[at + 1]} << 8 | uint32_t{bytes_[at + 2]} << 16 |
            uint32_t{bytes_[at + 3]} << 24;
        return true;
    }
    TBytes Sub(size_t at, size_t size) const {
        if (at > bytes_.size()) return TBytes({});
        return TBytes(bytes_.subspan(at, std::min(size, bytes_.size() - at)));
    }
    std::span<const uint8_t> Span() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

struct TSubsection {
    uint32_t type;
    TBytes bytes;
};

bool ReadDirectories(const TBytes& data, std::vector<TSubsection>& subsections) {
    uint32_t at;
    if (!data.U32(4, at)) return false;
    for (int directories = 0; at != 0; ++directories) {
        uint32_t headerSize, entrySize, count, next;
        if (directories == kMaxDirectories || !data.U16(at, headerSize) ||
            !data.U16(at + 2, entrySize) || !data.U32(at + 4, count) || !data.U32(at + 8, next) ||
            entrySize < 12)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = size_t{at} + headerSize + size_t{i} * entrySize;
            uint32_t type, offset, size;
            if (!data.U16(entry, type) || !data.U32(entry + 4, offset) ||
                !data.U32(entry + 8, size) || subsections.size() == kMaxSubsections)
                return false;
            subsections.push_back({type, data.Sub(offset, size)});
        }
        at = next;
    }
    return true;
}

class TTd32Reader {
public:
    explicit TTd32Reader(TMapFile& table) : table_(table) {}

    bool Read(const TBytes& data) {
        std::vector<TSubsection> subsections;
        if (!ReadDirectories(data, subsections)) return false;
        // Subsections, blocks and records may point at the same bytes any number of times; a
        // well-formed file touches each of its bytes about once, so more work than a few
        // passes over the data means a damaged or hostile file.
        budget_ = data.Size() * 4 + 4096;
        for (const auto& s : subsections)
            if (s.type == kNames) Names(s.bytes);
        for (const auto& s : subsections)
            if (s.type == kModule) Module(s.bytes);
        for (const auto& s : subsections)
            if (s.type == kSourceModule) SourceModule(s.bytes);
        SortSegments(table_);
        MergeSegments(table_, TMergeMode::Overlap);
        bool global = false;
        for (const auto& s : subsections) {
            if (s.type != kGlobalSymbols) continue;
            global = true;
            uint32_t size;
            if (s.bytes.U32(4, size)) Symbols(s.bytes.Sub(16, size));
        }
        if (!global) {
            for (const auto& s : subsections)
                if (s.type == kAlignedSymbols) Symbols(s.bytes.Sub(4, s.bytes.Size()));
        }
        SortPublics(table_);
        MergeSegments(table_, TMergeMode::GapClosing);
        return budget_ > 0;
    }

private:
    // Counts one unit of work; false once the budget is spent.
    bool Spend(size_t units = 1) {
        if (budget_ < units) {
            budget_ = 0;
            return false;
        }
        budget_ -= units;
        return true;
    }

    std::string Name(uint32_t index) const {
        return index >= 1 && index <= names_.size() ? names_[index - 1] : std::string();
    }

    void Names(const TBytes& bytes) {
        uint32_t count;
        if (!bytes.U32(0, count)) return;
        size_t at = 4;
        const auto span = bytes.Span();
        for (uint32_t i = 0; i < count && at < span.size(); ++i) {
            const size_t length = span[at];
            if (!Spend(length + 2)) return;
            if (span.size() - at - 1 < length) return;
            names_.emplace_back(reinterpret_cast<const char*>(span.data() + at + 1), length);
            at += length + 2;
        }
    }

    void Module(const TBytes& bytes) {
        uint32_t count, nameIndex;
        if (!bytes.U16(4, count) || !bytes.U32(8, nameIndex)) return;
        const std::string name(FileNamePart(Name(nameIndex)));
        bool dataSeen = false;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = 28 + size_t{i} * 12;
            uint32_t flags, offset, size;
            if (!Spend(12)) return;
            if (!bytes.U16(at + 2, flags) || !bytes.U32(at + 4, offset) || !bytes.U32(at + 8, size))
                return;
            const bool code = flags & 1;
            if (!code) {
                if (dataSeen) continue;
                dataSeen = true;
            }
            AddSegment(table_, code, (code ? table_.baseOfCode : table_.baseOfData) + offset, size,
                       name);
        }
    }

    void SourceModule(const TBytes& bytes) {
        uint32_t fileCount;
        if (!bytes.U16(0, fileCount)) return;
        for (uint32_t i = 0; i < fileCount; ++i) {
            uint32_t fileOffset;
            if (!Spend(4) || !bytes.U32(4 + size_t{i} * 4, fileOffset)) return;
            SourceFile(bytes, fileOffset);
        }
    }

    // One source file: its line blocks of the code segment, and a segment spanning them.
    void SourceFile(const TBytes& bytes, uint32_t at) {
        uint32_t blockCount, nameIndex;
        if (!bytes.U16(at, blockCount) || !bytes.U32(at + 4 + size_t{blockCount} * 12, nameIndex))
            return;
        uint32_t low = UINT32_MAX, high = 0;
        for (uint32_t j = 0; j < blockCount; ++j) {
            uint32_t blockOffset, segment, pairs;
            if (!Spend(4) || !bytes.U32(at + 4 + size_t{j} * 4, blockOffset) ||
                !bytes.U16(blockOffset, segment) || !bytes.U16(blockOffset + 2, pairs))
                return;
            if (segment != 1) continue;
            for (uint32_t k = 0; k < pairs; ++k) {
                uint32_t offset, line;
                if (!Spend(6) || !bytes.U32(blockOffset + 4 + size_t{k} * 4, offset) ||
                    !bytes.U16(blockOffset + 4 + size_t{pairs} * 4 + size_t{k} * 2, line))
                    return;
                table_.lines.Append(
                    TMfLine{static_cast<int32_t>(line), table_.baseOfCode + offset});
                if (offset < low) low = offset;
                if (offset > high) high = offset;
            }
        }
        if (low > high) return;
        AddSourceSegment(table_.baseOfCode + low, high - low + 1,
                         std::string(FileNamePart(Name(nameIndex))));
    }

    void AddSourceSegment(TAddress start, uint32_t length, std::string name) {
        auto& segments = table_.segments;
        if (segments.Count() > 0) {
            TMfSegment& previous = segments[segments.Count() - 1];
            const uint64_t previousEnd = uint64_t{previous.start} + previous.length;
            if (previous.code && SameTextFolded(previous.name, name) && start >= previous.start &&
                start <= previousEnd + 2) {
                const uint64_t end = std::max<uint64_t>(previousEnd, uint64_t{start} + length);
                previous.length = static_cast<uint32_t>(end - previous.start);
                return;
            }
        }
        AddSegment(table_, true, start, length, std::move(name));
    }

    void Symbols(const TBytes& bytes) {
        size_t at = 0;
        uint32_t length, type;
        while (bytes.U16(at, length) && bytes.U16(at + 2, type)) {
            const size_t size = size_t{length} + 2;
            if (size < 4 || bytes.Size() - at < size || !Spend(size)) return;
            Symbol(bytes.Sub(at, size), type, size);
            at += size;
        }
    }

    void Symbol(const TBytes& record, uint32_t type, size_t size) {
        int offsetWord = -1, nameWord = -1;
        bool code = true;
        if ((type == 0x0204 || type == 0x0205) && size >= 44) {
            offsetWord = 7, nameWord = 10;
        } else if (type == 0x0020 && size > 25) {
            offsetWord = 5, nameWord = 3;
        } else if ((type == 0x0201 || type == 0x0202) && size >= 20) {
            offsetWord = 1, nameWord = 4, code = false;
        } else if (type == 0x0021 && size > 23) {
            offsetWord = 5, nameWord = 3, code = false;
        } else {
            return;
        }
        uint32_t offset, nameIndex;
        if (!record.U32(4 * size_t(offsetWord), offset) ||
            !record.U32(4 * size_t(nameWord), nameIndex))
            return;
        AddPublic(table_, code, Name(nameIndex), offset);
    }

    TMapFile& table_;
    std::vector<std::string> names_;
    size_t budget_ = 0;
};

} // namespace

bool ReadTd32Data(TMapFile& table, std::span<const uint8_t> data) {
    if (data.size() < 8 ||
        (std::memcmp(data.data(), "FB09", 4) != 0 && std::memcmp(data.data(), "FB0A", 4) != 0))
        return false;
    ClearLists(table);
    TTd32Reader reader(table);
    if (reader.Read(TBytes(data))) return true;
    ClearLists(table);
    return false;
}

bool FindTd32InFile(std::span<const uint8_t> file, std::span<const uint8_t>& data) {
    const TBytes bytes(file);
    uint32_t mz = 0, peOffset, signature;
    if (!bytes.U16(0, mz) || mz != 0x5A4D || !bytes.U32(0x3C, peOffset) ||
        !bytes.U32(peOffset, signature) || signature != 0x00004550) {
        data = file;
        return true;
    }
    uint32_t sectionCount, optionalSize, magic, debugRva;
    const size_t fileHeader = size_t{peOffset} + 4;
    const size_t optional = fileHeader + 20;
    if (!bytes.U16(fileHeader + 2, sectionCount) || !bytes.U16(fileHeader + 16, optionalSize) ||
        !bytes.U16(optional, magic) || sectionCount == 0)
        return false;
    const size_t directories = optional + (magic == 0x20B ? 112 : 96);
    if (!bytes.U32(directories + 6 * 8, debugRva) || debugRva == 0) return false;
    const size_t last = optional + optionalSize + (size_t{sectionCount} - 1) * 40;
    uint32_t lastRva, lastRaw, dataSize, dataPointer;
    if (!bytes.U32(last + 12, lastRva) || !bytes.U32(last + 20, lastRaw) || lastRaw == 0 ||
        lastRva != debugRva || !bytes.U32(size_t{lastRaw} + 16, dataSize) ||
        !bytes.U32(size_t{lastRaw} + 24, dataPointer) || dataPointer >= file.size())
        return false;
    data = file.subspan(dataPointer, std::min<size_t>(dataSize, file.size() - dataPointer));
    return true;
}

} // namespace qv::diag
