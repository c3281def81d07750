// Code the analysis finds through patterns: case jump tables, exception frames, and the
// run-time's exception helpers.
#include "tests/diagnostics/x86/CodeAnalyserTestSupport.h"

namespace {

using namespace X86;
using namespace X86Test;

// cmp eax, 5; ja/jae default; jmp [eax*4+table]; table; cases; default.
void WriteSwitch(TCodeWriter& w, const char* conditionalJump, int entries) {
    w.Hex("8B 44 24 04")                       // mov eax, [esp+4]
        .Hex("83 F8 05")                       // cmp eax, 5
        .Branch(conditionalJump, "default", 1) // ja / jae default
        .Address("FF 24 85", "table")          // jmp [eax*4+table]
        .Label("table");
    for (int i = 0; i < entries; ++i)
        w.Address("", "case" + std::to_string(i));
    for (int i = 0; i < entries; ++i)
        w.Label("case" + std::to_string(i)).Hex("B8").Dd(i).Hex("C3"); // mov eax, i; ret
    w.Label("default").Hex("33 C0 C3");
}

TEST_F(CodeAnalyserFixture, JumpTableWithJaHasBoundPlusOneEntries) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "ja: 6 entries" : "jae: 5 entries");
        const int entries = variant == 0 ? 6 : 5;
        TFakeMemory fresh;
        TCodeWriter w(Code);
        WriteSwitch(w, variant == 0 ? "77" : "73", entries);
        w.WriteTo(fresh);
        const TFunctionInfo info = AnalyseFunction({fresh, hooks}, Code, true, {});
        ASSERT_TRUE(info.valid) << info.errorMessage;
        const uint32_t jump = Code + 9;
        EXPECT_EQ(CountReachedFrom(info, jump), entries);
        const TCodeArea* table = AreaAt(info, w.At("table"));
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(table->jumpTable);
        EXPECT_EQ(table->end - table->start + 1, static_cast<uint32_t>(entries * 4));
        // The table is not decoded as code: no other area overlaps it.
        ExpectDisjointAreas(info);
        EXPECT_TRUE(info.unresolved.empty());
        EXPECT_EQ(info.codeLength, w.Here() - Code);
    }
}

TEST_F(CodeAnalyserFixture, ExceptionFrameRevealsTheHandler) {
    const char* frames[] = {"64 FF 30",              // push dword ptr fs:[eax]
                            "64 FF 35 00 00 00 00"}; // push dword ptr fs:[0]
    for (const char* frame : frames) {
        SCOPED_TRACE(frame);
        TFakeMemory fresh;
        TCodeWriter w(Code);
        w.Hex("55 8B EC")
            .Address("68", "handler") // push offset handler
            .Hex(frame)
            .Hex("64 89 20")          // mov fs:[eax], esp
            .Hex("64 8F 00 59 5D C3") // pop fs:[eax]; pop ecx; pop ebp; ret
            .Label("handler")
            .Hex("B8 01 00 00 00 C3");
        w.WriteTo(fresh);
        const TFunctionInfo info = AnalyseFunction({fresh, hooks}, Code, true, {});
        ASSERT_TRUE(info.valid) << info.errorMessage;
        const TCodeArea* handler = AreaAt(info, w.At("handler"));
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->reachedFrom, Code + 3);
    }
}

TEST_F(CodeAnalyserFixture, PushedAddressWithoutExceptionFrameIsNoCode) {
    TCodeWriter w(Code);
    w.Address("68", "data").Hex("64 8B 00").Hex("C3").Label("data").Hex("FF FF");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    EXPECT_EQ(AreaAt(info, w.At("data")), nullptr);
}

