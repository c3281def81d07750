/*
 * Keeps the ten latest exception stamps newest first. Push shifts each stamp one slot back,
 * RuleHolds compares the oldest stamp with now, and Save and Load copy all stamps to and from 80
 * little-endian bytes.
 */
#include "crashreport/pipeline/ExceptionTimeRing.h"

namespace qv {

void ExceptionTimeRing::Push(uint64_t now) {
    // Copies from the back so that no stamp is overwritten before it moves; the stamp in the last
    // slot is lost.
    for (size_t i = kCount - 1; i > 0; --i)
        stamps_[i] = stamps_[i - 1];
    stamps_[0] = now;
}

bool ExceptionTimeRing::RuleHolds(int32_t setting, uint64_t now) const {
    if (setting <= 0) return false;
    if (setting == 1) return true;
    // A zero stamp means fewer than ten exceptions so far, so no rule above 1 can hold.
    for (uint64_t stamp : stamps_)
        if (stamp == 0) return false;
    // Example: with setting 60, now 1000 and oldest 950, the span is 50, so the rule holds.
    const uint64_t oldest = stamps_[kCount - 1];
    // A clock set back makes the oldest stamp lie in the future: the span counts as zero.
    return oldest >= now || now - oldest <= static_cast<uint64_t>(setting);
}

void ExceptionTimeRing::Save(uint8_t (&bytes)[kBytes]) const {
    for (size_t i = 0; i < kCount; ++i)
        for (size_t b = 0; b < 8; ++b)
            bytes[i * 8 + b] = static_cast<uint8_t>(stamps_[i] >> (8 * b));
}

void ExceptionTimeRing::Load(const uint8_t (&bytes)[kBytes]) {
    for (size_t i = 0; i < kCount; ++i) {
        uint64_t stamp = 0;
        for (size_t b = 0; b < 8; ++b)
            stamp |= static_cast<uint64_t>(bytes[i * 8 + b]) << (8 * b);
        stamps_[i] = stamp;
    }
}

} // namespace qv
