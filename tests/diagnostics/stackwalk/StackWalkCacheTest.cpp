// The per-walk caches: region lookups inside a region found before do not reach the inner
// hooks, names are asked once per address, code pages are read once (unreadable ones too), and
// a full page cache reads through instead of failing.
#include "crashreport/diagnostics/stackwalk/StackWalkCache.h"
#include "tests/diagnostics/stackwalk/StackWalkTestSupport.h"

#include <gtest/gtest.h>

namespace {

using StackWalkTest::TBlockMemory;
using StackWalkTest::TRegionHooks;

// Wraps TRegionHooks and counts every region query and every name request that reaches it, so the
// tests can tell which lookups the cache answered itself and which it passed through; each name is
// "export" followed by the address in decimal.
class TCountingHooks final : public X86::ICodeAnalyserHooks {
public:
    bool QueryRegion(uint32_t address, X86::TMemoryRegion& region) override {
        ++queries;
        return regions.QueryRegion(address, region);
    }
    std::string ExportNameAt(uint32_t address) override {
        ++names;
        return "export" + std::to_string(address);
    }
    TRegionHooks regions;
    int queries = 0, names = 0;
};

TEST(StackWalkCache, RegionLookupsReachTheSystemOncePerRegion) {
    TCountingHooks inner;
    inner.regions.regions = {{0x00400000, 0x10000, 0x00400000}, {0x10000000, 0x2000, 0x10000000}};
    qv::diag::TWalkCodeHooks hooks(inner);
    struct TCase {
        uint32_t address;
        bool found;
        uint32_t start;
        int queriesAfter;
    };
    // Traced in order: 0x00401234 misses the empty cache and asks once (1); 0x0040FFFF and
    // 0x00400000 fall inside the first region found and stay at 1; 0x10001000 is in a new region
    // (2); 0x00410000 lies just past the first region, is not found (3), and asking again goes
    // back to the system (4); 0x10000004 is inside the second region found and stays at 4.
    const TCase cases[] = {
        {0x00401234, true, 0x00400000, 1}, {0x0040FFFF, true, 0x00400000, 1},
        {0x00400000, true, 0x00400000, 1}, {0x10001000, true, 0x10000000, 2},
        {0x00410000, false, 0, 3},         {0x00410000, false, 0, 4}, // misses are asked again
        {0x10000004, true, 0x10000000, 4},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        X86::TMemoryRegion region;
        EXPECT_EQ(hooks.QueryRegion(cases[i].address, region), cases[i].found) << "case " << i;
        if (cases[i].found) {
            EXPECT_EQ(region.start, cases[i].start) << "case " << i;
        }
        EXPECT_EQ(inner.queries, cases[i].queriesAfter) << "case " << i;
        // The cache's own RegionQueries count has to agree with the inner counter after every
        // case.
        EXPECT_EQ(hooks.RegionQueries(), static_cast<uint32_t>(cases[i].queriesAfter))
            << "case " << i;
    }
    EXPECT_EQ(hooks.ExportNameAt(5), "export5");
    EXPECT_EQ(hooks.ExportNameAt(5), "export5");
    // The second request for address 5 is answered from the cache, so only one reaches the inner
    // hooks.
    EXPECT_EQ(inner.names, 1);
}

TEST(StackWalkCache, CodePagesAreReadOnce) {
    TBlockMemory inner;
    std::vector<uint8_t> bytes(0x2000);
    // The i * 7 pattern gives nearby offsets different bytes, so a copy taken from the wrong
    // offset fails the byte checks.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    inner.Put(0x00401000, bytes);
    qv::diag::TWalkPageCache cache(inner);
    uint8_t out[16] = {};
    // 0x00401FFC + 8 starts in the page at 0x00401000 and ends in the page at 0x00402000, so both
    // pages are read, one read each.
    ASSERT_TRUE(cache.Read(0x00401FFC, out, 8)); // across the two pages
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], bytes[0xFFC + i]) << i;
    const uint64_t reads = inner.reads;
    EXPECT_EQ(reads, 2u);
    ASSERT_TRUE(cache.Read(0x00401010, out, 4));
    // 0x00402FF0 + 16 ends exactly at 0x00403000, so it stays inside the second cached page and
    // needs no new read.
    ASSERT_TRUE(cache.Read(0x00402FF0, out, 16));
    EXPECT_EQ(inner.reads, reads);
    // Only 0x2000 bytes from 0x00401000 were put, so the page at 0x00403000 cannot be read; the
    // failed read is remembered and the next two reads fail without asking again, hence reads + 1.
    EXPECT_FALSE(cache.Read(0x00403000, out, 1)); // unreadable, remembered
    EXPECT_FALSE(cache.Read(0x00403800, out, 1));
    EXPECT_FALSE(cache.Read(0x00402FFF, out, 2)); // ends in the unreadable page
    EXPECT_EQ(inner.reads, reads + 1);
    // 0xFFFFFFFE + 4 runs past the top of the 32-bit address space and must fail.
    EXPECT_FALSE(cache.Read(0xFFFFFFFE, out, 4)); // wraps around
}

TEST(StackWalkCache, AFullPageCacheReadsThrough) {
    TBlockMemory inner;
    const uint32_t pages = qv::diag::TWalkPageCache::MaxPages + 4;
    // Four pages more than the cache can hold; reads from the later pages still have to succeed.
    inner.Put(0x01000000, std::vector<uint8_t>(pages * 4096, 0x5A));
    qv::diag::TWalkPageCache cache(inner);
    for (uint32_t p = 0; p < pages; ++p) {
        uint8_t b = 0;
        ASSERT_TRUE(cache.Read(0x01000000 + p * 4096 + 17, &b, 1)) << "page " << p;
        EXPECT_EQ(b, 0x5A) << "page " << p;
    }
}

} // namespace
