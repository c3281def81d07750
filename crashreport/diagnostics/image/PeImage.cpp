/*
 * Parses PE images through a ByteReader. PeHeadersOf checks the MZ and PE signatures and resolves
 * the 32- or 64-bit optional header into PeHeaders, whose offsets every other function starts
 * from. PeDataDirectory and PeSectionOf index the directory array and the section table.
 * RvaToFileOffset walks the section headers to translate an RVA, and ReadRva and ReadRvaText use
 * it for the File layout, while Mapped uses the RVA itself as the offset. Each read goes through
 * Read, so a truncated image gives nullopt, false, {} or -1.
 */
#include "crashreport/diagnostics/image/PeImage.h"

#include <cstring>

namespace qv {

namespace {

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
    return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

constexpr uint32_t kDosLfanewOffset = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kExportDirectorySize = 40;

// Offsets inside the optional header. The 64-bit header has no BaseOfData and an 8-byte
// ImageBase and stack/heap sizes, which moves the data directories 16 bytes further.
constexpr uint32_t kOptionalFixedSize = 96; // up to and including NumberOfRvaAndSizes (32-bit)
// The 64-bit layout drops the 4-byte BaseOfData, while ImageBase and the four stack and heap sizes
// each grow by 4 bytes: 96 - 4 + 4 + 16 = 112.
constexpr uint32_t kOptionalFixedSize64 = 112;

} // namespace

bool SpanReader::Read(uint64_t offset, void* destination, size_t count) const {
    // offset > size_ is tested first so size_ - offset cannot underflow. A read ending exactly at
    // size_ is accepted.
    if (offset > size_ || count > size_ - offset) return false;
    // A zero-byte read never reaches memcpy, so it needs no valid destination.
    if (count != 0) std::memcpy(destination, data_ + offset, count);
    return true;
}

std::optional<PeHeaders> PeHeadersOf(const ByteReader& image) {
    uint8_t dos[2];
    if (!image.Read(0, dos, 2) || Le16(dos) != 0x5A4D) return std::nullopt; // "MZ"
    uint8_t lfanew[4];
    if (!image.Read(kDosLfanewOffset, lfanew, 4)) return std::nullopt;
    PeHeaders h;
    h.ntHeadersOffset = Le32(lfanew);
    // Kept in 64 bits so an e_lfanew near 4 GiB cannot wrap the later header offsets.
    const uint64_t fileHeaderAt = uint64_t{h.ntHeadersOffset} + 4;
    uint8_t nt[4 + kFileHeaderSize];
    // One read covers the signature and the whole file header, so a signature followed by a
    // truncated file header is rejected.
    if (!image.Read(h.ntHeadersOffset, nt, sizeof nt) || Le32(nt) != kPeSignature)
        return std::nullopt;
    const uint8_t* fh = nt + 4;
    h.machine = Le16(fh);
    h.sectionCount = Le16(fh + 2);
    h.timeDateStamp = Le32(fh + 4);
    h.optionalHeaderSize = Le16(fh + 16);
    h.characteristics = Le16(fh + 18);

    const uint64_t optionalAt = fileHeaderAt + kFileHeaderSize;
    uint8_t opt[kOptionalFixedSize64];
    // The magic is read alone first because it decides whether 96 or 112 bytes must be present.
    // Any magic other than kPeMagic64 is parsed with the 32-bit layout.
    if (!image.Read(optionalAt, opt, 2)) return std::nullopt;
    h.magic = Le16(opt);
    h.is64 = h.magic == kPeMagic64;
    const uint32_t fixedSize = h.is64 ? kOptionalFixedSize64 : kOptionalFixedSize;
    if (!image.Read(optionalAt, opt, fixedSize)) return std::nullopt;
    h.sizeOfCode = Le32(opt + 4);
    h.sizeOfInitializedData = Le32(opt + 8);
    h.sizeOfUninitializedData = Le32(opt + 12);
    h.entryPoint = Le32(opt + 16);
    h.baseOfCode = Le32(opt + 20);
    if (h.is64) {
        h.imageBase = Le64(opt + 24);
    } else {
        h.baseOfData = Le32(opt + 24);
        h.imageBase = Le32(opt + 28);
    }
    h.sectionAlignment = Le32(opt + 32);
    h.fileAlignment = Le32(opt + 36);
    h.sizeOfImage = Le32(opt + 56);
    h.sizeOfHeaders = Le32(opt + 60);
    h.subsystem = Le16(opt + 68);
    // NumberOfRvaAndSizes is the last 4 bytes of the fixed part in both layouts, at offset 92 or
    // 108.
    h.directoryCount = Le32(opt + fixedSize - 4);
    const uint64_t directoryAt = optionalAt + fixedSize;
    // The section table follows the optional header at the size SizeOfOptionalHeader states, not
    // at the end of the fixed part.
    const uint64_t sectionsAt = optionalAt + h.optionalHeaderSize;
    // An offset that does not fit the 32-bit fields fails the whole parse instead of being
    // truncated.
    if (sectionsAt > UINT32_MAX || directoryAt > UINT32_MAX) return std::nullopt;
    h.directoryOffset = static_cast<uint32_t>(directoryAt);
    h.sectionTableOffset = static_cast<uint32_t>(sectionsAt);
    return h;
}

PeDirectory PeDataDirectory(const ByteReader& image, const PeHeaders& headers, unsigned index) {
    // Entries beyond NumberOfRvaAndSizes or beyond the optional header do not exist.
    const uint64_t entryEnd = uint64_t{headers.directoryOffset} + (uint64_t{index} + 1) * 8;
    const uint64_t optionalEnd =
        uint64_t{headers.ntHeadersOffset} + 4 + kFileHeaderSize + headers.optionalHeaderSize;
    // An entry exists only when both NumberOfRvaAndSizes and SizeOfOptionalHeader cover it, since
    // either one may be smaller than the other.
    if (index >= headers.directoryCount || entryEnd > optionalEnd) return {};
    uint8_t entry[8];
    // A failed read gives {0, 0}, the same as a missing entry.
    if (!image.Read(entryEnd - 8, entry, 8)) return {};
    return {Le32(entry), Le32(entry + 4)};
}

std::optional<PeSection> PeSectionOf(const ByteReader& image, const PeHeaders& headers,
                                     unsigned index) {
    if (index >= headers.sectionCount) return std::nullopt;
    uint8_t raw[kSectionHeaderSize];
    if (!image.Read(uint64_t{headers.sectionTableOffset} + uint64_t{index} * kSectionHeaderSize,
                    raw, sizeof raw))
        return std::nullopt;
    PeSection s;
    // The 9-byte name starts zeroed, so copying 8 bytes keeps even an 8-character name terminated.
    std::memcpy(s.name, raw, 8);
    s.virtualSize = Le32(raw + 8);
    s.virtualAddress = Le32(raw + 12);
    s.rawSize = Le32(raw + 16);
    s.rawPointer = Le32(raw + 20);
    s.characteristics = Le32(raw + 36);
    return s;
}

std::optional<PeExports> PeExportDirectory(const ByteReader& image, const PeHeaders& headers,
                                           PeLayout layout) {
    const PeDirectory dir = PeDataDirectory(image, headers, kPeDirectoryExport);
    // A zero RVA or a zero size counts as no export table.
    if (dir.rva == 0 || dir.size == 0) return std::nullopt;
    uint8_t raw[kExportDirectorySize];
    // For the File layout, ReadRva first maps the directory's RVA to a file offset.
    if (!ReadRva(image, headers, layout, dir.rva, raw, sizeof raw)) return std::nullopt;
    PeExports e;
    e.directoryRva = dir.rva;
    e.directorySize = dir.size;
    e.nameRva = Le32(raw + 12);
    e.ordinalBase = Le32(raw + 16);
    e.functionCount = Le32(raw + 20);
    e.nameCount = Le32(raw + 24);
    e.functionsRva = Le32(raw + 28);
    e.namesRva = Le32(raw + 32);
    e.ordinalsRva = Le32(raw + 36);
    return e;
}

uint32_t RvaToFileOffset(const ByteReader& image, const PeHeaders& headers, uint32_t rva) {
    // Walk pairs (section i, section i+1): i holds rva when it starts at or before rva and the
    // next one starts above it, or when i is the last section.
    std::optional<PeSection> current = PeSectionOf(image, headers, 0);
    // Ends when PeSectionOf returns nullopt, which happens at the section count or at an
    // unreadable header. Each header is read once and then reused as current.
    for (unsigned i = 0; current; ++i) {
        std::optional<PeSection> next = PeSectionOf(image, headers, i + 1);
        // For example, with sections at 0x1000 (raw 0x400) and 0x3000, rva 0x1234 maps to 0x1234 -
        // 0x1000 + 0x400 = 0x634. An rva past the last section's start maps through that section
        // without any size check.
        if (current->virtualAddress <= rva && (!next || next->virtualAddress > rva))
            return rva - current->virtualAddress + current->rawPointer;
        current = next;
    }
    // An rva that no section holds is returned as it is, including any rva when no section header
    // is readable.
    return rva;
}

bool ReadRva(const ByteReader& image, const PeHeaders& headers, PeLayout layout, uint32_t rva,
             void* destination, size_t count) {
    const uint32_t offset = layout == PeLayout::File ? RvaToFileOffset(image, headers, rva) : rva;
    return image.Read(offset, destination, count);
}

int ReadRvaText(const ByteReader& image, const PeHeaders& headers, PeLayout layout, uint32_t rva,
                char* destination, size_t capacity) {
    // Zero capacity leaves no room even for the terminating zero.
    if (capacity == 0) return -1;
    const uint64_t start = layout == PeLayout::File ? RvaToFileOffset(image, headers, rva) : rva;
    // Pieces end on 16-byte boundaries, so a piece never crosses a page boundary that the
    // text itself does not cross.
    constexpr size_t kPiece = 16;
    size_t length = 0;
    while (length < capacity) {
        const uint64_t at = start + length;
        // Each piece runs to the next 16-byte boundary. For example, at = 0x1009 gives 16 - 9 = 7
        // bytes, and after that every piece is a whole 16 bytes.
        size_t piece = kPiece - static_cast<size_t>(at % kPiece);
        // Clamped to the space left, so destination is never overrun.
        if (piece > capacity - length) piece = capacity - length;
        if (!image.Read(at, destination + length, piece)) {
            // The reader may refuse a piece that runs past the end of its data although the
            // text ends inside it: fall back to single bytes for this piece.
            for (size_t k = 0; k < piece; ++k) {
                if (!image.Read(at + k, destination + length + k, 1)) return -1;
                // The byte-wise fallback stops at the first zero, so no byte after the text is
                // requested.
                if (destination[length + k] == '\0') return static_cast<int>(length + k);
            }
        }
        // Only the new piece is searched, and the offset of the zero from destination's start is
        // the text length.
        const void* zero = std::memchr(destination + length, 0, piece);
        if (zero) return static_cast<int>(static_cast<const char*>(zero) - destination);
        length += piece;
    }
    // Capacity was filled with no zero, so the text with its terminator does not fit.
    return -1;
}

} // namespace qv
