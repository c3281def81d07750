// The thread list's portable parts: block name, entry layout, the report's thread-section names,
// and the creator search over made-up stacks and code.
#include "crashreport/pipeline/ThreadCreator.h"
#include "crashreport/pipeline/ThreadInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace qv {
namespace {

TEST(ThreadInfo, BlockNameAndLayout) {
    EXPECT_EQ(ThreadInfoBufferName(0x1A2B), "BrevantaThreadNameBuf$1A2B");
    EXPECT_EQ(ThreadInfoBufferName(0x20), "BrevantaThreadNameBuf$20");
    EXPECT_EQ(offsetof(TThreadInfoEntry, threadId), 0u);
    EXPECT_EQ(offsetof(TThreadInfoEntry, name), 4u);
    EXPECT_EQ(offsetof(TThreadInfoEntry, className), 12u);
    EXPECT_EQ(offsetof(TThreadInfoEntry, creationAddress), 16u);
    EXPECT_EQ(offsetof(TThreadInfoEntry, creatorThreadId), 20u);
    EXPECT_FALSE(HasCreatorFields(kShortThreadEntrySize));
    EXPECT_TRUE(HasCreatorFields(kFullThreadEntrySize));
    EXPECT_TRUE(HasCreatorFields(32)); // heaps may round up
    EXPECT_EQ(offsetof(TThreadInfoBlock, head), 8u);
    EXPECT_EQ(offsetof(TThreadInfoBlock, mapping), 16u);
}

// Writers sweep out ended threads once the list has doubled since its shortest length, and
// not before it holds 32 entries.
TEST(ThreadInfo, SweepDue) {
    struct Case {
        size_t length, shortest;
        bool due;
    };
    const Case cases[] = {{31, 0, false},   {32, 0, true},    {32, 16, true},  {32, 17, false},
                          {40, 20, true},   {39, 20, false},  {200, 100, true}, {199, 100, false},
                          {1000, 0, true}};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SweepDue(cases[i].length, cases[i].shortest), cases[i].due) << "case " << i;
}

