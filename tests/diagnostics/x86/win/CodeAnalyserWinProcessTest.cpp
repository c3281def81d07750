// Function analysis and disassembly of real code of this process, read through the guarded
// process reader and named by the process hooks: functions of this test program (calls through
// the import table and through an import stub, a store that faults for real) and functions of
// the system's DLLs. Far-call targets are checked against GetProcAddress and the import table.
#include "crashreport/diagnostics/x86/DisAsmText.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"
#include "crashreport/diagnostics/image/win/GuardedRead.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {

// The two calls go through the import table (call dword ptr [__imp_...]).
__attribute__((noinline)) DWORD CodeAnalyserWinTwoImports(DWORD x) {
    const DWORD ticks = GetTickCount();
    return ticks ^ GetCurrentProcessId() ^ x;
}

// memcpy is not declared for import: the call goes to the linker's stub, jmp [__imp__memcpy].
__attribute__((noinline)) size_t CodeAnalyserWinCopy(void* to, const void* from, size_t count) {
    std::memcpy(to, from, count);
    return count + 1;
}

int* volatile codeAnalyserWinFaultTarget = nullptr;

// Stores through a null pointer: an access violation at a mov, which the test skips.
__attribute__((noinline)) void CodeAnalyserWinStoreThroughNull(int value) {
    *codeAnalyserWinFaultTarget = value;
}
}

namespace X86 {
namespace {

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename F> uint32_t CodeAddress(F* function) {
    return Address(reinterpret_cast<const void*>(function));
}

uint32_t ProcAddress(const char* module, const char* name) {
    return Address(reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleA(module), name)));
}

uint32_t Read32(uint32_t address) {
    uint32_t value = 0;
    TProcessMemoryReader reader;
    return reader.Read(address, &value, 4) ? value : 0;
}

std::string Hex8(uint32_t value) {
    char text[9];
    wsprintfA(text, "%08X", static_cast<unsigned>(value));
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    return lines;
}

// The instruction line of address; empty when there is none.
std::string LineAt(const std::string& text, uint32_t address) {
    for (const std::string& line : Lines(text))
        if (line.compare(0, 8, Hex8(address)) == 0) return line;
    return {};
}

const TFarCall* FarCallTo(const TFunctionInfo& info, uint32_t target) {
    for (const TFarCall& call : info.farCalls)
        if (call.target == target) return &call;
    return nullptr;
}

TFunctionInfo Analyse(uint32_t entry) {
    TProcessCode code;
    return AnalyseFunction(code.Source(), entry, true, code.hooks.SpecialRoutinesFor(entry));
}

std::string Disassemble(uint32_t entry, uint32_t marked, TFunctionInfo& info,
                        ICodeNameSource* names = nullptr) {
    TProcessCode code(nullptr, names);
    return DisassembleFunction(code.Source(), entry, marked, 0, info);
}

// A far call whose target is a named export resolves back to it through GetProcAddress; one
// through a pointer (an import table entry) has the pointer's value as its target, or, when
// that value is a stub that is no export itself, the stub's final target.
void ExpectFarCallsConsistent(const TFunctionInfo& info) {
    TProcessCodeHooks hooks;
    for (size_t i = 0; i < info.farCalls.size(); ++i) {
        const TFarCall& call = info.farCalls[i];
        SCOPED_TRACE(testing::Message() << "far call " << i << " at " << Hex8(call.start) << " to "
                                        << Hex8(call.target));
        const std::string name = hooks.ExportNameAt(call.target);
        if (!name.empty() && name[0] != '#') {
            const HMODULE owner =
                reinterpret_cast<HMODULE>(static_cast<uintptr_t>(ModuleBaseOf(call.target)));
            EXPECT_EQ(Address(reinterpret_cast<const void*>(GetProcAddress(owner, name.c_str()))),
                      call.target);
        }
        if (call.pointerLocation != 0) {
            const uint32_t pointed = Read32(call.pointerLocation);
            EXPECT_TRUE(pointed == call.target || hooks.ExportNameAt(pointed).empty());
        }
    }
}

