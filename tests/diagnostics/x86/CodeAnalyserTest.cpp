// Following whole functions: areas, far calls, unresolved branches, results and failures.
#include "tests/diagnostics/x86/CodeAnalyserTestSupport.h"

namespace {

using namespace X86;
using namespace X86Test;

TEST_F(CodeAnalyserFixture, CallToTheNextInstructionIsNoCall) {
    TCodeWriter w(Code);
    w.Hex("E8 00 00 00 00") // call $+5
        .Hex("58")          // pop eax
        .Hex("C3");         // ret
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    EXPECT_TRUE(info.farCalls.empty());
    EXPECT_TRUE(info.unresolved.empty());
    ASSERT_EQ(info.areas.size(), 1u);
    EXPECT_EQ(info.codeLength, 7u);
}

TEST_F(CodeAnalyserFixture, CallThroughARegisterLoadedWithAConstant) {
    TCodeWriter w(Code);
    w.Hex("B8 00 00 50 00") // mov eax, Far
        .Hex("FF D0")       // call eax
        .Hex("C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    ASSERT_EQ(info.farCalls.size(), 1u);
    const TFarCall& call = info.farCalls[0];
    EXPECT_TRUE(call.isCall);
    EXPECT_EQ(call.start, Code + 5);
    EXPECT_EQ(call.target, Far);
    EXPECT_FALSE(call.relativeTarget);
    EXPECT_EQ(call.operandLocation, Code + 1); // the constant in the mov
    EXPECT_EQ(call.pointerLocation, 0u);
    // The register state changed after the mov: a new area starts with eax known.
    const TCodeArea* second = AreaAt(info, Code + 5);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->registers.values[0], Far);
    // Without tracking the call stays unresolved.
    const TFunctionInfo untracked = AnalyseFunction({memory, hooks}, Code, false, {});
    ASSERT_TRUE(untracked.valid);
    EXPECT_TRUE(untracked.farCalls.empty());
    ASSERT_EQ(untracked.unresolved.size(), 1u);
    EXPECT_TRUE(untracked.unresolved[0].isCall);
}

TEST_F(CodeAnalyserFixture, SixteenBitAddressingPrefixInsideAFunction) {
    TCodeWriter w(Code);
    w.Hex("67 8B 87 00 01") // mov eax, [bx+$100]: mod 2 reads two displacement bytes
        .Hex("C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.codeLength, 6u);
}

TEST_F(CodeAnalyserFixture, UnreadableBytesGiveInvalidCode) {
    TCodeWriter w(Code);
    w.Hex("55 8B EC 8B 45"); // push ebp; mov ebp, esp; mov eax, [ebp+?] cut off
    const TFunctionInfo info = Analyse(w);
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.errorCode, 0x770001u);
    EXPECT_EQ(info.errorMessage, "Invalid code!");
    EXPECT_EQ(info.errorAddress, Code + 5); // end of the bytes of the failing instruction
}

TEST_F(CodeAnalyserFixture, InvalidInstructionGivesItsEndAsErrorAddress) {
    TCodeWriter w(Code);
    w.Hex("55").Hex("FF F8"); // push ebp; (FF /7 is undefined)
    const TFunctionInfo info = Analyse(w);
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.errorCode, InvalidCodeError);
    EXPECT_EQ(info.errorAddress, Code + 3);
}

TEST_F(CodeAnalyserFixture, EntryOutsideCommittedMemoryGivesError87) {
    TCodeWriter w(Code);
    w.Hex("C3");
    w.WriteTo(memory);
    const TFunctionInfo info = AnalyseFunction({memory, hooks}, 0x00700000, true, {});
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.errorCode, 87u);
    EXPECT_EQ(info.errorMessage, "The parameter is incorrect.");
    EXPECT_TRUE(info.areas.empty());
}

TEST_F(CodeAnalyserFixture, FarCallsThroughStubsAndPointers) {
    TCodeWriter w(Code);
    w.Branch("E8", "stub")           // call stub
        .Address("FF 15", "pointer") // call [pointer]
        .Hex("C3")
        .Label("stub")
        .Address("FF 25", "pointer") // jmp [pointer]: an import stub
        .Label("pointer")
        .Dd(Far);
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    ASSERT_EQ(info.farCalls.size(), 2u);
    EXPECT_EQ(info.farCalls[0].target, Far); // through the stub to its final target
    EXPECT_TRUE(info.farCalls[0].relativeTarget);
    EXPECT_EQ(info.farCalls[0].operandLocation, Code + 1);
    EXPECT_EQ(info.farCalls[1].target, Far);
    EXPECT_EQ(info.farCalls[1].pointerLocation, w.At("pointer"));
    EXPECT_EQ(info.farCalls[1].operandLocation, Code + 7);
    // The stub is not part of the function.
    EXPECT_EQ(info.codeLength, 12u);
    EXPECT_EQ(info.sizeEstimate, 12 + 4 + 4);
}

