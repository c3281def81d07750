/*
 * Loads a 32-bit PE image into memory and reads its headers, section table, COFF symbol table and
 * resource tree as little-endian fields at file offsets. Parse must run first. It stores the file
 * header, optional header and data directory offsets and builds the section list, and every later
 * lookup reads through those. RvaToOffset maps addresses through the parsed sections, and
 * FindResourceEntry uses it to walk the resource tree. Put32 edits the bytes in place, and
 * WriteFileBytes replaces a file on disk by renaming a temporary file over it.
 */
#include "tools/debugpack/PeFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace qv::debugpack {

uint32_t TPeFile::U32(size_t at) const {
    // A read that would pass the end of the buffer yields 0 instead of failing, so a truncated
    // header shows up as zero fields that later checks reject or treat as absent.
    if (at + 4 > bytes_.size()) return 0;
    return uint32_t{bytes_[at]} | uint32_t{bytes_[at + 1]} << 8 | uint32_t{bytes_[at + 2]} << 16 |
           uint32_t{bytes_[at + 3]} << 24;
}

uint16_t TPeFile::U16(size_t at) const {
    if (at + 2 > bytes_.size()) return 0;
    return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
}

// This is the inverse of U32, but there is no bounds check, so the caller must pass an offset with
// four bytes inside bytes_.
void TPeFile::Put32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

bool TPeFile::Parse(std::vector<uint8_t> bytes, std::string& error) {
    bytes_ = std::move(bytes);
    sections_.clear();
    // The word at 0x3C holds the offset of the PE signature. If that offset is out of range, U32
    // returns 0 and the signature compare reads the DOS header start, which fails.
    if (U16(0) != 0x5A4D || U32(U32(0x3C)) != 0x00004550) {
        error = "not a PE image";
        return false;
    }
    // The COFF file header follows the 4-byte signature and is 20 bytes long, so the optional
    // header begins right after it.
    fileHeader_ = U32(0x3C) + 4;
    optionalHeader_ = fileHeader_ + 20;
    if (U16(optionalHeader_) != 0x10B) {
        error = "not a PE32 image";
        return false;
    }
    const uint16_t sectionCount = U16(fileHeader_ + 2);
    symbolTable_ = U32(fileHeader_ + 8);
    symbolCount_ = U32(fileHeader_ + 12);
    // The section table follows the optional header, whose length is taken from the file header
    // field at offset 16, not assumed fixed.
    const size_t sectionTable = optionalHeader_ + U16(fileHeader_ + 16);
    entryPoint_ = U32(optionalHeader_ + 16);
    imageBase_ = U32(optionalHeader_ + 28);
    sectionAlignment_ = U32(optionalHeader_ + 32);
    fileAlignment_ = U32(optionalHeader_ + 36);
    directoryCount_ = U32(optionalHeader_ + 92);
    directories_ = optionalHeader_ + 96;
    // Zero alignments are refused together with a section table running past the file, since each
    // section header is 40 bytes.
    if (sectionTable + size_t{sectionCount} * 40 > bytes_.size() || fileAlignment_ == 0 ||
        sectionAlignment_ == 0) {
        error = "section table outside the file";
        return false;
    }
    // The COFF string table sits right after the 18-byte symbol records. For example, a table at
    // 0x1000 with 10 symbols puts the strings at 0x1000 + 180 = 0x10B4.
    const size_t strings = size_t{symbolTable_} + size_t{symbolCount_} * 18;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t at = sectionTable + size_t{i} * 40;
        TPeSection s;
        s.headerOffset = at;
        // A short name fills up to 8 bytes and has no terminating NUL when all 8 are used, hence
        // strnlen with 8.
        s.name.assign(reinterpret_cast<const char*>(&bytes_[at]),
                      strnlen(reinterpret_cast<const char*>(&bytes_[at]), 8));
        // A name like "/123" refers to offset 123 in the string table. If that offset falls
        // outside the file, the short "/123" name is kept.
        if (s.name.size() > 1 && s.name[0] == '/' && symbolTable_ != 0) {
            const size_t offset = strings + std::strtoul(s.name.c_str() + 1, nullptr, 10);
            if (offset < bytes_.size())
                s.name.assign(reinterpret_cast<const char*>(&bytes_[offset]),
                              strnlen(reinterpret_cast<const char*>(&bytes_[offset]),
                                      bytes_.size() - offset));
        }
        s.virtualSize = U32(at + 8);
        s.virtualAddress = U32(at + 12);
        s.rawSize = U32(at + 16);
        s.rawPointer = U32(at + 20);
        s.characteristics = U32(at + 36);
        // Sections with no file data (rawPointer 0) are accepted. Every other section must lie
        // wholly inside the file, which keeps SectionData's subspan in range.
        if (s.rawPointer != 0 && size_t{s.rawPointer} + s.rawSize > bytes_.size()) {
            error = "section " + s.name + " runs past the end of the file";
            return false;
        }
        sections_.push_back(std::move(s));
    }
    return true;
}

