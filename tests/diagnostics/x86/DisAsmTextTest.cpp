// Golden disassembly texts of a small fixed program assembled from bytes here: a switch
// with a case jump table, an exception frame with a handler table, calls with names and
// texts, the marked (faulting) line, the limit and the line-number column.
// After a deliberate change regenerate with
//   QV_UPDATE_GOLDEN=1 build/native/tests/diagnostics_tests --gtest_filter='DisAsmText*'
// and review the diff of tests/diagnostics/x86/data/DisAsm*.txt.
#include "crashreport/diagnostics/x86/DisAsmText.h"
#include "tests/diagnostics/x86/X86TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace X86;
using namespace X86Test;

constexpr uint32_t Compute = 0x00401000;
constexpr uint32_t Guarded = 0x00401100;
constexpr uint32_t Broken = 0x00401200;
constexpr uint32_t Texts = 0x00403000;
constexpr uint32_t ImportPointer = 0x00404000;
constexpr uint32_t Helper = 0x00401300;
constexpr uint32_t User32 = 0x77D00000;
constexpr uint32_t MessageBoxA = 0x77D01234;
constexpr uint32_t GetTickCount = 0x7C801000;
constexpr uint32_t HandleOnException = 0x00402000;
constexpr uint32_t DoneExcept = 0x00402040;
constexpr uint32_t EConvertError = 0x00403400;

class DisAsmText : public testing::Test {
protected:
    DisAsmText() {
        hooks.regionStart = 0x00400000;
        hooks.regionSize = 0x10000;
        hooks.debugNames = {{Compute, "Unit1.TForm1.Compute"},
                            {Guarded, "Unit1.TForm1.Guarded"},
                            {Helper, "Unit2.Helper"},
                            {HandleOnException, "System.@HandleOnException"},
                            {DoneExcept, "System.@DoneExcept"}};
        hooks.exports = {{MessageBoxA, "MessageBoxA"}, {GetTickCount, "GetTickCount"}};
        hooks.foreignModules = {{User32, {0x100000, "user32.dll"}},
                                {0x7C800000, {0x100000, "kernel32.dll"}}};
        hooks.classNames = {{EConvertError, "EConvertError"}};
        hooks.special.handleOnException = HandleOnException;
        WriteCompute();
        WriteGuarded();
        memory.Put(Broken, Bytes({0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x0F, 0x04, 0xC3}));
        memory.Put(Helper, Bytes({0xC3}));
        memory.Put(HandleOnException, Bytes({0xC3}));
        memory.Put(DoneExcept, Bytes({0xC3}));
        memory.Put(MessageBoxA, Bytes({0xC3}));
        memory.Put(GetTickCount, Bytes({0xC3}));
        memory.Put32(ImportPointer, GetTickCount);
        memory.PutText(Texts, std::string("Hello, world", 13));
        memory.PutText(Texts + 0x20, std::string("\x01\x02\x03\x04", 5));
        memory.Put(Texts + 0x100, std::vector<uint8_t>(0x100, 0)); // room below the range end
    }

    void WriteCompute() {
        TCodeWriter w(Compute);
        w.Hex("55 8B EC")               // push ebp; mov ebp, esp
            .Hex("8B 45 08")            // mov eax, [ebp+8]
            .Hex("83 F8 03")            // cmp eax, 3
            .Branch("77", "default", 1) // ja default
            .Address("FF 24 85", "table")
            .Label("table")
            .Address("", "case0")
            .Address("", "case1")
            .Address("", "case2")
            .Address("", "case3")
            .Label("case0")
            .Hex("6A 00") // push 0
            .Hex("68")
            .Dd(Texts) // push offset "Hello, world"
            .Hex("E8")
            .Dd(0) // call MessageBoxA (fixed below)
            .Branch("EB", "done", 1)
            .Label("case1")
            .Hex("B8 01 00 00 00") // mov eax, 1
            .Branch("EB", "done", 1)
            .Label("case2")
            .Hex("8B 4D 0C") // mov ecx, [ebp+12]
            .Label("fault")
            .Hex("8B 01") // mov eax, [ecx]
            .Hex("C7 41 04")
            .Dd(Texts + 0x20) // mov dword ptr [ecx+4], offset <no text>
            .Branch("EB", "done", 1)
            .Label("case3")
            .Hex("FF 15")
            .Dd(ImportPointer)           // call [GetTickCount]
            .Hex("DD 45 F8 D9 E8 DE C1") // fld qword ptr [ebp-8]; fld1; faddp
            .Hex("F3 0F 2C C0")          // cvttss2si eax, xmm0
            .Branch("EB", "done", 1)
            .Label("default")
            .Hex("33 C0") // xor eax, eax
            .Label("done")
            .Hex("5D C2 04 00"); // pop ebp; ret 4
        w.WriteTo(memory);
        const uint32_t call = w.At("case0") + 7;
        memory.Put32(call + 1, MessageBoxA - (call + 5));
        fault = w.At("fault");
    }

