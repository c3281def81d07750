// File versions as the version resource's root block holds them (VS_FIXEDFILEINFO): a 64-bit
// value, major << 48 | minor << 32 | release << 16 | build. 0 means "no version".
#pragma once

#include <cstdint>
#include <string>

namespace qv {

constexpr uint64_t MakeFileVersion(uint16_t major, uint16_t minor, uint16_t release,
                                   uint16_t build) {
    return uint64_t{major} << 48 | uint64_t{minor} << 32 | uint64_t{release} << 16 | build;
}

// "major.minor.release.build" in decimal.
std::string FormatFileVersion(uint64_t version);

} // namespace qv
