// A PE image file as the packing step reads and rewrites it: headers, section table (with
// long section names from the COFF string table), the COFF symbol table and the resource
// tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv::debugpack {

struct TPeSection {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
    size_t headerOffset = 0; // file offset of the section header
};

struct TCoffSymbol {
    std::string name;
    uint32_t value = 0;
    int16_t section = 0; // 1-based section number
    uint16_t type = 0;
    uint8_t storageClass = 0;
    // From the symbol's auxiliary record (PE/COFF format documentation, "Auxiliary Symbol Records"):
    // the length of the input section a section-definition symbol (static, named like its
    // section) stands for, or the total size of a function-definition symbol; 0 otherwise.
    // The linker keeps a section-definition symbol for every object file's contribution to a
    // section, so these lengths bound what each object file put there.
    uint32_t auxLength = 0;
};

class TPeFile {
public:
    // False with a reason when the bytes are not a PE32 image this tool understands.
    bool Parse(std::vector<uint8_t> bytes, std::string& error);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& MutableBytes() { return bytes_; }
    const std::vector<TPeSection>& Sections() const { return sections_; }
    const TPeSection* Section(const std::string& name) const;
    // The section's bytes up to its virtual size (or its raw size when that is smaller).
    std::span<const uint8_t> SectionData(const TPeSection& section) const;
    std::span<const uint8_t> SectionData(const std::string& name) const;

    uint32_t ImageBase() const { return imageBase_; }
    uint32_t EntryPoint() const { return entryPoint_; }
    uint32_t SectionAlignment() const { return sectionAlignment_; }
    uint32_t FileAlignment() const { return fileAlignment_; }
    size_t OptionalHeaderOffset() const { return optionalHeader_; }
    size_t FileHeaderOffset() const { return fileHeader_; }
    uint32_t DirectoryRva(int index) const;
    uint32_t DirectorySize(int index) const;
    size_t DirectoryOffset(int index) const { return directories_ + size_t(index) * 8; }
    uint32_t SymbolTablePointer() const { return symbolTable_; }

    std::vector<TCoffSymbol> Symbols() const;

    // File offset of the IMAGE_RESOURCE_DATA_ENTRY of the resource with string type `type` and
    // string name `name` (first language); 0 when there is none.
    size_t FindResourceEntry(const std::string& type, const std::string& name) const;
    // File offset of an RVA, 0 when no section holds it.
    size_t RvaToOffset(uint32_t rva) const;

    uint32_t U32(size_t at) const;
    uint16_t U16(size_t at) const;
    void Put32(size_t at, uint32_t value);

private:
    std::vector<uint8_t> bytes_;
    std::vector<TPeSection> sections_;
    size_t fileHeader_ = 0, optionalHeader_ = 0, directories_ = 0;
    uint32_t imageBase_ = 0, entryPoint_ = 0, sectionAlignment_ = 0, fileAlignment_ = 0;
    uint32_t directoryCount_ = 0, symbolTable_ = 0, symbolCount_ = 0;
};

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
// Writes to a temporary name beside `path` and renames it over, so a failed write leaves no
// half file behind.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace qv::debugpack
