#include "crashreport/diagnostics/image/ExportNames.h"

#include <cstring>

namespace qv {

namespace {

// Ordinals are 16-bit (IMAGE_ORDINAL_FLAG32 imports, the 16-bit ordinal table), so no table
// with more entries than this can be used; bounding the walks also keeps damaged counts from
// making them long.
constexpr uint32_t kMaxTableEntries = 0x10000;
constexpr uint32_t kChunk = 64; // table entries read per call

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Bounded(uint32_t count) {
    return count < kMaxTableEntries ? count : kMaxTableEntries;
}

// Calls visit(index, value) for the entries of a table of count entries of size bytes each
// (4 or 2) at rva, chunk by chunk, until visit returns true. Returns the index at which visit
// returned true, or -1 when it never did or a chunk could not be read.
template <typename Visit>
int64_t ScanTable(const ByteReader& image, const PeHeaders& headers, PeLayout layout, uint32_t rva,
                  uint32_t count, uint32_t size, Visit visit) {
    uint8_t buffer[kChunk * 4];
    count = Bounded(count);
    for (uint32_t first = 0; first < count; first += kChunk) {
        const uint32_t n = count - first < kChunk ? count - first : kChunk;
        const uint64_t at = uint64_t{rva} + uint64_t{first} * size;
        if (at > UINT32_MAX) return -1;
        if (!ReadRva(image, headers, layout, static_cast<uint32_t>(at), buffer, size_t{n} * size))
            return -1;
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* p = buffer + size_t{k} * size;
            const uint32_t value = size == 4 ? Le32(p) : Le16(p);
            if (visit(first + k, value)) return first + k;
        }
    }
    return -1;
}

bool ReadTableEntry(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                    uint32_t rva, uint32_t index, uint32_t size, uint32_t& value) {
    const uint64_t at = uint64_t{rva} + uint64_t{index} * size;
    uint8_t raw[4];
    if (at > UINT32_MAX || !ReadRva(image, headers, layout, static_cast<uint32_t>(at), raw, size))
        return false;
    value = size == 4 ? Le32(raw) : Le16(raw);
    return true;
}

// Fills entry from the address table entry index.
ExportEntry EntryAt(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                    const PeExports& exports, uint32_t index) {
    ExportEntry entry;
    uint32_t rva = 0;
    if (index >= Bounded(exports.functionCount) ||
        !ReadTableEntry(image, headers, layout, exports.functionsRva, index, 4, rva) || rva == 0)
        return entry;
    entry.index = index;
    entry.rva = rva;
    const bool insideDirectory =
        rva >= exports.directoryRva &&
        uint64_t{rva} < uint64_t{exports.directoryRva} + exports.directorySize;
    if (!insideDirectory) {
        entry.kind = ExportKind::Address;
        return entry;
    }
    if (ReadRvaText(image, headers, layout, rva, entry.forwarder, sizeof entry.forwarder) > 0)
        entry.kind = ExportKind::Forwarder;
    return entry;
}

// Compares the name at nameRva with name (length bytes plus the terminating zero) like strcmp:
// <0, 0 or >0; kUncomparable when the name cannot be read. One read of exactly length + 1 bytes
// settles almost every candidate, since the order is decided within those bytes; only a
// candidate that ends right before unreadable bytes needs the piecewise text read.
constexpr int kUncomparable = 2;
int CompareName(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                uint32_t nameRva, const char* name, size_t length, char* scratch) {
    if (!ReadRva(image, headers, layout, nameRva, scratch, length + 1) &&
        ReadRvaText(image, headers, layout, nameRva, scratch, length + 1) < 0)
        return kUncomparable;
    for (size_t i = 0; i <= length; ++i) {
        const unsigned char a = static_cast<unsigned char>(scratch[i]);
        const unsigned char b = static_cast<unsigned char>(name[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) break;
    }
    return 0;
}

// Linkers sort the name pointer table and the loader relies on it, so a binary search finds
// nearly every name; an unsorted (hand-made or damaged) table still gets a linear scan when the
// binary search misses. Returns the name index or -1.
int64_t FindNameIndex(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                      const PeExports& exports, const char* name, size_t length, char* scratch) {
    uint32_t low = 0, high = Bounded(exports.nameCount);
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        uint32_t nameRva = 0;
        if (!ReadTableEntry(image, headers, layout, exports.namesRva, middle, 4, nameRva)) break;
        const int order = CompareName(image, headers, layout, nameRva, name, length, scratch);
        if (order == 0) return middle;
        if (order == kUncomparable) break;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return ScanTable(image, headers, layout, exports.namesRva, exports.nameCount, 4,
                     [&](uint32_t, uint32_t nameRva) {
                         return CompareName(image, headers, layout, nameRva, name, length,
                                            scratch) == 0;
                     });
}

} // namespace

std::string ExportNameAt(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                         const PeExports& exports, uint32_t rva, ExportDemangler demangle) {
    if (rva == 0) return {};
    const int64_t index =
        ScanTable(image, headers, layout, exports.functionsRva, exports.functionCount, 4,
                  [rva](uint32_t, uint32_t value) { return value == rva; });
    if (index < 0) return {};
    const int64_t nameIndex =
        ScanTable(image, headers, layout, exports.ordinalsRva, exports.nameCount, 2,
                  [index](uint32_t, uint32_t value) { return value == index; });
    std::string name;
    uint32_t nameRva = 0;
    char text[kMaxExportName + 1];
    if (nameIndex >= 0 &&
        ReadTableEntry(image, headers, layout, exports.namesRva, static_cast<uint32_t>(nameIndex),
                       4, nameRva) &&
        ReadRvaText(image, headers, layout, nameRva, text, sizeof text) > 0) {
        name = text;
    } else {
        // Appended rather than "#" + to_string(...): GCC 12 at -O3 reports a false -Wrestrict
        // on operator+(const char*, std::string&&).
        std::string ordinal(1, '#');
        ordinal += std::to_string(uint64_t{exports.ordinalBase} + static_cast<uint64_t>(index));
        return ordinal;
    }
    if (!demangle) return name;
    std::string unit;
    std::string routine = demangle(name, unit);
    return unit.empty() ? routine : unit + "." + routine;
}

ExportEntry ExportEntryByOrdinal(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                                 const PeExports& exports, uint32_t ordinal) {
    if (ordinal < exports.ordinalBase ||
        uint64_t{ordinal} >= uint64_t{exports.ordinalBase} + exports.functionCount)
        return {};
    return EntryAt(image, headers, layout, exports, ordinal - exports.ordinalBase);
}

ExportEntry ExportEntryByName(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                              const PeExports& exports, const char* name) {
    if (!name) return {};
    const size_t length = std::strlen(name);
    if (length == 0 || length > kMaxExportName) return {};
    char scratch[kMaxExportName + 1];
    const int64_t nameIndex = FindNameIndex(image, headers, layout, exports, name, length, scratch);
    uint32_t index = 0;
    if (nameIndex < 0 || !ReadTableEntry(image, headers, layout, exports.ordinalsRva,
                                         static_cast<uint32_t>(nameIndex), 2, index))
        return {};
    return EntryAt(image, headers, layout, exports, index);
}

bool SplitForwarder(const char* text, ForwarderTarget& target) {
    if (!text) return false;
    const char* dot = std::strchr(text, '.');
    if (!dot || dot == text || dot[1] == '\0') return false;
    target = ForwarderTarget{};
    target.module.assign(text, dot);
    const char* routine = dot + 1;
    if (routine[0] != '#') {
        target.routine = routine;
        return true;
    }
    uint32_t ordinal = 0;
    const char* p = routine + 1;
    if (*p == '\0') return false;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        ordinal = ordinal * 10 + static_cast<uint32_t>(*p - '0');
        if (ordinal > 0xFFFF) return false;
    }
    target.byOrdinal = true;
    target.ordinal = ordinal;
    return true;
}

} // namespace qv