TEST_F(CodeAnalyserFixture, StubThatIsANamedExportIsNotFollowed) {
    TCodeWriter w(Code);
    w.Branch("E8", "stub")
        .Hex("C3")
        .Label("stub")
        .Address("FF 25", "pointer")
        .Label("pointer")
        .Dd(Far);
    hooks.exports[Code + 6] = "Forwarder";
    const TFunctionInfo info = Analyse(w);
    ASSERT_EQ(info.farCalls.size(), 1u);
    EXPECT_EQ(info.farCalls[0].target, Code + 6);
}

TEST_F(CodeAnalyserFixture, JumpOutOfTheModuleIsAFarCallAndEndsTheArea) {
    TCodeWriter w(Code);
    w.Hex("85 C0") // test eax, eax
        .Hex("0F 84")
        .Dd(Far - (Code + 8))  // jz Far: a conditional jump out of the module
        .Hex("E9 00 00 00 00") // jmp $+5 is no jump
        .Hex("E9")
        .Dd(Far - (Code + 18)) // jmp Far: a tail call
        .Hex("FF FF");         // never decoded
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    ASSERT_EQ(info.farCalls.size(), 2u);
    EXPECT_FALSE(info.farCalls[0].isCall);
    EXPECT_EQ(info.farCalls[0].target, Far);
    EXPECT_EQ(info.farCalls[1].start, Code + 13);
    EXPECT_EQ(info.codeLength, 18u);
}

TEST_F(CodeAnalyserFixture, LoopBackIntoTheFollowedAreaCutsIt) {
    TCodeWriter w(Code);
    w.Hex("31 C0") // xor eax, eax
        .Label("loop")
        .Hex("40")               // inc eax
        .Hex("83 F8 0A")         // cmp eax, 10
        .Branch("75", "loop", 1) // jnz loop
        .Hex("C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid);
    ExpectDisjointAreas(info);
    const TCodeArea* loop = AreaAt(info, w.At("loop"));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->reachedFrom, Code + 6);
    EXPECT_EQ(loop->end, Code + 8);
    EXPECT_EQ(AreaAt(info, Code)->end, Code + 1);
    EXPECT_EQ(info.codeLength, 9u);
}

