#include "crashreport/diagnostics/image/GuardedReadSnapshot.h"

#include <cstdlib>

namespace qv {

namespace {
constexpr size_t kInitialCapacity = 64;
}

TDATryRead::~TDATryRead() {
    std::free(entries_);
}

bool TDATryRead::Grow() {
    // Starts at 64 entries and grows by half, which suits the few hundred regions of a
    // typical 32-bit process.
    const size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_ + capacity_ / 2;
    void* grown = std::realloc(entries_, capacity * sizeof(ReadableRegion));
    if (!grown) {
        failed_ = true;
        return false;
    }
    entries_ = static_cast<ReadableRegion*>(grown);
    capacity_ = capacity;
    return true;
}

bool TDATryRead::Add(uint64_t start, uint64_t end, bool readable) {
    if (failed_) return false;
    const uint64_t covered = count_ == 0 ? 0 : entries_[count_ - 1].end;
    if (start < covered) start = covered;
    if (end <= start) return true;
    if (start > covered && !Add(covered, start, false)) return false;
    if (count_ > 0 && entries_[count_ - 1].readable == readable) {
        entries_[count_ - 1].end = end;
        return true;
    }
    if (count_ == capacity_ && !Grow()) return false;
    entries_[count_++] = {start, end, readable};
    return true;
}

bool TDATryRead::IsReadable(uint64_t address, uint64_t count) const {
    if (failed_ || count_ == 0) return false;
    // Binary search for the last entry that starts at or before address.
    size_t low = 0, high = count_;
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (entries_[middle].start <= address)
            low = middle;
        else
            high = middle;
    }
    const ReadableRegion& region = entries_[low];
    if (!region.readable || address < region.start || address >= region.end) return false;
    // Neighbours differ in readability, so the range must end inside this entry.
    return count <= region.end - address;
}

} // namespace qv
