// Guarded reads of readable, inaccessible, guard, reserved and free memory, and across a
// boundary into unreadable memory, with and without a readable-region snapshot. Under Wine the
// system's read service copies inaccessible pages, so these cases fail only if the readability
// check works; a fault would end the test program.
#include "crashreport/diagnostics/image/win/GuardedRead.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace qv {
namespace {

constexpr size_t kPage = 4096;

// Five pages: readable, inaccessible, guard, reserved only, readable (executable).
class Pages {
public:
    Pages() {
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 5 * kPage, MEM_RESERVE, PAGE_NOACCESS));
        VirtualAlloc(base_, kPage, MEM_COMMIT, PAGE_READWRITE);
        VirtualAlloc(base_ + kPage, kPage, MEM_COMMIT, PAGE_NOACCESS);
        VirtualAlloc(base_ + 2 * kPage, kPage, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
        VirtualAlloc(base_ + 4 * kPage, kPage, MEM_COMMIT, PAGE_READWRITE);
        for (size_t i = 0; i < kPage; ++i)
            base_[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < kPage; ++i)
            base_[4 * kPage + i] = static_cast<uint8_t>(i * 3);
        DWORD old;
        VirtualProtect(base_ + 4 * kPage, kPage, PAGE_EXECUTE_READ, &old);
    }
    ~Pages() { VirtualFree(base_, 0, MEM_RELEASE); }
    uint8_t* At(size_t offset) const { return base_ + offset; }

private:
    uint8_t* base_ = nullptr;
};

// An address range that was allocated and released again.
uint8_t* FreedAddress() {
    void* p = VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READWRITE);
    VirtualFree(p, 0, MEM_RELEASE);
    return static_cast<uint8_t*>(p);
}

struct Case {
    const char* what;
    const void* source;
    size_t count;
    bool ok;
    const void* expected; // bytes the read must deliver
};

void RunCases(const Case* cases, size_t n, const TDATryRead* snapshot) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        ASSERT_LE(cases[i].count, sizeof buffer);
        EXPECT_EQ(GuardedRead(cases[i].source, buffer, cases[i].count, snapshot), cases[i].ok);
        if (cases[i].ok && cases[i].expected) {
            EXPECT_EQ(0, std::memcmp(buffer, cases[i].expected, cases[i].count));
        }
    }
}

TEST(GuardedRead, ReadableUnreadableCrossingAndNull) {
    Pages pages;
    uint8_t* freed = FreedAddress();
    const int local[4] = {11, 22, 33, 44};
    const Case cases[] = {
        {"readable page", pages.At(100), 32, true, pages.At(100)},
        {"stack", local, sizeof local, true, local},
        {"code", reinterpret_cast<const void*>(&GuardedRead), 16, true,
         reinterpret_cast<const void*>(&GuardedRead)},
        {"execute-read page", pages.At(4 * kPage), 64, true, pages.At(4 * kPage)},
        {"up to the end of the readable page", pages.At(kPage - 16), 16, true,
         pages.At(kPage - 16)},
        {"one byte into the inaccessible page", pages.At(kPage - 16), 17, false, nullptr},
        {"across into the inaccessible page", pages.At(kPage - 8), 16, false, nullptr},
        {"inaccessible page", pages.At(kPage), 4, false, nullptr},
        {"guard page", pages.At(2 * kPage + 8), 4, false, nullptr},
        {"reserved page", pages.At(3 * kPage), 4, false, nullptr},
        {"released memory", freed, 4, false, nullptr},
        {"null", nullptr, 4, false, nullptr},
        {"null, nothing to read", nullptr, 0, false, nullptr},
        {"nothing to read", pages.At(0), 0, true, nullptr},
        {"last bytes of the address space", reinterpret_cast<const void*>(~uintptr_t{0} - 3), 4,
         false, nullptr},
        {"range wrapping around", pages.At(0), SIZE_MAX, false, nullptr},
    };
    {
        SCOPED_TRACE("without snapshot");
        RunCases(cases, std::size(cases) - 1, nullptr); // the buffer bound refuses SIZE_MAX
    }
    TDATryRead* snapshot = TakeReadableSnapshot();
    ASSERT_TRUE(snapshot);
    {
        SCOPED_TRACE("with snapshot");
        RunCases(cases, std::size(cases) - 1, snapshot);
    }
    uint8_t sink[1];
    EXPECT_FALSE(GuardedRead(pages.At(0), sink, SIZE_MAX, snapshot));
    EXPECT_FALSE(GuardedRead(pages.At(0), sink, SIZE_MAX, nullptr));
    EXPECT_FALSE(GuardedRead(pages.At(0), nullptr, 4, nullptr));
    ReleaseReadableSnapshot(snapshot);

    // The guard page was never touched: it still raises its one-shot exception state.
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(pages.At(2 * kPage), &info, sizeof info), sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD));
}

