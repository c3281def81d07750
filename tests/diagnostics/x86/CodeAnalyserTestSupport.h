// Fixture for the function-analysis tests: a module of code at 00401000 (the memory region
// 00400000..00410000 is the module range), data at 00403000, and a far routine outside.
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyser.h"
#include "tests/diagnostics/x86/X86TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace X86Test {

constexpr uint32_t Code = 0x00401000;
constexpr uint32_t Data = 0x00403000;
constexpr uint32_t Far = 0x00500000; // outside the module

class CodeAnalyserFixture : public testing::Test {
protected:
    CodeAnalyserFixture() {
        hooks.regionStart = 0x00400000;
        hooks.regionSize = 0x10000;
        memory.Put(Far, Bytes({0xC3}));
    }

    X86::TFunctionInfo Analyse(TCodeWriter& writer, bool track = true) {
        writer.WriteTo(memory);
        return X86::AnalyseFunction({memory, hooks}, Code, track, hooks.special);
    }

    static const X86::TCodeArea* AreaAt(const X86::TFunctionInfo& info, uint32_t start) {
        for (const X86::TCodeArea& area : info.areas)
            if (area.start == start) return &area;
        return nullptr;
    }

    static int CountReachedFrom(const X86::TFunctionInfo& info, uint32_t from) {
        return static_cast<int>(
            std::count_if(info.areas.begin(), info.areas.end(), [from](const X86::TCodeArea& a) {
                return a.reachedFrom == from && !a.IsBlock();
            }));
    }

    // No two areas overlap, and every area was followed.
    static void ExpectDisjointAreas(const X86::TFunctionInfo& info) {
        std::vector<X86::TCodeArea> areas = info.areas;
        std::sort(areas.begin(), areas.end(),
                  [](const auto& a, const auto& b) { return a.start < b.start; });
        for (size_t i = 0; i < areas.size(); ++i) {
            EXPECT_TRUE(areas[i].Followed()) << std::hex << areas[i].start;
            if (i > 0) {
                EXPECT_GT(areas[i].start, areas[i - 1].end) << std::hex << areas[i].start;
            }
        }
    }

    TFakeMemory memory;
    TFakeHooks hooks;
};

} // namespace X86Test