    void WriteGuarded() {
        TCodeWriter w(Guarded);
        w.Hex("55 8B EC 33 C0 55")
            .Address("68", "handler") // push offset handler
            .Hex("64 FF 30 64 89 20") // push fs:[eax]; mov fs:[eax], esp
            .Hex("B8")
            .Dd(Helper)                     // mov eax, offset Unit2.Helper
            .Hex("FF D0")                   // call eax
            .Hex("33 C0 5A 59 59 64 89 10") // xor eax, eax; pop edx; pop ecx; pop ecx; mov
                                            // fs:[eax], edx
            .Branch("EB", "exit", 1)
            .Label("handler")
            .Hex("E9")
            .Dd(0) // jmp @HandleOnException (fixed below)
            .Dd(2)
            .Dd(EConvertError)
            .Address("", "onConvert")
            .Dd(0)
            .Address("", "otherwise")
            .Label("onConvert")
            .Hex("E8")
            .Dd(0) // call @DoneExcept (fixed below)
            .Branch("EB", "exit", 1)
            .Label("otherwise")
            .Hex("E8")
            .Dd(0) // call @DoneExcept
            .Label("exit")
            .Hex("5D C3");
        w.WriteTo(memory);
        const uint32_t jump = w.At("handler");
        memory.Put32(jump + 1, HandleOnException - (jump + 5));
        for (const char* label : {"onConvert", "otherwise"}) {
            const uint32_t call = w.At(label);
            memory.Put32(call + 1, DoneExcept - (call + 5));
        }
    }

    std::string Render(uint32_t entry, uint32_t marked, int limit) {
        TFunctionInfo info;
        return DisassembleFunction({memory, hooks}, entry, marked, limit, info);
    }

    TFakeMemory memory;
    TFakeHooks hooks;
    uint32_t fault = 0;
};

