// Builds small PE images for the tests: a header page, a code section and a read-only data
// section holding an export directory, in either layout. File layout: raw data at 0x400 and
// 0x600 (file alignment 0x200); mapped layout: sections at 0x1000 and 0x2000 (section
// alignment 0x1000), so every file offset differs from its RVA.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::test {

struct TestExport {
    std::string name;      // empty: exported by ordinal only
    uint32_t rva = 0;      // address entry (ignored for forwarders)
    std::string forwarder; // non-empty: forwarder text
};

struct TestPe {
    bool is64 = false;
    uint32_t ordinalBase = 1;
    std::vector<TestExport> exports; // in ordinal order
    std::string dllName = "test.dll";
};

constexpr uint32_t kTextRva = 0x1000, kTextRaw = 0x400, kTextSize = 0x200;
constexpr uint32_t kDataRva = 0x2000, kDataRaw = 0x600, kDataSize = 0x800;
constexpr uint32_t kTestImageSize = 0x3000;
constexpr uint32_t kNtOffset = 0x80;

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// The export data as it stands at kDataRva: directory, address table, name pointers,
// ordinals, then the texts. Names are sorted as a linker would sort them.
inline std::vector<uint8_t> BuildExportData(const TestPe& pe) {
    std::vector<uint8_t> d(kDataSize, 0);
    const uint32_t n = static_cast<uint32_t>(pe.exports.size());
    std::vector<std::pair<std::string, uint32_t>> named;
    for (uint32_t i = 0; i < n; ++i)
        if (!pe.exports[i].name.empty()) named.push_back({pe.exports[i].name, i});
    std::sort(named.begin(), named.end());
    const uint32_t eat = 40, names = eat + 4 * n,
                   ords = names + 4 * static_cast<uint32_t>(named.size());
    uint32_t text = ords + 2 * static_cast<uint32_t>(named.size());
    auto putText = [&](const std::string& s) {
        const uint32_t at = text;
        std::memcpy(d.data() + at, s.c_str(), s.size() + 1);
        text += static_cast<uint32_t>(s.size()) + 1;
        return kDataRva + at;
    };
    Put32(d, 12, putText(pe.dllName));
    Put32(d, 16, pe.ordinalBase);
    Put32(d, 20, n);
    Put32(d, 24, static_cast<uint32_t>(named.size()));
    Put32(d, 28, kDataRva + eat);
    Put32(d, 32, kDataRva + names);
    Put32(d, 36, kDataRva + ords);
    for (size_t k = 0; k < named.size(); ++k) {
        Put32(d, names + 4 * k, putText(named[k].first));
        Put16(d, ords + 2 * k, named[k].second);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const TestExport& e = pe.exports[i];
        Put32(d, eat + 4 * i, e.forwarder.empty() ? e.rva : putText(e.forwarder));
    }
    d.resize(text);
    return d;
}

// mapped = true gives the image as the loader lays it out in memory.
inline std::vector<uint8_t> BuildTestPe(const TestPe& pe, bool mapped) {
    const std::vector<uint8_t> exportData = BuildExportData(pe);
    std::vector<uint8_t> b(mapped ? kTestImageSize : kDataRaw + kDataSize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kNtOffset);
    Put32(b, kNtOffset, 0x00004550);
    const size_t fh = kNtOffset + 4;
    const uint32_t optionalSize = pe.is64 ? 0xF0 : 0xE0;
    Put16(b, fh, pe.is64 ? 0x8664 : 0x14C);
    Put16(b, fh + 2, 2);
    Put32(b, fh + 4, 0x5E0F1234);
    Put16(b, fh + 16, optionalSize);
    Put16(b, fh + 18, 0x2102);
    const size_t oh = fh + 20;
    Put16(b, oh, pe.is64 ? 0x20B : 0x10B);
    Put32(b, oh + 4, kTextSize);
    Put32(b, oh + 8, kDataSize);
    Put32(b, oh + 16, kTextRva + 0x10);
    Put32(b, oh + 20, kTextRva);
    if (pe.is64) {
        Put32(b, oh + 24, 0x80000000);
        Put32(b, oh + 28, 0x1);
    } else {
        Put32(b, oh + 24, kDataRva);
        Put32(b, oh + 28, 0x10000000);
    }
    Put32(b, oh + 32, 0x1000);
    Put32(b, oh + 36, 0x200);
    Put32(b, oh + 56, kTestImageSize);
    Put32(b, oh + 60, 0x400);
    Put16(b, oh + 68, 2);
    const size_t dirs = oh + (pe.is64 ? 112 : 96);
    Put32(b, dirs - 4, 16);
    Put32(b, dirs, kDataRva);
    Put32(b, dirs + 4, static_cast<uint32_t>(exportData.size()));
    const size_t st = oh + optionalSize;
    auto section = [&](size_t at, const char* name, uint32_t rva, uint32_t raw, uint32_t size,
                       uint32_t flags) {
        std::memcpy(b.data() + at, name, std::strlen(name));
        Put32(b, at + 8, size);
        Put32(b, at + 12, rva);
        Put32(b, at + 16, size);
        Put32(b, at + 20, raw);
        Put32(b, at + 36, flags);
    };
    section(st, ".text", kTextRva, kTextRaw, kTextSize, 0x60000020);
    section(st + 40, ".rdata", kDataRva, kDataRaw, kDataSize, 0x40000040);
    const uint32_t textAt = mapped ? kTextRva : kTextRaw;
    for (uint32_t i = 0; i < kTextSize; ++i)
        b[textAt + i] = static_cast<uint8_t>(0x90 + i % 7);
    std::memcpy(b.data() + (mapped ? kDataRva : kDataRaw), exportData.data(), exportData.size());
    return b;
}

} // namespace qv::test
