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

// The rows GCC writes for these routines: after "sub esp, N" the CFA is esp + N + 4.
void AddEhFrame(TFakeProcess& process, const TCode& code) {
    TEhFrameBuilder eh(MainBase + EhFrameRva);
    eh.Fde(code.At("Main"), code.At("Old") - code.At("Main"), {0x43, 0x0E, 0x20});
    eh.Fde(code.At("Old"), code.At("Older") - code.At("Old"), {0x43, 0x0E, 0x10});
    eh.Fde(code.At("Older"), 1, {});
    eh.Fde(code.At("A"), code.At("end") - code.At("A"), {0x43, 0x0E, 0x20});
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
        if (c.withEhFrame) AddEhFrame(process, code);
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

} // namespace
} // namespace StackWalkTest
