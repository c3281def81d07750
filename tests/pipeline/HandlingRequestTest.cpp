// The 56-byte handling request, the context rule, the lock-word rules and the address
// normalisation on hand-made code.
#include "crashreport/pipeline/HandlingRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

TEST(HandlingRequest, BytesAtTheirOffsets) {
    THandlingRequest request;
    request.completionEvent = 0x11111111;
    request.threadId = 0x22222222;
    request.kind = 2;
    request.exceptObject = 0x33333333;
    request.exceptAddress = 0x00401234;
    request.mayContinue = 1;
    request.stackPointer = 0x0012FF00;
    request.framePointer = 0x0012FF40;
    request.context = 0x44444444;
    request.reportText = 0;
    request.source = 14;
    request.relatedObject = 0x55555555;
    request.package = 0;
    request.preparedStack = 0x66666666;
    uint8_t bytes[kHandlingRequestSize];
    EncodeHandlingRequest(request, bytes);
    const uint8_t expected[kHandlingRequestSize] = {
        0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 2, 0, 0,    0,    0x33, 0x33,
        0x33, 0x33, 0x34, 0x12, 0x40, 0x00, 1,    0,    0, 0, 0x00, 0xFF, 0x12, 0x00,
        0x40, 0xFF, 0x12, 0x00, 0x44, 0x44, 0x44, 0x44, 0, 0, 0,    0,    14,   0,
        0,    0,    0x55, 0x55, 0x55, 0x55, 0,    0,    0, 0, 0x66, 0x66, 0x66, 0x66};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    const THandlingRequest back = DecodeHandlingRequest(bytes);
    EXPECT_EQ(std::memcmp(&back, &request, sizeof back), 0);
}

TEST(HandlingRequest, ContextDescribesAddress) {
    struct Case {
        uint32_t address, eip;
        bool describes;
    };
    const Case cases[] = {{0x401000, 0x401000, true},
                          {0x401004, 0x401000, true},
                          {0x401005, 0x401000, false},
                          {0x400FFF, 0x401000, false},
                          {0, 0x401000, false}};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ContextDescribesAddress(cases[i].address, cases[i].eip), cases[i].describes)
            << "case " << i;
}

TEST(HandlingRequest, LockWords) {
    struct Case {
        int32_t count;
        TLockLayout layout;
        bool held;
    };
    const Case cases[] = {
        {-1, TLockLayout::Older, false}, {0, TLockLayout::Older, true},
        {3, TLockLayout::Older, true},   {-1, TLockLayout::Newer, false},
        {-2, TLockLayout::Newer, true},  {-6, TLockLayout::Newer, true},
        {-5, TLockLayout::Newer, false}, // free, with waiters woken
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(LockCountHeld(cases[i].count, cases[i].layout), cases[i].held) << "case " << i;
    EXPECT_EQ(LockLayoutFromEnteredCount(0), TLockLayout::Older);
    EXPECT_EQ(LockLayoutFromEnteredCount(-2), TLockLayout::Newer);
}

class TBytes : public X86::IMemoryReader {
public:
    TBytes(uint32_t base, std::vector<uint8_t> bytes) : base_(base), bytes_(std::move(bytes)) {}
    bool Read(uint32_t address, void* destination, uint32_t count) override {
        if (address < base_ || address - base_ + uint64_t{count} > bytes_.size()) return false;
        std::memcpy(destination, bytes_.data() + (address - base_), count);
        return true;
    }

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

TEST(HandlingRequest, NormaliseExceptionAddress) {
    constexpr uint32_t kStart = 0x401000;
    // push ebp; mov ebp,esp; call rel32; mov eax,[ebp+8]; pop ebp; ret
    TBytes code(kStart,
                {0x55, 0x89, 0xE5, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x8B, 0x45, 0x08, 0x5D, 0xC3});
    struct Case {
        uint32_t address, end, expected;
    };
    const Case cases[] = {
        {kStart + 8, kStart + 13, kStart + 8}, // boundary (the return address of the call)
        {kStart + 4, kStart + 13, kStart + 8}, // the call's operand: moved forward by 4
        {kStart + 5, kStart + 13, kStart + 5}, // neither it nor +4 is a boundary
        {kStart + 4, 0, kStart + 8},           // routine end not recorded
        {kStart + 12, kStart + 13, kStart + 12},
        {kStart - 1, kStart + 13, kStart - 1}, // outside the routine
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(NormaliseExceptionAddress(code, kStart, cases[i].end, cases[i].address),
                  cases[i].expected)
            << "case " << i;
}

} // namespace
} // namespace qv