std::string GoldenPath(const std::string& name) {
    return std::string(QV_SOURCE_DIR) + "/tests/diagnostics/x86/data/" + name + ".txt";
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares with the golden file (stored with LF line ends) and reports the first
// differing line with its neighbours.
void ExpectGolden(const std::string& name, const std::string& text) {
    ASSERT_EQ(text.find("\n"), text.find("\r\n") + 1) << "lines must end with CR LF";
    ASSERT_TRUE(text.size() < 2 || text.substr(text.size() - 2) != "\r\n") << "final line break";
    std::string plain;
    for (char c : text)
        if (c != '\r') plain += c;
    plain += "\n";
    if (std::getenv("QV_UPDATE_GOLDEN")) {
        std::ofstream(GoldenPath(name), std::ios::binary) << plain;
        return;
    }
    std::ifstream in(GoldenPath(name), std::ios::binary);
    ASSERT_TRUE(in) << GoldenPath(name) << " missing (QV_UPDATE_GOLDEN=1 writes it)";
    const std::string golden((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    if (golden == plain) return;
    const std::vector<std::string> want = SplitLines(golden), got = SplitLines(plain);
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        ++i;
    std::ostringstream diff;
    for (size_t j = i > 2 ? i - 2 : 0; j < std::max(want.size(), got.size()) && j < i + 3; ++j) {
        if (j < want.size() && (j >= got.size() || want[j] != got[j]))
            diff << "- " << want[j] << "\n";
        if (j < got.size() && (j >= want.size() || want[j] != got[j]))
            diff << "+ " << got[j] << "\n";
        if (j < want.size() && j < got.size() && want[j] == got[j]) diff << "  " << got[j] << "\n";
    }
    ADD_FAILURE() << name << " differs from line " << i + 1 << ":\n"
                  << diff.str() << "\nwhole text:\n"
                  << plain;
}

TEST_F(DisAsmText, SwitchWithJumpTableAndMarkedLine) {
    ExpectGolden("DisAsmCompute", Render(Compute, fault, 0));
}

TEST_F(DisAsmText, ExceptionFrameAndHandlerTable) {
    ExpectGolden("DisAsmGuarded", Render(Guarded, 0, 0));
}

TEST_F(DisAsmText, LimitAroundTheMarkedLine) {
    const std::string text = Render(Compute, fault, 4);
    ExpectGolden("DisAsmLimited", text);
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "[...]\r");
    EXPECT_EQ(lines.back(), "[...]");
}

TEST_F(DisAsmText, LineNumberColumn) {
    hooks.lines = {
        {Compute, 40}, {Compute + 3, 41}, {fault, 57}, {fault + 2, 58}, {fault + 9, 112}};
    ExpectGolden("DisAsmLines", Render(Compute, fault, 0));
}

TEST_F(DisAsmText, InvalidCodeShowsBytes) {
    TFunctionInfo info;
    const std::string text = DisassembleFunction({memory, hooks}, Broken, Broken + 6, 0, info);
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.errorMessage, "Invalid code!");
    ExpectGolden("DisAsmInvalid", text);
}

TEST_F(DisAsmText, LimitKeepsShortTextsWhole) {
    // 12 lines precede the marked one: with limit 10 (12 <= 10 * 12 / 10) nothing is cut.
    const std::string whole = Render(Compute, fault, 0);
    const std::vector<std::string> lines = SplitLines(whole);
    int before = 0;
    while (lines[before].size() < 10 || lines[before][9] != '>')
        ++before;
    EXPECT_EQ(Render(Compute, fault, before * 10 / 12 + 1).substr(0, 5), lines[0].substr(0, 5));
    EXPECT_EQ(Render(Compute, fault, before * 10 / 12 - 1).substr(0, 5), "[...]");
}

TEST_F(DisAsmText, UnorderableAreasGiveTheInternalError) {
    TFunctionInfo info;
    info.entry = Compute;
    TCodeArea area;
    area.start = Compute;
    area.end = Compute + 2;
    info.areas = {area, area};
    EXPECT_EQ(RenderFunction({memory, hooks}, info, {}, 0, 0), DisAsmInternalError);
}

struct TTextCase {
    const char* text;
    bool plausible;
};

TEST(DisAsmPlausibleText, CharacterClassRules) {
    const TTextCase cases[] = {
        {"Hello", true},
        {"Abc", false}, // fewer than 4 characters
        {"C:\\Temp\\file.txt", true},
        {"a.b.c.d.e", false},       // punctuation * 5 >= normal * 2
        {"ab#$cd", false},          // symbols * 8 >= normal + punctuation / 2
        {"Value %d items\n", true}, // ends at the line feed
        {"Value = %d\n", false},    // two symbols among eight normal characters
        {"tab\there", false},       // other control characters reject
        {"abcdefghijk{", true},     // one other character among 11 normal ones
        {"abcd{|}~", false},        // other * 10 >= normal + ...
        {"Stra\xDF"
         "e und Platz",
         true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].text);
        TFakeMemory memory;
        memory.PutText(0x1000, std::string(cases[i].text) + std::string(1, '\0'));
        std::string text;
        EXPECT_EQ(PlausibleText(memory, 0x1000, text), cases[i].plausible);
    }
}

TEST(DisAsmPlausibleText, UnterminatedTextAtTheEndOfMemoryIsRejected) {
    TFakeMemory memory;
    memory.PutText(0x1000, "Hello world");
    std::string text;
    EXPECT_FALSE(PlausibleText(memory, 0x1000, text));
    memory.PutText(0x2000, std::string(120, 'x'));
    EXPECT_TRUE(PlausibleText(memory, 0x2000, text)); // 100 characters examined
    EXPECT_EQ(text.size(), 100u);
}

} // namespace
