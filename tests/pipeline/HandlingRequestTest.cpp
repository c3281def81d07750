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

TEST(HandlingRequest, CallBefore) {
    constexpr uint32_t kStart = 0x401000;
    // sub esp,12; call rel32; call [eax]; mov eax,[ebp+8]; call rel32 (last, does not return)
    TBytes code(kStart, {0x83, 0xEC, 0x0C, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xFF, 0x10, 0x8B, 0x45,
                         0x08, 0xE8, 0x20, 0x00, 0x00, 0x00});
    constexpr uint32_t kEnd = kStart + 18;
    struct Case {
        uint32_t returnAddress, end, expected;
    };
    const Case cases[] = {
        {kStart + 8, kEnd, kStart + 3},   // after a relative call
        {kStart + 10, kEnd, kStart + 8},  // after an indirect call
        {kEnd, kEnd, kStart + 13},        // the routine's last instruction, returning past it
        {kStart + 13, kEnd, 0},           // after a mov
        {kStart + 7, kEnd, 0},            // inside the call
        {kStart + 8, kStart + 5, 0},      // beyond the routine
        {kStart, kEnd, 0},                // at the start: nothing before it
        {kEnd + 4, kEnd + 4, 0},          // the code cannot be read up to it
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(CallBefore(code, kStart, cases[i].end, cases[i].returnAddress),
                  cases[i].expected)
            << "case " << i;
}

TEST(HandlingRequest, OverflowTrapInstruction) {
    constexpr uint32_t kStart = 0x401000;
    // add eax,1; into; int 4; mov eax,4 (ends in 04 after a 00); ret
    TBytes code(kStart, {0x83, 0xC0, 0x01, 0xCE, 0xCD, 0x04, 0xB8, 0x00, 0x00, 0x00, 0x04, 0xC3});
    constexpr uint32_t kInto = kStart + 3, kInt4 = kStart + 4, kAfterInt4 = kStart + 6;
    struct Case {
        uint32_t address, eip, expected;
    };
    const Case cases[] = {
        {kInt4, kInt4, kInto},                  // as Wine reports INTO: address and eip after it
        {kInto, kInt4, kInto},                  // as Windows reports it: the INTO, eip after it
        {kAfterInt4, kAfterInt4, kInt4},        // INT 4, two bytes
        {kInt4, kAfterInt4, kInt4},             // INT 4 already named
        {kStart + 11, kStart + 11, 0},          // ends in 04, but no INT before it
        {kStart + 3, kStart + 3, 0},            // no trapping instruction before eip
        {kStart + 0x20, kInt4, 0},              // an address elsewhere
        {kStart + 1, kStart, 0},                // nothing readable before eip
        {1, 1, 0},                              // eip at the bottom of the address space
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(OverflowTrapInstruction(code, cases[i].address, cases[i].eip), cases[i].expected)
            << "case " << i;
}

} // namespace
} // namespace qv