TEST(CodeAnalyserWinProcess, CallsThroughTheImportTable) {
    const uint32_t entry = CodeAddress(&CodeAnalyserWinTwoImports);
    const uint32_t tickCount = ProcAddress("kernel32.dll", "GetTickCount");
    const uint32_t processId = ProcAddress("kernel32.dll", "GetCurrentProcessId");
    const TFunctionInfo info = Analyse(entry);
    ASSERT_TRUE(info.valid) << info.errorMessage << " at " << Hex8(info.errorAddress);
    EXPECT_EQ(info.codeBegin, entry);
    EXPECT_TRUE(info.unresolved.empty());
    ExpectFarCallsConsistent(info);
    {
        // The same through a readable-region snapshot.
        qv::TDATryRead* snapshot = qv::TakeReadableSnapshot();
        ASSERT_TRUE(snapshot);
        TProcessCode code(snapshot);
        const TFunctionInfo same = AnalyseFunction(code.Source(), entry, true, {});
        qv::ReleaseReadableSnapshot(snapshot);
        EXPECT_TRUE(same.valid);
        EXPECT_EQ(same.codeLength, info.codeLength);
        ASSERT_EQ(same.farCalls.size(), info.farCalls.size());
        for (size_t i = 0; i < same.farCalls.size(); ++i)
            EXPECT_EQ(same.farCalls[i].target, info.farCalls[i].target) << i;
    }
    const uint32_t program = Address(GetModuleHandleA(nullptr));
    TFunctionInfo rendered;
    const std::string text = Disassemble(entry, 0, rendered);
    // Not exported and no debug information: named by its address.
    const std::string label = "sub_" + Hex8(entry).substr(Hex8(entry).find_first_not_of('0'));
    EXPECT_EQ(Lines(text)[0].substr(0, label.size() + 1), label + ":") << text;
    for (const auto& [target, name] : std::map<uint32_t, std::string>{
             {tickCount, "GetTickCount"}, {processId, "GetCurrentProcessId"}}) {
        SCOPED_TRACE(name);
        const TFarCall* call = FarCallTo(info, target);
        ASSERT_TRUE(call);
        EXPECT_TRUE(call->isCall);
        EXPECT_FALSE(call->relativeTarget);
        // The pointer is this program's import table entry, filled by the loader.
        EXPECT_EQ(ModuleBaseOf(call->pointerLocation), program);
        EXPECT_EQ(Read32(call->pointerLocation), target);
        EXPECT_EQ(call->operandLocation, call->start + 2); // ff 15 <address of the pointer>
        const std::string line = LineAt(text, call->start);
        const std::string comment = "; " + name + " (kernel32.dll)";
        ASSERT_GE(line.size(), comment.size()) << text;
        EXPECT_EQ(Lower(line.substr(line.size() - comment.size())), Lower(comment)) << text;
    }
}

TEST(CodeAnalyserWinProcess, CallThroughAnImportStub) {
    const uint32_t entry = CodeAddress(&CodeAnalyserWinCopy);
    const uint32_t memcpyAddress = ProcAddress("msvcrt.dll", "memcpy");
    ASSERT_NE(memcpyAddress, 0u);
    const TFunctionInfo info = Analyse(entry);
    ASSERT_TRUE(info.valid) << info.errorMessage;
    ExpectFarCallsConsistent(info);
    const TFarCall* call = FarCallTo(info, memcpyAddress);
    ASSERT_TRUE(call) << "far calls: " << info.farCalls.size();
    EXPECT_TRUE(call->isCall);
    EXPECT_TRUE(call->relativeTarget); // call <stub>, resolved through the stub's jmp [...]
    // The call's own displacement leads to the stub in this program.
    const uint32_t stub = call->end + Read32(call->operandLocation);
    EXPECT_EQ(ModuleBaseOf(stub), Address(GetModuleHandleA(nullptr)));
    TProcessCode code;
    const TCodeInfo jump = DecodeInstruction(code.memory, stub, nullptr, false);
    EXPECT_TRUE(jump.isJump);
    EXPECT_EQ(jump.target, memcpyAddress);
}

// objdump's reading of the functions above in the program file (CodeAnalyserWinObjdump.py),
// with RVAs.
struct TObjdumpFunction {
    uint32_t entry = 0, end = 0;
    std::vector<uint32_t> instructions;
    std::map<uint32_t, uint32_t> pointers, direct; // instruction -> pointer, target
};