TEST_F(CodeAnalyserFixture, HandleOnExceptionTable) {
    hooks.special.handleOnException = Far;
    TCodeWriter w(Code);
    w.Hex("E9")
        .Dd(Far - (Code + 5)) // jmp @HandleOnException
        .Label("table")
        .Dd(2)
        .Dd(0x00403100)
        .Address("", "onError") // on EError do
        .Dd(0)
        .Address("", "otherwise") // else
        .Label("onError")
        .Hex("B8 01 00 00 00 C3")
        .Label("otherwise")
        .Hex("33 C0 C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    const TCodeArea* table = AreaAt(info, w.At("table"));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->handlerTable);
    EXPECT_EQ(table->end - table->start + 1, 2u * 8 + 4);
    EXPECT_EQ(CountReachedFrom(info, Code), 2);
    ASSERT_EQ(info.farCalls.size(), 1u); // the helper itself
    EXPECT_FALSE(info.farCalls[0].isCall);
    ExpectDisjointAreas(info);
}

TEST_F(CodeAnalyserFixture, HandleAnyExceptionAndAutoException) {
    hooks.special.handleAnyException = Far;
    hooks.special.handleAutoException = Far + 0x10;
    memory.Put(Far + 0x10, Bytes({0xC3}));
    TCodeWriter w(Code);
    w.Hex("E9")
        .Dd(Far - (Code + 5)) // jmp @HandleAnyException
        .Label("handler")
        .Hex("E8")
        .Dd(Far + 0x10 - (Code + 10)) // call @HandleAutoException
        .Hex("C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    const TCodeArea* handler = AreaAt(info, w.At("handler"));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->reachedFrom, Code);
    EXPECT_EQ(info.farCalls.size(), 2u);
}

TEST_F(CodeAnalyserFixture, Halt0DoesNotReturn) {
    hooks.special.halt0 = Far;
    TCodeWriter w(Code);
    w.Hex("E8").Dd(Far - (Code + 5)).Hex("FF FF"); // call @Halt0; no code after it
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    EXPECT_EQ(info.codeLength, 5u);
}

// try/finally: the finally handler jumps back to the finally code, before which a push
// names the code that follows the whole statement.
TEST_F(CodeAnalyserFixture, HandleFinallyFindsTheCodeAfterTheStatement) {
    hooks.special.handleFinally = Far;
    TCodeWriter w(Code);
    w.Hex("55 8B EC 33 C0 55")
        .Address("68", "finallyHandler") // push offset finallyHandler
        .Hex("64 FF 30 64 89 20")        // push fs:[eax]; mov fs:[eax], esp
        .Hex("90")                       // the protected code
        .Hex("33 C0 5A 59 59 64 89 10")  // xor eax,eax; pop edx; pop ecx; pop ecx; mov fs:[eax],edx
        .Address("68", "after")          // push offset after
        .Label("finallyCode")
        .Hex("90 C3") // the finally code; ret (to after)
        .Label("finallyHandler")
        .Hex("E9")
        .Dd(0)                          // jmp @HandleFinally (fixed below)
        .Branch("EB", "finallyCode", 1) // jmp finallyCode
        .Label("after")
        .Hex("5D C3");
    w.WriteTo(memory);
    const uint32_t jumpEnd = w.At("finallyHandler") + 5;
    memory.Put32(w.At("finallyHandler") + 1, Far - jumpEnd);
    const TFunctionInfo info = AnalyseFunction({memory, hooks}, Code, true, hooks.special);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    const TCodeArea* after = AreaAt(info, w.At("after"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->reachedFrom, w.At("finallyCode") - 5);
    EXPECT_NE(AreaAt(info, jumpEnd), nullptr); // the code after jmp @HandleFinally
    EXPECT_EQ(info.codeLength, w.Here() - Code);
    ExpectDisjointAreas(info);
}

struct TDescriptorCase {
    const char* name;
    uint16_t kind;
    int handlers;
};

TEST_F(CodeAnalyserFixture, CppHandlerDescriptors) {
    const TDescriptorCase cases[] = {{"kind 0: one handler at +12", 0, 1},
                                     {"kind 2: one handler at +16", 2, 1},
                                     {"kind 3: a list", 3, 2},
                                     {"kind 4: unknown", 4, 0}};
    for (const TDescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeMemory fresh;
        fresh.Put(Far, Bytes({0xC3}));
        TFakeHooks h = hooks;
        h.special.cppHandler = Far;
        TCodeWriter w(Code);
        w.Hex("B8")
            .Dd(Data) // mov eax, descriptor
            .Hex("E9")
            .Dd(Far - (Code + 10)) // jmp cppHandler
            .Label("h1")
            .Hex("33 C0 C3")
            .Label("h2")
            .Hex("B0 01 C3");
        w.WriteTo(fresh);
        fresh.Put(Data + 10, Bytes({static_cast<uint8_t>(c.kind), 0}));
        if (c.kind == 3) {
            fresh.Put32(Data + 12, Data + 0x40); // the list: 8 bytes after this address
            fresh.Put32(Data + 0x48, w.At("h1"));
            fresh.Put32(Data + 0x48 + 20, w.At("h2"));
            fresh.Put32(Data + 0x48 + 40, 0);
        } else {
            fresh.Put32(Data + 12, w.At("h1"));
            fresh.Put32(Data + 16, w.At("h1"));
        }
        // Tracked, the mov ends an area and its value starts the next; untracked it does not.
        for (bool track : {true, false}) {
            const TFunctionInfo info = AnalyseFunction({fresh, h}, Code, track, h.special);
            ASSERT_TRUE(info.valid) << info.errorMessage;
            EXPECT_EQ(CountReachedFrom(info, Code + 5), c.handlers) << "track " << track;
        }
    }
}

} // namespace
