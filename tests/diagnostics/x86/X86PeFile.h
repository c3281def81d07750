// A minimal PE32 file reader for the decoder's tests, the peer-comparison tool and the
// benchmark: section table, COFF function symbols, and a memory reader that maps the
// sections at their virtual addresses (image base + RVA), as the loader would.
// Layout: Microsoft PE format documentation. Header-only, test side only.
#pragma once

#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace X86Test {

// One section-table entry, with its fields copied as read: virtualAddress is an offset from the
// image base, and rawOffset and rawSize locate the section's bytes in the file.
struct TPeSection {
    std::string name;
    uint32_t virtualAddress = 0; // RVA
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

// Keeps the whole file in bytes_ and reads every header field from that buffer; until Load
// succeeds, the accessors return zeros and empty results.
class TPeFile {
public:
    // Reads and checks the file; false with a message on anything unexpected.
    bool Load(const std::string& path, std::string& error) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail(error, "cannot open " + path);
        // The whole file is read into memory, and every later offset indexes this buffer; an empty
        // or unreadable stream leaves it empty, so the signature check below fails.
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        uint32_t peOffset = 0, magic = 0;
        // The DOS header must start with the "MZ" signature, and its 32-bit field at 0x3C gives
        // the file offset of the "PE\0\0" signature; a file too short for either read fails here
        // through the short-circuit.
        if (U16(0) != 0x5A4D || !Get32(0x3C, peOffset) || !Get32(peOffset, magic) ||
            magic != 0x4550)
            return Fail(error, path + ": not a PE file");
        // The 20-byte COFF header follows the 4-byte signature: section count at +2, symbol table
        // offset at +8, symbol count at +12 and optional header size at +16.
        const uint32_t coff = peOffset + 4;
        const uint16_t sectionCount = U16(coff + 2);
        // The results of Get32 are not checked here; a read past the end leaves the member
        // unchanged, so zero on a new object.
        Get32(coff + 8, symbolTable_);
        Get32(coff + 12, symbolCount_);
        const uint16_t optionalSize = U16(coff + 16);
        const uint32_t optional = coff + 20;
        // 0x10B marks a PE32 optional header, and the field offsets below follow that layout;
        // because U16 returns 0 past the end, a truncated file also stops here.
        if (U16(optional) != 0x10B) return Fail(error, path + ": not a PE32 image");
        // PE32 optional header fields: AddressOfEntryPoint at +16, ImageBase at +28, SizeOfImage
        // at +56 and SizeOfHeaders at +60.
        Get32(optional + 16, entryPoint_);
        Get32(optional + 28, imageBase_);
        Get32(optional + 56, imageSize_);
        Get32(optional + 60, headerSize_);
        // The section table begins after the optional header at its declared size, not a fixed
        // one, and each entry is 40 bytes long.
        uint32_t at = optional + optionalSize;
        for (int i = 0; i < sectionCount; ++i, at += 40) {
            if (at + 40 > bytes_.size()) return Fail(error, path + ": truncated section table");
            TPeSection s;
            // Names are 8 bytes, padded with NULs but not always terminated, so all 8 bytes are
            // taken and then cut at the first NUL: ".text\0\0\0" becomes ".text", and an
            // 8-character name keeps all 8 characters.
            s.name.assign(reinterpret_cast<const char*>(&bytes_[at]), 8);
            s.name.resize(std::strlen(s.name.c_str()));
            // Entry layout: VirtualSize at +8, VirtualAddress at +12, SizeOfRawData at +16,
            // PointerToRawData at +20, Characteristics at +36.
            Get32(at + 8, s.virtualSize);
            Get32(at + 12, s.virtualAddress);
            Get32(at + 16, s.rawSize);
            Get32(at + 20, s.rawOffset);
            Get32(at + 36, s.characteristics);
            sections_.push_back(s);
        }
        return true;
    }

    uint32_t ImageBase() const { return imageBase_; }
    uint32_t ImageSize() const { return imageSize_; }
    // Gives an absolute address: image base 0x400000 plus entry RVA 0x1000 gives 0x401000.
    uint32_t EntryPoint() const { return imageBase_ + entryPoint_; }
    const std::vector<TPeSection>& Sections() const { return sections_; }

    // Returns the first section whose name matches exactly, as a pointer into sections_, or null
    // when none matches.
    const TPeSection* Find(const std::string& name) const {
        for (const TPeSection& s : sections_)
            if (s.name == name) return &s;
        return nullptr;
    }

    // The section's bytes as loaded: raw data, zero-filled up to the virtual size.
    std::vector<uint8_t> Contents(const TPeSection& s) const {
        // The buffer takes the larger of the two sizes, so the virtual tail past the raw data
        // stays zero; with virtualSize 0x1234 and rawSize 0x1400 it holds 0x1400 bytes.
        const uint32_t size = std::max(s.virtualSize, s.rawSize);
        std::vector<uint8_t> result(size, 0);
        // The raw size is clipped to the bytes the file still holds from rawOffset: a 0x2000-byte
        // file with rawOffset 0x1800 and rawSize 0x1000 copies 0x800 bytes and leaves the rest
        // zero.
        const uint32_t raw = std::min<uint64_t>(
            s.rawSize, bytes_.size() > s.rawOffset ? bytes_.size() - s.rawOffset : 0);
        // The start is clamped to the file size so that the iterator stays in range even when
        // nothing is copied.
        std::copy_n(bytes_.begin() + std::min<size_t>(s.rawOffset, bytes_.size()),
                    std::min(raw, size), result.begin());
        return result;
    }

