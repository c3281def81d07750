// Exact frames from call-frame information on a fake program: a stale return address left in
// a frame whose size the .eh_frame rows give is no item (with the chain optimisation off, which
// would otherwise hide it, the same stack read without the rows shows it); and the frames the
// rows lead through are found.
#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"
#include "tests/diagnostics/stackwalk/EhFrameBuilder.h"
#include "tests/diagnostics/stackwalk/StackWalkTestSupport.h"

#include <gtest/gtest.h>

namespace StackWalkTest {
namespace {

constexpr uint32_t EhFrameRva = qv::test::kTestImageSize; // a third section after the image
constexpr uint32_t ImageWithEhFrame = EhFrameRva + 0x1000;

// Main calls Old (which calls Older), then A, which faults. Old's call left its return
// address "oOlder" on the stack, and A's frame, reserved but not written, still holds it.
TCode Program() {
    TCode code(MainCode);
    code.Label("Main").Hex("83 EC 1C").Call("Old").Label("mOld").Call("A").Label("mA");
    code.Hex("83 C4 1C C3");
    code.Label("Old").Hex("83 EC 0C").Call("Older").Label("oOlder").Hex("83 C4 0C C3");
    code.Label("Older").Hex("C3");
    code.Label("A").Hex("83 EC 1C").Label("fault").Hex("8B 00 83 C4 1C C3").Label("end");
    return code;
}

// The row GCC writes after "sub esp, N": the CFA is esp + N + 4 (advance 3 bytes, offset).
std::vector<uint8_t> AfterSub(uint8_t bytes) {
    return {0x43, 0x0E, static_cast<uint8_t>(bytes + 4)};
}

// The section eh as the main program's third section.
void AddEhFrame(TFakeProcess& process, const TEhFrameBuilder& eh) {
    process.memory.Put(MainBase + EhFrameRva, eh.bytes);
    // Section header "/4" (a long name, as the linker writes ".eh_frame"), one more section,
    // the larger image.
    std::vector<uint8_t> header(40, 0);
    header[0] = '/';
    header[1] = '4';
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(8, static_cast<uint32_t>(eh.bytes.size()));
    put(12, EhFrameRva);
    put(16, static_cast<uint32_t>(eh.bytes.size()));
    put(36, 0x40000040); // initialised data, readable
    constexpr uint32_t FileHeader = qv::test::kNtOffset + 4;
    constexpr uint32_t Optional = FileHeader + 20;
    constexpr uint32_t Sections = Optional + 0xE0;
    process.memory.Put(MainBase + Sections + 80, header);
    process.memory.Put(MainBase + FileHeader + 2, {3, 0});
    process.memory.Put32(MainBase + Optional + 56, ImageWithEhFrame);
    process.hooks.regions[0].size = ImageWithEhFrame;
}

TEST(StackWalkExact, AStaleReturnAddressInsideAKnownFrameIsNoItem) {
    const TCode code = Program();
    TStackBuilder stack(StackHigh);
    stack.Push(0); // Main's own return address: none (the walk ends there)
    for (int i = 0; i < 7; ++i)
        stack.Push(0); // Main's frame
    stack.Push(code.At("mA"));
    stack.Push(0).Push(0).Push(code.At("oOlder")); // A's frame with the stale address
    for (int i = 0; i < 4; ++i)
        stack.Push(0);
    const std::vector<std::string> routines{"Main", "Old", "Older", "A"};
    struct TCase {
        bool withEhFrame;
        bool staleShown;
    };
    for (const TCase& c : {TCase{false, true}, TCase{true, false}}) {
        TFakeProcess process;
        process.SetMainProgram(code, routines);
        if (c.withEhFrame) {
            TEhFrameBuilder eh(MainBase + EhFrameRva);
            eh.Fde(code.At("Main"), code.At("Old") - code.At("Main"), AfterSub(0x1C));
            eh.Fde(code.At("Old"), code.At("Older") - code.At("Old"), AfterSub(0x0C));
            eh.Fde(code.At("Older"), 1, {});
            eh.Fde(code.At("A"), code.At("end") - code.At("A"), AfterSub(0x1C));
            AddEhFrame(process, eh);
        }
        stack.WriteTo(process.memory);
        qv::diag::TStackWalkTables tables;
        qv::diag::TStackWalkInput input;
        input.isException = true;
        input.faultAddress = code.At("fault");
        input.stackBottom = stack.Esp();
        input.stackTop = StackHigh;
        // Without chain optimisation every located candidate is shown: what the collection
        // keeps is visible.
        qv::diag::TStackWalkOptions options;
        options.dumbTrace = true;
        const qv::diag::TStackWalkResult result =
            qv::diag::WalkThreadStack(process, tables, input, options);
        std::vector<std::string> names;
        for (const qv::diag::TStackItem& item : result.trace)
            names.push_back(item.functionName);
        const bool stale = std::find(names.begin(), names.end(), "Old") != names.end();
        EXPECT_EQ(stale, c.staleShown) << "with .eh_frame " << c.withEhFrame << "\n" << result.text;
        ASSERT_GE(names.size(), 2u) << result.text;
        EXPECT_EQ(names.front(), "A") << result.text;
        EXPECT_EQ(names.back(), "Main") << result.text;
        if (c.withEhFrame) {
            EXPECT_EQ(names, (std::vector<std::string>{"A", "Main"})) << result.text;
            const int32_t module = tables.ModuleIndex(process, MainBase);
            ASSERT_NE(tables.CallFrameInfo(process, module), nullptr);
            EXPECT_EQ(tables.CallFrameInfo(process, module)->FdeCount(), 4u);
        }
    }
}

// A user-mode callback: Main makes a system call (Sys), which calls Proc back through the
// dispatcher Ki on the same stack; Proc faults. Above Ki's frame lie the callback's header
// (a return address that leads nowhere, the callback number, the argument block's address and
// length), the block, and the system call's stack, whose top word is Main's return address.
TCode CallbackProgram() {
    TCode code(MainCode);
    code.Label("Main").Hex("83 EC 1C").Call("Sys").Label("mSys").Hex("83 C4 1C C3");
    code.Label("Sys").Hex("C3");
    code.Label("Ki").Hex("83 EC 0C").Call("Proc").Label("kProc").Hex("83 C4 0C C3");
    code.Label("Proc").Hex("83 EC 1C").Label("fault").Hex("8B 00 83 C4 1C C3").Label("end");
    return code;
}

TEST(StackWalkExact, TheWalkGoesOnAboveAUserModeCallback) {
    const TCode code = CallbackProgram();
    constexpr uint32_t Length = 0x14;
    constexpr uint32_t NowhereReturn = 0xDEADBABE;
    struct TCase {
        const char* layout;
        bool dispatcherKnown;
        bool mainShown;
    };
    // Wine: the block at (stack pointer - length) & ~15, the flags over the stub's return slot
    // below the stack pointer, a word of leftovers (a stale return address) in between.
    // Windows: the block right below the stack pointer.
    const TCase cases[] = {{"wine", true, true}, {"windows", true, true}, {"wine", false, false}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        const bool wine = std::string(c.layout) == "wine";
        TStackBuilder stack(StackHigh);
        stack.Push(0); // Main's own return address: none
        for (int k = 0; k < 7; ++k)
            stack.Push(0);
        stack.Push(code.At("mSys")); // the system call's stack pointer
        if (wine) stack.Push(0x246).Push(code.At("kProc"));
        const uint32_t block = wine ? (stack.Esp() - Length) & ~15u : stack.Esp() - Length;
        while (stack.Esp() > block + Length)
            stack.Push(0x77);
        for (uint32_t k = 0; k < Length / 4; ++k)
            stack.Push(0x1000 + k);
        if (wine) stack.Push(0);
        stack.Push(Length).Push(block).Push(3).Push(wine ? NowhereReturn : 0);
        for (int k = 0; k < 3; ++k)
            stack.Push(0); // Ki's frame
        stack.Push(code.At("kProc"));
        for (int k = 0; k < 7; ++k)
            stack.Push(0); // Proc's frame

        TFakeProcess process;
        process.SetMainProgram(code, {"Main", "Sys", "Ki", "Proc"});
        if (c.dispatcherKnown) process.callbackDispatcher = code.At("Ki");
        TEhFrameBuilder eh(MainBase + EhFrameRva);
        eh.Fde(code.At("Main"), code.At("Sys") - code.At("Main"), AfterSub(0x1C));
        eh.Fde(code.At("Sys"), 1, {});
        eh.Fde(code.At("Ki"), code.At("Proc") - code.At("Ki"), AfterSub(0x0C));
        eh.Fde(code.At("Proc"), code.At("end") - code.At("Proc"), AfterSub(0x1C));
        AddEhFrame(process, eh);
        stack.WriteTo(process.memory);
        qv::diag::TStackWalkTables tables;
        qv::diag::TStackWalkInput input;
        input.isException = true;
        input.faultAddress = code.At("fault");
        input.stackBottom = stack.Esp();
        input.stackTop = StackHigh;
        const qv::diag::TStackWalkResult result =
            qv::diag::WalkThreadStack(process, tables, input, qv::diag::TStackWalkOptions{});
        std::vector<std::string> names;
        for (const qv::diag::TStackItem& item : result.trace)
            names.push_back(item.functionName);
        const std::vector<std::string> expected =
            c.mainShown ? std::vector<std::string>{"Proc", "Ki", "Main"}
                        : std::vector<std::string>{"Proc", "Ki"};
        EXPECT_EQ(names, expected) << "case " << i << " (" << c.layout << ")\n" << result.text;
    }
}

} // namespace
} // namespace StackWalkTest
