// The module range of a code address, read from the PE headers of the module that holds it
// (Microsoft PE format documentation: optional header, section table), through the memory
// reader so that damaged headers cannot fault.
#include "crashreport/diagnostics/x86/CodeAnalyser.h"

#include <algorithm>

namespace X86 {
namespace {

constexpr uint32_t CodeSection = 0x00000020;    // IMAGE_SCN_CNT_CODE
constexpr uint32_t ExecuteSection = 0x20000000; // IMAGE_SCN_MEM_EXECUTE
constexpr uint16_t Pe32Magic = 0x10B;
constexpr uint16_t Pe32PlusMagic = 0x20B;

class THeaderReader {
public:
    THeaderReader(IMemoryReader& memory, uint32_t base) : memory_(memory), base_(base) {}
    bool U16(uint32_t offset, uint32_t& value) { return Get(offset, 2, value); }
    bool U32(uint32_t offset, uint32_t& value) { return Get(offset, 4, value); }

private:
    bool Get(uint32_t offset, int size, uint32_t& value) {
        uint8_t raw[4] = {};
        if (base_ + offset < base_ || !memory_.Read(base_ + offset, raw, size)) return false;
        value = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
        return true;
    }
    IMemoryReader& memory_;
    uint32_t base_;
};

// Code range [start, end) of the image at base; false when the headers are not a PE image.
bool ImageCodeRange(IMemoryReader& memory, uint32_t base, TAddressRange& range) {
    THeaderReader pe(memory, base);
    uint32_t mz = 0, peOffset = 0, signature = 0, sections = 0, optionalSize = 0, magic = 0;
    if (!pe.U16(0, mz) || mz != 0x5A4D || !pe.U32(0x3C, peOffset) || peOffset > 0x10000000 ||
        !pe.U32(peOffset, signature) || signature != 0x00004550)
        return false;
    const uint32_t coff = peOffset + 4, optional = coff + 20;
    if (!pe.U16(coff + 2, sections) || !pe.U16(coff + 16, optionalSize) ||
        !pe.U16(optional, magic) || (magic != Pe32Magic && magic != Pe32PlusMagic))
        return false;
    uint64_t start = 0, end = 0;
    const uint32_t table = optional + optionalSize; // both header sizes: from the COFF field
    for (uint32_t i = 0; i < std::min<uint32_t>(sections, 2); ++i) {
        uint32_t virtualSize = 0, address = 0, rawSize = 0, flags = 0;
        const uint32_t row = table + i * 40;
        if (!pe.U32(row + 8, virtualSize) || !pe.U32(row + 12, address) ||
            !pe.U32(row + 16, rawSize) || !pe.U32(row + 36, flags))
            break;
        const uint64_t size = virtualSize != 0 ? virtualSize : rawSize;
        if (i == 0) {
            start = base + static_cast<uint64_t>(address);
            end = start + size;
        } else if (flags & (CodeSection | ExecuteSection)) {
            end = std::max<uint64_t>(end, base + static_cast<uint64_t>(address) + size);
        }
    }
    if (end == 0) { // no section table: base and size of code
        uint32_t codeSize = 0, codeBase = 0;
        if (!pe.U32(optional + 4, codeSize) || !pe.U32(optional + 20, codeBase)) return false;
        start = base + static_cast<uint64_t>(codeBase);
        end = start + codeSize;
    }
    uint32_t dataBase = 0, dataSize = 0;
    if (magic == Pe32Magic && pe.U32(optional + 24, dataBase) && pe.U32(optional + 8, dataSize) &&
        dataBase != 0) {
        start = std::min<uint64_t>(start, base + static_cast<uint64_t>(dataBase));
        end = std::max<uint64_t>(end, base + static_cast<uint64_t>(dataBase) + dataSize);
    }
    range.start = static_cast<uint32_t>(std::min<uint64_t>(start, 0xFFFFFFFFull));
    range.end = std::min<uint64_t>(end, 0x100000000ull);
    return range.start < range.end;
}

} // namespace

bool ModuleRangeOf(TCodeSource source, uint32_t address, TAddressRange& range) {
    TMemoryRegion region;
    if (!source.hooks.QueryRegion(address, region) || !region.committed) return false;
    if (region.allocationBase != 0 && ImageCodeRange(source.memory, region.allocationBase, range))
        return true;
    range.start = region.start;
    range.end =
        std::min<uint64_t>(static_cast<uint64_t>(region.start) + region.size, 0x100000000ull);
    return true;
}

} // namespace X86