    // Returns the first SizeOfHeaders bytes, clipped to the file length; TPeImageReader maps them
    // at the image base.
    std::vector<uint8_t> Headers() const {
        return std::vector<uint8_t>(bytes_.begin(),
                                    bytes_.begin() + std::min<size_t>(headerSize_, bytes_.size()));
    }

    // Addresses of the COFF function symbols (type 0x20) in the given section, sorted.
    std::vector<uint32_t> FunctionSymbols(const std::string& section) const {
        std::vector<uint32_t> result;
        // COFF section numbers start at 1, so 0 means no section has that name; the loop then does
        // not run and the result is empty. With duplicate names, the last section wins.
        int number = 0;
        for (size_t i = 0; i < sections_.size(); ++i)
            if (sections_[i].name == section) number = static_cast<int>(i) + 1;
        for (uint32_t i = 0; number && i < symbolCount_; ++i) {
            // Symbol records are 18 bytes each: value at +8, signed section number at +12, type at
            // +14 and auxiliary record count at +17.
            const uint64_t at = symbolTable_ + 18ull * i;
            // A table that runs past the file end ends the scan and keeps the symbols found so
            // far.
            if (at + 18 > bytes_.size()) break;
            uint32_t value = 0;
            Get32(static_cast<uint32_t>(at + 8), value);
            const int16_t sectionNumber = static_cast<int16_t>(U16(static_cast<uint32_t>(at + 12)));
            const uint16_t type = U16(static_cast<uint32_t>(at + 14));
            const uint8_t auxCount = bytes_[at + 17];
            // A derived type of function sits in bits 4–5 of the type as 0x20; the value is an
            // offset into the section, so the address is image base + section RVA + value.
            if (sectionNumber == number && (type & 0xF0) == 0x20)
                result.push_back(imageBase_ + sections_[number - 1].virtualAddress + value);
            // Skips the auxiliary records that follow this symbol, on top of the loop's own step.
            i += auxCount;
        }
        std::sort(result.begin(), result.end());
        // Several symbols can name the same address, so repeated addresses are removed after
        // sorting.
        result.erase(std::unique(result.begin(), result.end()), result.end());
        return result;
    }

private:
    static bool Fail(std::string& error, const std::string& message) {
        error = message;
        return false;
    }
    // Reads a little-endian value; past the end it returns 0, which callers cannot tell apart from
    // a stored 0.
    uint16_t U16(uint32_t at) const {
        return at + 2 <= bytes_.size() ? static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8)
                                       : 0;
    }
    // On failure, value is left untouched; the 64-bit sum keeps an offset near 2^32 from wrapping
    // past the check.
    bool Get32(uint32_t at, uint32_t& value) const {
        if (static_cast<uint64_t>(at) + 4 > bytes_.size()) return false;
        value = bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16 |
                static_cast<uint32_t>(bytes_[at + 3]) << 24;
        return true;
    }

    std::vector<uint8_t> bytes_;
    std::vector<TPeSection> sections_;
    uint32_t imageBase_ = 0, imageSize_ = 0, entryPoint_ = 0, headerSize_ = 0;
    uint32_t symbolTable_ = 0, symbolCount_ = 0;
};

// Memory of a loaded image: the headers and every section at image base + RVA; the gaps
// between them are unreadable.
class TPeImageReader : public X86::IMemoryReader {
public:
    // Copies the headers to the image base and then each section's loaded contents to image base +
    // RVA; the ranges own their bytes and do not refer to file afterwards.
    explicit TPeImageReader(const TPeFile& file) {
        Map(file.ImageBase(), file.Headers());
        for (const TPeSection& s : file.Sections())
            Map(file.ImageBase() + s.virtualAddress, file.Contents(s));
    }

    // The first range that holds the whole request answers it; a read that crosses from one range
    // into an adjacent one fails. With a range at 0x401000 of 0x100 bytes, reading 4 bytes at
    // 0x4010FC succeeds and reading 5 fails.
    bool Read(uint32_t address, void* destination, uint32_t count) override {
        for (const TRange& r : ranges_) {
            if (address >= r.start && address - r.start <= r.bytes.size() &&
                count <= r.bytes.size() - (address - r.start)) {
                std::memcpy(destination, r.bytes.data() + (address - r.start), count);
                return true;
            }
        }
        return false;
    }

private:
    struct TRange {
        uint32_t start;
        std::vector<uint8_t> bytes;
    };
    void Map(uint32_t start, std::vector<uint8_t> bytes) {
        ranges_.push_back({start, std::move(bytes)});
    }
    std::vector<TRange> ranges_;
};

} // namespace X86Test
