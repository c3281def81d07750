// The time stamps of the latest ten exceptions, newest first, in whole seconds since
// 1601-01-01 UTC (a system time's file time divided by 10,000,000). Every exception that is not
// hidden is pushed; the automatic restart and close rules read it, and a restarted instance takes
// over its predecessor's ring (80 bytes, little-endian). Not thread-safe: the handling thread
// owns it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

class ExceptionTimeRing {
public:
    static constexpr size_t kCount = 10;
    static constexpr size_t kBytes = kCount * 8;

    // Drops the oldest stamp and stores `now` in front.
    void Push(uint64_t now);
    uint64_t At(size_t index) const { return index < kCount ? stamps_[index] : 0; }

    // The rule of AutoRestart and AutoClose: 0 (or less) never, 1 always; N > 1 only when all
    // ten stamps are set and the oldest lies at most N seconds before now.
    bool RuleHolds(int32_t setting, uint64_t now) const;

    void Save(uint8_t (&bytes)[kBytes]) const;
    void Load(const uint8_t (&bytes)[kBytes]);

private:
    uint64_t stamps_[kCount] = {};
};

// Seconds since 1601 from a file time (100-nanosecond intervals since 1601-01-01 UTC).
constexpr uint64_t RingSecondsFromFileTime(uint64_t fileTime) {
    return fileTime / 10'000'000;
}

} // namespace qv
