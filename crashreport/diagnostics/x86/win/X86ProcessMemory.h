// The code analyser's view of this process's memory: every read is a guarded read, so
// decoding code that cannot be read (PAGE_NOACCESS, guard pages, released or never committed
// memory) yields an invalid instruction instead of a fault.
//
// Copy-on-write pages (PAGE_WRITECOPY, PAGE_EXECUTE_WRITECOPY) are read as well, although the
// guarded read refuses them: they read like read-only pages, and they hold what analysis needs.
// Wine reports every writable section of an image as copy-on-write even after the loader has
// written it, so the import address table that every call to a system routine goes through is
// such a page there; on Windows a data page (a jump table, say) stays so until first written.
// Guard pages stay unreadable, as does every page that is not committed.
//
// A reader copies whole pages and keeps the last few, because one analysis reads many small
// pieces (an instruction's bytes, an import pointer, a jump table entry) of the same pages and
// every guarded read costs a region query and a process-memory read (a server round trip under
// Wine). A reader therefore sees each page as it was when it first read it; it is meant to live
// for one analysis or one disassembly, on one thread. It allocates nothing and never throws.
//
// While a TSharedImagePages lives (a bug report's completion), readers also share their copies
// of image pages that cannot be written (code and read-only data of loaded modules): the walk of
// every thread of a report decodes the same system routines, and without it each walk copied
// the same pages again. A shared copy, too, is the page as it was when first read.
#pragma once

#include "crashreport/diagnostics/image/GuardedReadSnapshot.h"
#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <cstddef>
#include <cstdint>

namespace X86 {

// The shared copies of image pages, from the first scope's start to the last scope's end (scopes
// may nest and overlap on several threads). Without memory for the copies, nothing is shared.
class TSharedImagePages {
public:
    TSharedImagePages();
    ~TSharedImagePages();
    TSharedImagePages(const TSharedImagePages&) = delete;
    TSharedImagePages& operator=(const TSharedImagePages&) = delete;
};

class TProcessMemoryReader final : public IMemoryReader {
public:
    // With a snapshot (from qv::TakeReadableSnapshot, owned by the caller, outliving the
    // reader), readability is taken from it instead of being asked of the system per page.
    explicit TProcessMemoryReader(const qv::TDATryRead* snapshot = nullptr) : snapshot_(snapshot) {}
    TProcessMemoryReader(const TProcessMemoryReader&) = delete;
    TProcessMemoryReader& operator=(const TProcessMemoryReader&) = delete;

    // False when any byte of [address, address + count) is unreadable or the range wraps
    // around the address space; a count of 0 succeeds.
    bool Read(uint32_t address, void* destination, uint32_t count) override;

    // Forgets the cached pages, so that the next reads see memory as it is now.
    void Forget();

    // Page copies made so far (one per page brought into the cache).
    uint32_t PageReads() const { return pageReads_; }

private:
    static constexpr uint32_t PageSize = 4096; // the x86 page: protection is per page
    static constexpr int CachedPages = 4;
    const uint8_t* Page(uint32_t pageAddress);
    bool CopyPage(uint32_t pageAddress, uint8_t* destination);

    const qv::TDATryRead* snapshot_;
    uint32_t cachedAddress_[CachedPages] = {};
    bool cachedValid_[CachedPages] = {};
    int nextVictim_ = 0;
    uint32_t pageReads_ = 0;
    uint8_t pages_[CachedPages][PageSize];
};

} // namespace X86