TEST_F(CodeAnalyserFixture, BranchesIntoAnExistingAreaMergeTheirSource) {
    TCodeWriter w(Code);
    w.Hex("85 C0")
        .Branch("74", "shared", 1) // jz shared (from Code+2)
        .Hex("85 DB")
        .Branch("74", "shared", 1) // jz shared (from Code+6, closer)
        .Hex("90")
        .Label("shared")
        .Hex("C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid);
    const TCodeArea* shared = AreaAt(info, w.At("shared"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->reachedFrom, Code + 6);
    ExpectDisjointAreas(info);
}

// A switch through a table elsewhere: the cases lie between the jump and the default.
TEST_F(CodeAnalyserFixture, UnknownJumpTargetsLetTheGapsBeFollowed) {
    TCodeWriter w(Code);
    w.Hex("8B 44 24 04")             // mov eax, [esp+4]
        .Hex("3D 02 00 00 00")       // cmp eax, 2
        .Branch("77", "default", 1)  // ja default
        .Hex("FF 24 85 00 30 40 00") // jmp [eax*4+Data]
        .Label("case1")
        .Hex("B8 01 00 00 00 C3") // mov eax, 1; ret
        .Label("case2")
        .Hex("B8 02 00 00 00 C3") // mov eax, 2; ret
        .Label("default")
        .Hex("33 C0 C3"); // xor eax, eax; ret
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    ASSERT_EQ(info.unresolved.size(), 1u);
    EXPECT_FALSE(info.unresolved[0].isCall);
    ASSERT_NE(AreaAt(info, w.At("case1")), nullptr);
    ASSERT_NE(AreaAt(info, w.At("case2")), nullptr);
    EXPECT_EQ(AreaAt(info, w.At("case1"))->reachedFrom, 0u);
    EXPECT_EQ(info.codeLength, w.Here() - Code);
    ExpectDisjointAreas(info);
}

TEST_F(CodeAnalyserFixture, GapThatIsNoCodeIsDropped) {
    TCodeWriter w(Code);
    w.Branch("77", "default", 1)     // ja default
        .Hex("FF 24 85 00 30 40 00") // jmp [eax*4+Data]
        .Hex("FF FF FF")             // no code
        .Label("default")
        .Hex("C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    EXPECT_EQ(info.areas.size(), 2u);
    EXPECT_EQ(info.codeLength, w.Here() - Code);
    EXPECT_EQ(info.errorCode, 0u);
}

TEST_F(CodeAnalyserFixture, NothingIsFollowedAfterTheLastArea) {
    TCodeWriter w(Code);
    w.Hex("FF 24 85 00 30 40 00") // jmp [eax*4+Data]
        .Hex("C3");               // not reached by anything known
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.codeLength, 7u);
}

TEST_F(CodeAnalyserFixture, GapsOf1024BytesOrMoreAreNotFollowed) {
    TCodeWriter w(Code);
    w.Branch("0F 87", "default")      // ja default
        .Hex("FF 24 85 00 30 40 00"); // jmp [eax*4+Data]
    for (int i = 0; i < 1024; ++i)
        w.Hex("90");
    w.Label("default").Hex("C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.areas.size(), 2u);
}

TEST_F(CodeAnalyserFixture, UnresolvedCallsDoNotTriggerTheContiguousStep) {
    TCodeWriter w(Code);
    w.Hex("FF 50 04") // call [eax+4]
        .Hex("C3")
        .Hex("B8 01 00 00 00 C3"); // the next routine
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid);
    ASSERT_EQ(info.unresolved.size(), 1u);
    EXPECT_TRUE(info.unresolved[0].isCall);
    EXPECT_EQ(info.codeLength, 4u);
}

struct TCopyCase {
    const char* name;
    const char* code;
    bool copyable;
};

TEST_F(CodeAnalyserFixture, EntryCopyableFlag) {
    const TCopyCase cases[] = {
        {"prologue of 6 bytes", "55 8B EC 83 EC 10 C3", true},
        {"short jump first", "EB 00 55 8B EC 90 C3", true}, // jmp $+2 is no jump
        {"conditional short jump", "85 C0 74 03 90 90 90 C3", false},
        {"call rel32 inside", "55 E8 00 01 00 00 C3", true},
        {"call through unknown register", "55 FF D0 90 90 90 C3", false},
        {"too short", "33 C0 C3", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
        TFakeMemory fresh;
        fresh.Put(Far, Bytes({0xC3}));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ParseHex(cases[i].code, bytes));
        fresh.Put(Code, bytes);
        fresh.Put(Code + 0x106, Bytes({0xC3}));
        const TFunctionInfo info = AnalyseFunction({fresh, hooks}, Code, true, {});
        ASSERT_TRUE(info.valid) << info.errorMessage;
        EXPECT_EQ(info.entryCopyable, cases[i].copyable);
    }
}

TEST_F(CodeAnalyserFixture, ModuleRangeComesFromThePeHeaders) {
    // A PE32 image at 00400000 with a code section at RVA 1000 (size 200) and data at 2000.
    std::vector<uint8_t> headers(0x400, 0);
    headers[0] = 'M';
    headers[1] = 'Z';
    headers[0x3C] = 0x80;
    TFakeMemory& m = memory;
    m.Put(0x00400000, headers);
    m.Put(0x00400080, Bytes({'P', 'E', 0, 0}));
    m.Put(0x00400084 + 2, Bytes({2, 0}));     // two sections
    m.Put(0x00400084 + 16, Bytes({0xE0, 0})); // optional header size
    m.Put(0x00400098, Bytes({0x0B, 0x01}));   // PE32
    m.Put32(0x00400098 + 8, 0x100);           // size of initialized data
    m.Put32(0x00400098 + 24, 0x2000);         // base of data
    const uint32_t table = 0x00400098 + 0xE0;
    m.Put32(table + 8, 0x200);   // .text virtual size
    m.Put32(table + 12, 0x1000); // .text RVA
    m.Put32(table + 36, 0x60000020);
    m.Put32(table + 40 + 8, 0x100); // .data
    m.Put32(table + 40 + 12, 0x2000);
    m.Put32(table + 40 + 36, 0xC0000040);
    hooks.allocationBase = 0x00400000;
    TAddressRange range;
    ASSERT_TRUE(ModuleRangeOf({memory, hooks}, Code, range));
    EXPECT_EQ(range.start, 0x00401000u);
    EXPECT_EQ(range.end, 0x00402100u); // widened over the data of a 32-bit image
    // A jump beyond the range is a far call; one inside becomes an area.
    TCodeWriter w(Code);
    w.Hex("74 05").Hex("E9").Dd(0x00402200 - (Code + 7)).Hex("90 90 90 C3");
    const TFunctionInfo info = Analyse(w);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    ASSERT_EQ(info.farCalls.size(), 1u);
    EXPECT_EQ(info.farCalls[0].target, 0x00402200u);
    EXPECT_NE(AreaAt(info, Code + 7), nullptr);
}

} // namespace