std::map<std::string, TObjdumpFunction> ObjdumpFacts() {
    std::map<std::string, TObjdumpFunction> facts;
    std::ifstream in(QV_CODE_ANALYSER_OBJDUMP);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, symbol;
        uint32_t first = 0, second = 0;
        fields >> kind >> symbol >> std::hex >> first >> second;
        TObjdumpFunction& f = facts[symbol];
        if (kind == "Function") {
            f.entry = first;
            f.end = second;
        } else if (kind == "Instruction") {
            f.instructions.push_back(first);
        } else if (kind == "Pointer") {
            f.pointers[first] = second;
        } else if (kind == "Direct") {
            f.direct[first] = second;
        }
    }
    return facts;
}

// The addresses of the instruction lines of a disassembly text.
std::vector<uint32_t> InstructionAddresses(const std::string& text) {
    std::vector<uint32_t> addresses;
    for (const std::string& line : Lines(text)) {
        if (line.size() < 9 || line[8] != ' ' || line.find_first_not_of("0123456789ABCDEF") != 8)
            continue;
        addresses.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16)));
    }
    return addresses;
}

// The analyser's reading of the functions in memory against objdump's reading of the file:
// the same extent and instructions, the same import pointers and call targets.
TEST(CodeAnalyserWinProcess, AgreesWithObjdump) {
    const std::map<std::string, TObjdumpFunction> facts = ObjdumpFacts();
    ASSERT_EQ(facts.size(), 3u) << QV_CODE_ANALYSER_OBJDUMP;
    const uint32_t base = Address(GetModuleHandleA(nullptr));
    const std::map<std::string, uint32_t> functions = {
        {"_CodeAnalyserWinTwoImports", CodeAddress(&CodeAnalyserWinTwoImports)},
        {"_CodeAnalyserWinCopy", CodeAddress(&CodeAnalyserWinCopy)},
        {"_CodeAnalyserWinStoreThroughNull", CodeAddress(&CodeAnalyserWinStoreThroughNull)},
    };
    for (const auto& [symbol, entry] : functions) {
        SCOPED_TRACE(symbol);
        const TObjdumpFunction& f = facts.at(symbol);
        ASSERT_EQ(entry, base + f.entry);
        TFunctionInfo info;
        const std::string text = Disassemble(entry, 0, info);
        ASSERT_TRUE(info.valid) << text;
        EXPECT_EQ(info.codeBegin, entry);
        EXPECT_EQ(info.codeBegin + info.codeLength, base + f.end);
        std::vector<uint32_t> expected;
        for (uint32_t rva : f.instructions)
            expected.push_back(base + rva);
        EXPECT_EQ(InstructionAddresses(text), expected) << text;
        EXPECT_EQ(info.farCalls.size(), f.pointers.size() + f.direct.size());
        for (const TFarCall& call : info.farCalls) {
            SCOPED_TRACE(Hex8(call.start));
            if (call.pointerLocation != 0) {
                ASSERT_EQ(f.pointers.count(call.start - base), 1u);
                EXPECT_EQ(call.pointerLocation, base + f.pointers.at(call.start - base));
            } else {
                ASSERT_EQ(f.direct.count(call.start - base), 1u);
                ASSERT_TRUE(call.relativeTarget);
                EXPECT_EQ(call.end + Read32(call.operandLocation),
                          base + f.direct.at(call.start - base));
            }
        }
    }
}

