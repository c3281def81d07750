/*
 * Holds eight no-access memory regions, four only reserved and four committed, in atomic slots
 * that any thread may fill or empty. Allocation fills empty slots and reports whether each
 * succeeded, release frees them, and the count reads how many are held.
 */
#include "crashreport/pipeline/win/EmergencyReserve.h"

#include <windows.h>

#include <atomic>

namespace qv {

namespace {

constexpr int kRegionsPerKind = 4;
constexpr SIZE_T kReservedSize = 4 * 1024 * 1024;
constexpr SIZE_T kCommittedSize = 512 * 1024;

std::atomic<void*> reserved[kRegionsPerKind];
std::atomic<void*> committed[kRegionsPerKind];

bool Take(std::atomic<void*>& slot, SIZE_T size, DWORD type) {
    if (slot.load()) return true;
    void* region = VirtualAlloc(nullptr, size, type, PAGE_NOACCESS);
    if (!region) return false;
    void* expected = nullptr;
    // If another thread filled the slot first, this region is freed and the call still succeeds.
    if (!slot.compare_exchange_strong(expected, region)) VirtualFree(region, 0, MEM_RELEASE);
    return true;
}

void Give(std::atomic<void*>& slot) {
    if (void* region = slot.exchange(nullptr)) VirtualFree(region, 0, MEM_RELEASE);
}

} // namespace

bool AllocateEmergencyReserve() {
    bool all = true;
    for (int i = 0; i < kRegionsPerKind; ++i) {
        // Take is called before the && so a failure does not skip the remaining slots.
        all = Take(reserved[i], kReservedSize, MEM_RESERVE) && all;
        all = Take(committed[i], kCommittedSize, MEM_RESERVE | MEM_COMMIT) && all;
    }
    return all;
}

void ReleaseEmergencyReserve() {
    for (int i = 0; i < kRegionsPerKind; ++i) {
        Give(reserved[i]);
        Give(committed[i]);
    }
}

int EmergencyReserveRegions() {
    int held = 0;
    for (int i = 0; i < kRegionsPerKind; ++i)
        held += (reserved[i].load() != nullptr) + (committed[i].load() != nullptr);
    return held;
}

} // namespace qv
