// PE image headers, data directories, sections and the export directory, read from bytes.
//
// The same code serves a module loaded in memory (offsets are relative virtual addresses,
// PeLayout::Mapped) and a module file (offsets are file offsets, PeLayout::File): every read
// goes through a ByteReader, so the caller decides how bytes are fetched (a guarded read of
// process memory, a mapped file view, a test buffer). Layouts follow Microsoft's PE/COFF format
// documentation (IMAGE_DOS_HEADER, IMAGE_NT_HEADERS32/64, IMAGE_SECTION_HEADER,
// IMAGE_EXPORT_DIRECTORY).
//
// Nothing here throws or allocates; failures are reported as std::nullopt, false or 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv {

// Source of image bytes. Read copies count bytes starting at offset into destination and
// returns false (destination contents then unspecified) when any of them is unavailable.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual bool Read(uint64_t offset, void* destination, size_t count) const = 0;
};

// ByteReader over a block of memory that the caller owns and keeps alive.
class SpanReader final : public ByteReader {
public:
    SpanReader(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    bool Read(uint64_t offset, void* destination, size_t count) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

enum class PeLayout { Mapped, File };

constexpr unsigned kPeDirectoryExport = 0;
constexpr unsigned kPeDirectoryImport = 1;
constexpr unsigned kPeDirectoryResource = 2;
constexpr unsigned kPeDirectoryDebug = 6;
constexpr unsigned kPeDirectoryCount = 16;

constexpr uint16_t kPeMagic32 = 0x10B;
constexpr uint16_t kPeMagic64 = 0x20B;

// The fields of IMAGE_NT_HEADERS that the diagnostics use, with the 32/64-bit differences
// already resolved. The offsets are relative to the start of the image (file or memory).
struct PeHeaders {
    uint32_t ntHeadersOffset = 0; // e_lfanew: where "PE\0\0" stands
    uint16_t machine = 0;
    uint16_t sectionCount = 0;
    uint32_t timeDateStamp = 0;
    uint16_t optionalHeaderSize = 0;
    uint16_t characteristics = 0;
    uint16_t magic = 0; // kPeMagic32 or kPeMagic64 (other values are kept as found)
    bool is64 = false;
    uint32_t sizeOfCode = 0;
    uint32_t sizeOfInitializedData = 0;
    uint32_t sizeOfUninitializedData = 0;
    uint32_t entryPoint = 0;
    uint32_t baseOfCode = 0;
    uint32_t baseOfData = 0; // 0 in 64-bit images, which have no such field
    uint64_t imageBase = 0;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    uint16_t subsystem = 0;
    uint32_t directoryCount = 0;     // NumberOfRvaAndSizes as stored
    uint32_t directoryOffset = 0;    // offset of the data directory array
    uint32_t sectionTableOffset = 0; // offset of the first IMAGE_SECTION_HEADER
};

struct PeDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct PeSection {
    char name[9] = {}; // zero-terminated copy of the 8-byte name
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
};

constexpr uint32_t kPeSectionCode = 0x20; // IMAGE_SCN_CNT_CODE

// IMAGE_EXPORT_DIRECTORY plus where it was found (its data directory entry).
struct PeExports {
    uint32_t directoryRva = 0;
    uint32_t directorySize = 0;
    uint32_t nameRva = 0; // the image's own name
    uint32_t ordinalBase = 0;
    uint32_t functionCount = 0;
    uint32_t nameCount = 0;
    uint32_t functionsRva = 0; // export address table
    uint32_t namesRva = 0;     // name pointer table
    uint32_t ordinalsRva = 0;  // ordinal table (16-bit indexes into the address table)
};

// Checks "MZ", the offset at 0x3C and the "PE\0\0" signature, then reads the file header and
// the optional header. nullopt when any of this is unreadable or wrong.
std::optional<PeHeaders> PeHeadersOf(const ByteReader& image);

// The data directory entry index; {0, 0} when the image has fewer entries or it is unreadable.
PeDirectory PeDataDirectory(const ByteReader& image, const PeHeaders& headers, unsigned index);

// Section header index (from 0); nullopt beyond the section count or when unreadable.
std::optional<PeSection> PeSectionOf(const ByteReader& image, const PeHeaders& headers,
                                     unsigned index);

// The export directory; nullopt when the image has none or it cannot be read.
std::optional<PeExports> PeExportDirectory(const ByteReader& image, const PeHeaders& headers,
                                           PeLayout layout);

// SizeOfImage: the extent of the loaded image in memory.
inline uint32_t PeImageSize(const PeHeaders& headers) {
    return headers.sizeOfImage;
}

// File offset of rva: rva - VirtualAddress + PointerToRawData of the section that holds it (the
// last section whose VirtualAddress is <= rva, taking the section table in its stored order).
// An rva before every section (inside the headers) is returned unchanged.
uint32_t RvaToFileOffset(const ByteReader& image, const PeHeaders& headers, uint32_t rva);

// Reads count bytes at rva, translating rva to a file offset for PeLayout::File.
bool ReadRva(const ByteReader& image, const PeHeaders& headers, PeLayout layout, uint32_t rva,
             void* destination, size_t count);

// Reads the zero-terminated text at rva into destination (capacity bytes including the zero).
// Reads in small aligned pieces so that a text ending just before unreadable memory is still
// read. Returns the length, or -1 when the text is unreadable or does not fit.
int ReadRvaText(const ByteReader& image, const PeHeaders& headers, PeLayout layout, uint32_t rva,
                char* destination, size_t capacity);

} // namespace qv