TEST(GuardedRead, SnapshotCoversTheAddressSpaceInAscendingJoinedRegions) {
    Pages pages;
    TDATryRead* snapshot = TakeReadableSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_GT(snapshot->Count(), 4u);
    EXPECT_EQ(snapshot->At(0).start, 0u);
    EXPECT_FALSE(snapshot->At(0).readable); // the first 64 KB are never mapped
    for (size_t i = 1; i < snapshot->Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snapshot->At(i).start, snapshot->At(i - 1).end);
        EXPECT_NE(snapshot->At(i).readable, snapshot->At(i - 1).readable);
    }
    const uintptr_t page0 = reinterpret_cast<uintptr_t>(pages.At(0));
    EXPECT_TRUE(snapshot->IsReadable(page0, kPage));
    EXPECT_FALSE(snapshot->IsReadable(page0 + kPage, 1));
    EXPECT_FALSE(snapshot->IsReadable(page0, kPage + 1));
    EXPECT_TRUE(snapshot->IsReadable(page0 + 4 * kPage, kPage));
    ReleaseReadableSnapshot(snapshot);
    ReleaseReadableSnapshot(nullptr); // allowed, does nothing
}

TEST(GuardedRead, SnapshotKeepsItsViewOfEarlierMemory) {
    // A snapshot belongs to the moment it was taken: memory released afterwards still counts
    // as readable there, and the system read then fails instead of faulting (on Windows; Wine
    // returns zeros for the released range).
    void* p = VirtualAlloc(nullptr, kPage, MEM_COMMIT, PAGE_READWRITE);
    static_cast<uint8_t*>(p)[0] = 42;
    TDATryRead* snapshot = TakeReadableSnapshot();
    ASSERT_TRUE(snapshot);
    uint8_t byte = 0;
    EXPECT_TRUE(GuardedRead(p, &byte, 1, snapshot));
    EXPECT_EQ(byte, 42);
    VirtualFree(p, 0, MEM_RELEASE);
    EXPECT_FALSE(GuardedRead(p, &byte, 1, nullptr));
    GuardedRead(p, &byte, 1, snapshot); // either result; it must not fault
    ReleaseReadableSnapshot(snapshot);
}

TEST(GuardedRead, ReadableProtections) {
    struct Case {
        DWORD protection;
        bool readable;
    };
    const Case cases[] = {
        {PAGE_READONLY, true},
        {PAGE_READWRITE, true},
        {PAGE_EXECUTE, true},
        {PAGE_EXECUTE_READ, true},
        {PAGE_EXECUTE_READWRITE, true},
        {PAGE_NOACCESS, false},
        {PAGE_WRITECOPY, true},
        {PAGE_EXECUTE_WRITECOPY, true},
        {PAGE_WRITECOPY | PAGE_GUARD, false},
        {PAGE_READWRITE | PAGE_GUARD, false},
        {PAGE_READONLY | PAGE_NOCACHE, false},
        {0, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IsReadableProtection(cases[i].protection), cases[i].readable);
    }
}

} // namespace
} // namespace qv