// Functions of the system's DLLs. Each is valid, starts at its entry, is named by its export
// in the entry label, and its far calls agree with GetProcAddress. Where a function is an
// import thunk (jmp [pointer], as Wine's kernel32 forwards many routines to kernelbase) the
// jump is a far call to the routine of the same name in the other module.
TEST(CodeAnalyserWinProcess, SystemDllFunctions) {
    const struct {
        const char* module;
        const char* name;
    } cases[] = {
        {"kernel32.dll", "GetTickCount"}, {"kernel32.dll", "lstrlenA"},
        {"kernel32.dll", "Sleep"},        {"kernel32.dll", "GetCurrentProcessId"},
        {"ntdll.dll", "NtClose"},         {"ntdll.dll", "RtlGetLastWin32Error"},
    };
    int thunks = 0, systemCalls = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << cases[i].name << ")");
        const uint32_t entry = ProcAddress(cases[i].module, cases[i].name);
        ASSERT_NE(entry, 0u);
        const TFunctionInfo info = Analyse(entry);
        ASSERT_TRUE(info.valid) << info.errorMessage << " at " << Hex8(info.errorAddress);
        EXPECT_EQ(info.codeBegin, entry);
        EXPECT_GT(info.codeLength, 0u);
        ExpectFarCallsConsistent(info);
        TFunctionInfo rendered;
        const std::string text = Disassemble(entry, 0, rendered);
        const std::string label = "public " + std::string(cases[i].name) + ":";
        EXPECT_EQ(Lines(text)[0].substr(0, label.size()), label) << text;
        EXPECT_NE(Lines(text)[0].find("  ; function entry point"), std::string::npos);
        EXPECT_EQ(Lines(text)[1].substr(0, 8), Hex8(entry)) << text;

        TProcessCode code;
        uint8_t bytes[16] = {};
        ASSERT_TRUE(code.memory.Read(entry, bytes, sizeof bytes));
        // mov edi, edi; push ebp; mov ebp, esp; pop ebp; jmp dword ptr [pointer]
        const uint8_t thunk[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xFF, 0x25};
        if (std::memcmp(bytes, thunk, sizeof thunk) == 0) {
            ++thunks;
            ASSERT_EQ(info.farCalls.size(), 1u);
            const TFarCall& jump = info.farCalls[0];
            EXPECT_FALSE(jump.isCall);
            EXPECT_EQ(jump.pointerLocation, Read32(entry + 8));
            // The routine of the same name in the module the thunk leads to; the comment
            // names it by its export (kernelbase exports lstrlenA also as lstrlen).
            const HMODULE other =
                reinterpret_cast<HMODULE>(static_cast<uintptr_t>(ModuleBaseOf(jump.target)));
            EXPECT_NE(other, GetModuleHandleA(cases[i].module));
            EXPECT_EQ(Address(reinterpret_cast<const void*>(GetProcAddress(other, cases[i].name))),
                      jump.target);
            TProcessCodeHooks hooks;
            const std::string comment = "; " + hooks.ExportNameAt(jump.target) + " (" +
                                        hooks.ForeignModuleName(jump.target) + ")";
            const std::string line = LineAt(text, entry + 6);
            EXPECT_EQ(line.substr(line.size() - comment.size()), comment) << text;
        }
        // mov eax, <number>; mov edx, <dispatcher>; call edx (Wine's system-call stubs):
        // the call goes to the constant loaded into edx, from where it was loaded.
        if (bytes[0] == 0xB8 && bytes[5] == 0xBA && bytes[10] == 0xFF && bytes[11] == 0xD2) {
            ++systemCalls;
            const uint32_t dispatcher = Read32(entry + 6);
            // A dispatcher that is a jump stub without an export name of its own is passed
            // through to the stub's target (Wine's __wine_syscall is jmp [pointer]).
            const TCodeInfo stub = DecodeInstruction(code.memory, dispatcher, nullptr, false);
            TProcessCodeHooks hooks;
            const bool passedThrough = stub.valid && stub.isJump && stub.target != 0 &&
                                       hooks.ExportNameAt(dispatcher).empty();
            const TFarCall* call = FarCallTo(info, passedThrough ? stub.target : dispatcher);
            ASSERT_TRUE(call) << text;
            EXPECT_EQ(call->start, entry + 10);
            EXPECT_EQ(call->operandLocation, entry + 6);
            EXPECT_EQ(call->pointerLocation, 0u);
        }
    }
    if (ProcAddress("ntdll.dll", "wine_get_version") != 0) { // Wine 8 builds them so
        EXPECT_EQ(thunks, 2);                                // lstrlenA, Sleep
        EXPECT_EQ(systemCalls, 1);                           // NtClose
    }
}

// A real access violation: the vectored handler decodes the faulting instruction through the
// process reader and resumes after it, so a wrong length would crash this program.
struct TFault {
    DWORD thread = 0;
    bool caught = false;
    uint32_t address = 0, resumedAt = 0;
};
TFault g_fault;

