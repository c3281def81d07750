/*
 * Per-walk caches in front of the code analyser's hooks and the guarded memory reader. Region
 * answers are kept by start address and reused for any address inside them; export and debug names
 * are kept by exact address, and special routines by the allocation base of the module holding the
 * entry. Code memory is read as whole 4096-byte pages, each fetched once, with unreadable pages
 * remembered as null. After MaxPages pages the cache stops growing and further reads go straight
 * to the inner reader.
 */
#include "crashreport/diagnostics/stackwalk/StackWalkCache.h"

#include <cstring>

namespace qv::diag {

bool TWalkCodeHooks::QueryRegion(uint32_t address, X86::TMemoryRegion& region) {
    // upper_bound and one step back give the cached region with the greatest start at or below
    // address. The unsigned difference tests containment in one compare: start 0x400000, size
    // 0x1000 holds 0x400FFF (difference 0xFFF) but not 0x401000.
    auto at = regions_.upper_bound(address);
    if (at != regions_.begin()) {
        --at;
        if (address - at->second.start < at->second.size) {
            region = at->second;
            return true;
        }
    }
    ++regionQueries_;
    X86::TMemoryRegion found;
    // A failed lookup is not cached, so the same address is asked again next time.
    if (!inner_.QueryRegion(address, found)) return false;
    region = found;
    // Only a region that holds the address can answer for others.
    if (found.size != 0 && address >= found.start && address - found.start < found.size) {
        // A module's whole image replaces the pieces of it that were cached before.
        auto first = regions_.lower_bound(found.start);
        // Removes every cached region that starts inside the new one. Because lower_bound begins
        // at found.start, the unsigned difference also stops cleanly near the top of the address
        // space.
        while (first != regions_.end() && first->first - found.start < found.size)
            first = regions_.erase(first);
        regions_[found.start] = found;
    }
    return true;
}

std::string TWalkCodeHooks::ExportNameAt(uint32_t address) {
    auto [at, added] = exportNames_.try_emplace(address);
    // Empty answers are cached too, so an address without a name reaches the inner hooks once.
    if (added) at->second = inner_.ExportNameAt(address);
    return at->second;
}

std::string TWalkCodeHooks::DebugNameAt(uint32_t address) {
    auto [at, added] = debugNames_.try_emplace(address);
    if (added) at->second = inner_.DebugNameAt(address);
    return at->second;
}

X86::TSpecialRoutines TWalkCodeHooks::SpecialRoutinesFor(uint32_t entry) {
    X86::TMemoryRegion region;
    const uint32_t module =
        QueryRegion(entry, region) && region.committed ? region.allocationBase : 0;
    auto [at, added] = helpers_.try_emplace(module);
    if (added) at->second = inner_.SpecialRoutinesFor(entry);
    return at->second;
}

const uint8_t* TWalkPageCache::Page(uint32_t pageAddress, bool& full) {
    full = false;
    const auto known = pages_.find(pageAddress);
    if (known != pages_.end()) return known->second.get();
    if (pages_.size() >= MaxPages) {
        full = true;
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> page(new uint8_t[PageSize]);
    // A failed read is cached as null, so an unreadable page is never read again in this walk.
    if (!inner_.Read(pageAddress, page.get(), PageSize)) page.reset();
    return pages_.emplace(pageAddress, std::move(page)).first->second.get();
}

bool TWalkPageCache::Read(uint32_t address, void* destination, uint32_t count) {
    // Rejects ranges that would wrap past 4 GB: address 0xFFFFFFFE with count 3 gives 2 > 1. A
    // count of 0 succeeds without reading.
    if (count != 0 && count - 1 > UINT32_MAX - address) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        const uint32_t pageAddress = address & ~(PageSize - 1);
        const uint32_t within = address - pageAddress;
        // Splits the read at page ends: address 0x1FFE with count 4 copies 2 bytes from page
        // 0x1000, then 2 from page 0x2000.
        const uint32_t piece = count < PageSize - within ? count : PageSize - within;
        bool full = false;
        const uint8_t* page = Page(pageAddress, full);
        if (full) {
            if (!inner_.Read(address, out, piece)) return false;
        } else if (!page) {
            // One unreadable page fails the whole read, though earlier pieces are already in
            // destination.
            return false;
        } else {
            std::memcpy(out, page + within, piece);
        }
        out += piece;
        address += piece;
        count -= piece;
    }
    return true;
}

} // namespace qv::diag