// This is a linear search, so with duplicate names the first section in table order wins.
const TPeSection* TPeFile::Section(const std::string& name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

std::span<const uint8_t> TPeFile::SectionData(const TPeSection& s) const {
    if (s.rawPointer == 0) return {};
    // Raw size is padded to the file alignment, so the smaller nonzero size is used. For example,
    // virtual 0x1234 with raw 0x1400 gives 0x1234 bytes, and virtual 0 gives the raw size.
    const uint32_t size =
        s.virtualSize != 0 && s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
    return std::span<const uint8_t>(bytes_).subspan(s.rawPointer, size);
}

std::span<const uint8_t> TPeFile::SectionData(const std::string& name) const {
    const TPeSection* s = Section(name);
    return s ? SectionData(*s) : std::span<const uint8_t>{};
}

uint32_t TPeFile::DirectoryRva(int index) const {
    // A negative index casts to a huge unsigned value, so it falls outside directoryCount_ and
    // returns 0 like any index past the header's count.
    return static_cast<uint32_t>(index) < directoryCount_ ? U32(DirectoryOffset(index)) : 0;
}

uint32_t TPeFile::DirectorySize(int index) const {
    return static_cast<uint32_t>(index) < directoryCount_ ? U32(DirectoryOffset(index) + 4) : 0;
}

std::vector<TCoffSymbol> TPeFile::Symbols() const {
    std::vector<TCoffSymbol> symbols;
    if (symbolTable_ == 0) return symbols;
    const size_t strings = size_t{symbolTable_} + size_t{symbolCount_} * 18;
    for (uint32_t i = 0; i < symbolCount_; ++i) {
        const size_t at = symbolTable_ + size_t{i} * 18;
        if (at + 18 > bytes_.size()) break;
        TCoffSymbol symbol;
        // A zero first word marks a long name, and the next word is its offset into the string
        // table.
        if (U32(at) == 0) {
            const size_t offset = strings + U32(at + 4);
            if (offset < bytes_.size())
                symbol.name.assign(reinterpret_cast<const char*>(&bytes_[offset]),
                                   strnlen(reinterpret_cast<const char*>(&bytes_[offset]),
                                           bytes_.size() - offset));
        } else {
            symbol.name.assign(reinterpret_cast<const char*>(&bytes_[at]),
                               strnlen(reinterpret_cast<const char*>(&bytes_[at]), 8));
        }
        symbol.value = U32(at + 8);
        symbol.section = static_cast<int16_t>(U16(at + 12));
        symbol.type = U16(at + 14);
        symbol.storageClass = bytes_[at + 16];
        const uint8_t auxCount = bytes_[at + 17];
        // An auxiliary record takes the next 18 bytes, so at + 36 must still be inside the file
        // before its fields are read.
        if (auxCount > 0 && at + 36 <= bytes_.size()) {
            // IMAGE_SYM_CLASS_STATIC with a name like ".text$x": a section definition whose
            // record starts with the length; a function definition keeps TotalSize at 4.
            if (symbol.storageClass == 3 && symbol.type == 0 && symbol.name.size() > 1 &&
                symbol.name[0] == '.')
                symbol.auxLength = U32(at + 18);
            else if ((symbol.type & 0x30) == 0x20 && symbol.storageClass == 2)
                symbol.auxLength = U32(at + 18 + 4);
        }
        // The auxiliary records are skipped so they are not read as symbols. They still count in
        // symbolCount_, which is why the string table offset uses the full count.
        i += auxCount; // auxiliary records
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

// The RVA must fall inside the section's raw data. For example, a section at RVA 0x2000 with
// rawPointer 0x600 maps RVA 0x2010 to 0x610, while an RVA in the zero-filled tail past rawSize has
// no file bytes.
size_t TPeFile::RvaToOffset(uint32_t rva) const {
    for (const auto& s : sections_) {
        if (rva >= s.virtualAddress &&
            rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize) &&
            rva - s.virtualAddress < s.rawSize && s.rawPointer != 0)
            return s.rawPointer + (rva - s.virtualAddress);
    }
    // A matching section never has rawPointer 0, so 0 only ever means the RVA was not found.
    return 0;
}

namespace {

// Resource names are UTF-16 in the file and compared without case, as the loader does.
std::string ResourceName(const TPeFile& pe, size_t root, uint32_t nameField) {
    // The high bit of the name field flags a string name, and the low 31 bits are its offset from
    // the resource root. There the name is a 16-bit length followed by UTF-16 units. Each unit is
    // truncated to a char and only ASCII letters are upper-cased.
    const size_t at = root + (nameField & 0x7FFFFFFF);
    const uint16_t length = pe.U16(at);
    std::string name;
    for (uint16_t i = 0; i < length; ++i) {
        const uint16_t c = pe.U16(at + 2 + size_t{i} * 2);
        name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return name;
}

// The entry of directory `dir` (file offset) named `name`; returns its OffsetToData field.
bool FindNamed(const TPeFile& pe, size_t root, size_t dir, const std::string& name,
               uint32_t& target) {
    // A directory header is 16 bytes with its named-entry count at offset 12, followed by 8-byte
    // entries. Named entries come first, and only they are searched; entries with numeric IDs are
    // never matched.
    const uint16_t named = pe.U16(dir + 12);
    for (uint16_t i = 0; i < named; ++i) {
        const size_t entry = dir + 16 + size_t{i} * 8;
        const uint32_t nameField = pe.U32(entry);
        if ((nameField & 0x80000000) && ResourceName(pe, root, nameField) == name) {
            target = pe.U32(entry + 4);
            return true;
        }
    }
    return false;
}

// This folds case the same way as ResourceName, so a lookup text compares alike with the stored
// names.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

} // namespace

size_t TPeFile::FindResourceEntry(const std::string& type, const std::string& name) const {
    // Data directory 2 is the resource tree. Its levels are type, name and language, and a set
    // high bit in OffsetToData means another directory follows rather than a data entry.
    const size_t root = RvaToOffset(DirectoryRva(2));
    if (root == 0) return 0;
    uint32_t typeDir, nameDir;
    if (!FindNamed(*this, root, root, Upper(type), typeDir) || !(typeDir & 0x80000000)) return 0;
    const size_t names = root + (typeDir & 0x7FFFFFFF);
    if (!FindNamed(*this, root, names, Upper(name), nameDir) || !(nameDir & 0x80000000)) return 0;
    const size_t languages = root + (nameDir & 0x7FFFFFFF);
    // Both named and ID language entries count, and the first one's OffsetToData, at entry offset
    // 16 + 4, is used.
    if (U16(languages + 12) + U16(languages + 14) == 0) return 0;
    const uint32_t data = U32(languages + 16 + 4);
    if (data & 0x80000000) return 0;
    // Offsets in the tree are relative to its root, so adding root gives a file offset as long as
    // the tree lies in one section's raw data.
    return root + data;
}

// This reads the whole file. An empty file gives true with no bytes; failing to open, or a read
// that sets badbit, gives false.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // The state is checked after the write so that a short write, for example on a full disk,
        // removes the partial temporary file. The stream is closed before removing it.
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    struct stat existing;
    // The existing file's permission bits are copied to the temporary file so the rename keeps
    // them. If no file exists yet, or chmod fails, the default mode stays.
    if (stat(path.c_str(), &existing) == 0) chmod(temporary.c_str(), existing.st_mode & 07777);
    // If the rename fails, the original file is left untouched and the temporary file is deleted.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace qv::debugpack