LONG CALLBACK SkipFaultingInstruction(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
        GetCurrentThreadId() != g_fault.thread || g_fault.caught)
        return EXCEPTION_CONTINUE_SEARCH;
    const uint32_t at = Address(record.ExceptionAddress);
    TProcessMemoryReader reader;
    const TCodeInfo info = DecodeInstruction(reader, at, nullptr, false);
    if (!info.valid) return EXCEPTION_CONTINUE_SEARCH;
    g_fault.caught = true;
    g_fault.address = at;
    g_fault.resumedAt = info.end;
    pointers->ContextRecord->Eip = info.end;
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(CodeAnalyserWinProcess, MarkedFaultingInstruction) {
    g_fault = TFault{};
    g_fault.thread = GetCurrentThreadId();
    void* handler = AddVectoredExceptionHandler(1, SkipFaultingInstruction);
    ASSERT_TRUE(handler);
    CodeAnalyserWinStoreThroughNull(0x5A);
    RemoveVectoredExceptionHandler(handler);
    ASSERT_TRUE(g_fault.caught);

    const uint32_t entry = CodeAddress(&CodeAnalyserWinStoreThroughNull);
    TFunctionInfo info;
    const std::string text = Disassemble(entry, g_fault.address, info);
    ASSERT_TRUE(info.valid) << text;
    EXPECT_GE(g_fault.address, info.codeBegin);
    EXPECT_LT(g_fault.address, info.codeBegin + info.codeLength);
    int marked = 0;
    for (const std::string& line : Lines(text)) {
        SCOPED_TRACE(line);
        if (line.size() < 10 || line[9] != '>') continue;
        ++marked;
        EXPECT_EQ(line.substr(0, 8), Hex8(g_fault.address));
        EXPECT_EQ(line.substr(8, 3), " > ");
        EXPECT_EQ(line.substr(11, 3), "mov"); // the store
        EXPECT_NE(line.find(", "), std::string::npos);
    }
    EXPECT_EQ(marked, 1) << text;
    // The next instruction line starts where the handler resumed.
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].compare(0, 8, Hex8(g_fault.address)) == 0) {
            EXPECT_EQ(lines[i + 1].substr(0, 8), Hex8(g_fault.resumedAt)) << text;
        }
}

// Names and lines from a debug-information source: the entry label, the line column.
class TOneRoutine final : public ICodeNameSource {
public:
    TOneRoutine(uint32_t entry, uint32_t length) : entry_(entry), length_(length) {}
    std::string ProcNameAt(uint32_t address) override {
        return address == entry_ ? "CodeAnalyserWinProcessTest.TwoImports" : "";
    }
    int LineNumberAt(uint32_t address) override {
        return address - entry_ < length_ ? 120 + static_cast<int>(address - entry_) / 8 : 0;
    }
    TSpecialRoutines RuntimeHelpersIn(uint32_t) override { return {}; }
    std::string ClassNameAt(uint32_t) override { return {}; }

private:
    uint32_t entry_, length_;
};

TEST(CodeAnalyserWinProcess, NamesAndLinesFromDebugInformation) {
    const uint32_t entry = CodeAddress(&CodeAnalyserWinTwoImports);
    const TFunctionInfo plain = Analyse(entry);
    ASSERT_TRUE(plain.valid);
    TOneRoutine names(entry, plain.codeLength);
    TFunctionInfo info;
    const std::string text = Disassemble(entry, entry, info, &names);
    const std::vector<std::string> lines = Lines(text);
    EXPECT_EQ(lines[0], "public CodeAnalyserWinProcessTest.TwoImports:  ; function entry point")
        << text;
    // The marked first instruction: the line number goes in before the tenth character, which
    // holds the mark.
    EXPECT_EQ(lines[1].substr(0, 15), Hex8(entry) + " 120 > ") << text;
}

// Analysis and disassembly of these functions take milliseconds, not seconds, even with
// guarded reads that cost a server round trip under Wine.
TEST(CodeAnalyserWinProcess, FastEnough) {
    const uint32_t entries[] = {
        CodeAddress(&CodeAnalyserWinTwoImports), CodeAddress(&CodeAnalyserWinCopy),
        ProcAddress("kernel32.dll", "lstrlenA"), ProcAddress("ntdll.dll", "NtClose")};
    const auto start = std::chrono::steady_clock::now();
    uint32_t pageReads = 0;
    for (int round = 0; round < 20; ++round)
        for (uint32_t entry : entries) {
            TProcessCode code;
            TFunctionInfo info;
            DisassembleFunction(code.Source(), entry, 0, 0, info);
            ASSERT_TRUE(info.valid);
            pageReads += code.memory.PageReads();
        }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("80 disassemblies: %.1f ms, %u page reads\n", ms, pageReads);
    EXPECT_LT(ms, 5000.0);
}

} // namespace
} // namespace X86