TEST(ThreadInfo, SectionNames) {
    TThreadInfo named{0x10, "worker", "", 0x401000, 0x20};
    TThreadInfo object{0x11, "", "qv::TWorker", 0, 0};
    TThreadInfo hidden{0x12, "-", "", 0, 0};
    struct Case {
        TThreadSectionFacts facts;
        const char* expected;
    };
    const Case cases[] = {
        {{0x10, &named}, "worker ($10):"},
        {{0x11, &object}, "thread $11 (qv::TWorker):"},
        {{0xAB, nullptr}, "thread $AB:"},
        {{0x12, &hidden}, ""},
        {{0x12, &hidden, true}, "thread $12:"},
        {{0x10, &named, false, true, 2}, "worker ($10) <suspended> <priority:2>:"},
        {{0xFF, nullptr, false, false, -15}, "thread $FF <priority:-15>:"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ThreadSectionName(cases[i].facts), cases[i].expected) << "case " << i;
    EXPECT_EQ(CreatedByLine("main thread ($1F0):"), ">> created by main thread ($1F0) at:");
    EXPECT_EQ(CreatedByLine("thread $AB"), ">> created by thread $AB at:");
}

// Code as bytes at addresses, import slots, starter entries and bodies.
class TFakeCode final : public ICreatorCode {
public:
    void Put(uint32_t address, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            code[address + static_cast<uint32_t>(i)] = bytes[i];
    }
    void CallRelative(uint32_t returnAddress, uint32_t target) {
        const uint32_t displacement = target - returnAddress;
        Put(returnAddress - 5, {0xE8, uint8_t(displacement), uint8_t(displacement >> 8),
                                uint8_t(displacement >> 16), uint8_t(displacement >> 24)});
    }
    void CallThroughSlot(uint32_t returnAddress, uint32_t slot) {
        Put(returnAddress - 6, {0xFF, 0x15, uint8_t(slot), uint8_t(slot >> 8), uint8_t(slot >> 16),
                                uint8_t(slot >> 24)});
    }
    bool ReadCode(uint32_t address, void* destination, uint32_t count) override {
        auto* out = static_cast<uint8_t*>(destination);
        for (uint32_t i = 0; i < count; ++i) {
            auto byte = code.find(address + i);
            if (byte == code.end()) return false;
            out[i] = byte->second;
        }
        return true;
    }
    bool ReadPointer(uint32_t address, uint32_t& value) override {
        auto slot = slots.find(address);
        if (slot == slots.end()) return false;
        value = slot->second;
        return true;
    }
    bool IsStarterEntry(uint32_t address) override { return starters.count(address) > 0; }
    bool InStarterBody(uint32_t address) override {
        for (auto [start, end] : bodies)
            if (address >= start && address < end) return true;
        return false;
    }
    std::map<uint32_t, uint8_t> code;
    std::map<uint32_t, uint32_t> slots;
    std::set<uint32_t> starters;
    std::vector<std::pair<uint32_t, uint32_t>> bodies;
};

// A scene like std::thread's: program code calls the library's start routine (body 0x500000..),
// which calls pthread_create (0x510000..), which calls _beginthreadex through an import slot.
struct TScene {
    TScene() {
        code.starters = {0x500000, 0x510000, 0x700000};
        code.bodies = {{0x500000, 0x500100}, {0x510000, 0x510200}, {0x700000, 0x700300}};
        code.slots[0x600000] = 0x700000;          // the import slot of _beginthreadex
        code.CallThroughSlot(0x510080, 0x600000); // pthread_create -> _beginthreadex
        code.CallRelative(0x500040, 0x510000);    // start routine -> pthread_create
        code.CallRelative(0x401234, 0x500000);    // the program's line
        code.CallRelative(0x401300, 0x402000);    // an earlier call elsewhere (stale word)
        code.Put(0x401400 - 2, {0xFF, 0xD6});     // call esi
        code.Put(0x403000, {0xFF, 0x25, 0x00, 0x00, 0x60, 0x00}); // jmp [slot]: a stub
        code.CallRelative(0x401500, 0x403000);                    // a call through the stub
    }
    TFakeCode code;
};

TEST(ThreadCreator, FindsTheCallerOutsideTheRuntime) {
    struct Case {
        std::vector<uint32_t> stack;
        uint32_t expected;
        bool checked;
    };
    const Case cases[] = {
        // run-time return addresses, locals, a stale word, then the program's line
        {{0x12345678, 0x510080, 0x00000010, 0x401300, 0x500040, 0x0019FF00, 0x401234},
         0x401234,
         true},
        // no checked call: the unchecked call above the run-time frames
        {{0x510080, 0x500040, 0x401400}, 0x401400, false},
        // an unchecked call below the run-time frames is no creator
        {{0x401400, 0x510080, 0x500040}, 0, false},
        // a call through a jump stub to a starter counts
        {{0x510080, 0x401500}, 0x401500, true},
        // nothing at all
        {{0, 1, 0xFFFFFFFF, 0x10000}, 0, false},
        {{}, 0, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TScene scene;
        bool checked = !cases[i].checked;
        EXPECT_EQ(
            FindCreationAddress(cases[i].stack.data(), cases[i].stack.size(), scene.code, &checked),
            cases[i].expected)
            << "case " << i;
        EXPECT_EQ(checked, cases[i].checked) << "case " << i;
    }
}

TEST(ThreadCreator, ClassifiesTheCallBeforeAReturnAddress) {
    TScene scene;
    scene.code.Put(0x404000 - 3, {0xFF, 0x50, 0x08});                         // call [eax+8]
    scene.code.Put(0x405000 - 7, {0xFF, 0x94, 0x24, 0x10, 0x00, 0x00, 0x00}); // call [esp+...]
    scene.code.Put(0x406000 - 2, {0x90, 0x90});
    struct Case {
        uint32_t returnAddress;
        TCallKind expected;
    };
    const Case cases[] = {
        {0x401234, TCallKind::Starter},     {0x510080, TCallKind::Starter},
        {0x401300, TCallKind::OtherTarget}, {0x401400, TCallKind::Unchecked},
        {0x404000, TCallKind::Unchecked},   {0x405000, TCallKind::Unchecked},
        {0x406000, TCallKind::None},        {0x900000, TCallKind::None},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ClassifyReturnAddress(cases[i].returnAddress, scene.code), cases[i].expected)
            << "case " << i;
}

} // namespace
} // namespace qv
