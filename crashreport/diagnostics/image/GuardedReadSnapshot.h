// The readable-region snapshot: which address ranges of the process could be read when the
// snapshot was taken. Guarded reads consult it instead of asking the system once per read,
// and it is what keeps reads honest where the system's process-memory read copies through
// inaccessible pages (Wine reads PAGE_NOACCESS and guard pages and returns zeros for free
// ranges).
//
// The snapshot is filled by the Win32 side (TakeReadableSnapshot walks VirtualQuery); this
// portable part holds the entries and answers range queries. It allocates with malloc and
// realloc and never throws: an allocation failure is remembered and makes every query fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

struct ReadableRegion {
    uint64_t start = 0; // first address
    uint64_t end = 0;   // one past the last address
    bool readable = false;
};

// Entries cover the address space from 0 upward without gaps, in ascending order, and
// neighbouring entries always differ in readability (equal ones are joined as they are added).
class TDATryRead {
public:
    TDATryRead() = default;
    TDATryRead(const TDATryRead&) = delete;
    TDATryRead& operator=(const TDATryRead&) = delete;
    ~TDATryRead();

    // Appends the range [start, end). A gap before start (when start is above the current end)
    // is recorded as unreadable; a range that starts below the current end is cut to begin
    // there. Returns false (and marks the snapshot failed) when memory runs out.
    bool Add(uint64_t start, uint64_t end, bool readable);

    // True when every byte of [address, address + count) lies in readable entries; a count of
    // 0 asks about address alone. False for a failed snapshot and beyond the last entry.
    bool IsReadable(uint64_t address, uint64_t count) const;

    size_t Count() const { return count_; }
    const ReadableRegion& At(size_t index) const { return entries_[index]; }
    size_t Capacity() const { return capacity_; }
    bool Failed() const { return failed_; }

private:
    bool Grow();

    ReadableRegion* entries_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

} // namespace qv
