// The code analyser's hooks on this process: memory regions and module images, export names
// checked against GetProcAddress, module names of other modules, the system's error text, and
// the code name source that debug information plugs in (names, lines, run-time helpers with
// the fallback to the crash reporter's own module).
#include "crashreport/diagnostics/x86/DisAsmText.h"
#include "crashreport/diagnostics/image/SystemError.h"
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <string>

namespace X86 {
namespace {

// Tests TProcessCodeHooks, which answers the code analyser's questions about the live process. It
// covers memory regions, export names, the names of other modules and system error text, each
// compared with what Windows itself reports for memory built or looked up in the test. Debug facts
// (routine names, line numbers, class names and run-time helpers) come only from an optional
// ICodeNameSource, and TNameTable supplies that source from plain maps. A source passed to
// TProcessCode reaches the analysis itself: a helper it names changes where DisassembleFunction
// stops following code. Address truncates a pointer to the 32-bit addresses the hooks take.
uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// GetProcAddress returns null for a missing export, so this gives 0, and the tests assert against
// 0.
uint32_t ProcAddress(HMODULE module, const char* name) {
    return Address(reinterpret_cast<const void*>(GetProcAddress(module, name)));
}

HMODULE ModuleHandle(const char* name) {
    return GetModuleHandleA(name);
}

// Lowercases ASCII letters only; module names are compared this way because the case the loader
// reports may differ from the literal.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Loads the helper DLL for one test and frees it on scope exit; module stays null if loading
// failed, which each user asserts.
struct LoadedDll {
    HMODULE module = LoadLibraryA(QV_IMAGETOOLS_DLL);
    ~LoadedDll() {
        if (module) FreeLibrary(module);
    }
};

// A routine of this program with its own body, used as code that has no export name.
__attribute__((noinline)) int LocalRoutine(int x) {
    return x * 3 + 1;
}

TEST(CodeAnalyserWinHooks, RegionsOfModulesAndAllocations) {
    const HMODULE program = GetModuleHandleA(nullptr);
    const HMODULE kernel = ModuleHandle("kernel32.dll");
    ASSERT_TRUE(kernel);
    // Three pages are reserved and only the first is committed below, so the same allocation has a
    // committed region of 4096 bytes followed by a reserved region of 2 * 4096 bytes.
    void* allocation = VirtualAlloc(nullptr, 3 * 4096, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_TRUE(allocation);
    ASSERT_TRUE(VirtualAlloc(allocation, 4096, MEM_COMMIT, PAGE_READWRITE));
    // For image cases the region is the whole image: start and allocationBase are the module base,
    // and size is the PE image size. For private allocations allocationBase is 0, and ModuleBaseOf
    // also gives 0 because no module covers them.
    const uint32_t data = Address(allocation);
    const struct {
        const char* what;
        uint32_t address;
        bool answered, committed;
        uint32_t start, allocationBase;
        uint64_t size;
    } cases[] = {
        {"code of this program", Address(reinterpret_cast<const void*>(&LocalRoutine)), true, true,
         Address(program), Address(program), qv::PeImageSize(*qv::PeHeadersOf(program))},
        {"headers of this program", Address(program), true, true, Address(program),
         Address(program), qv::PeImageSize(*qv::PeHeadersOf(program))},
        {"kernel32", ProcAddress(kernel, "GetTickCount"), true, true, Address(kernel),
         Address(kernel), qv::PeImageSize(*qv::PeHeadersOf(kernel))},
        {"committed allocation", data + 100, true, true, data, 0, 4096},
        {"reserved part", data + 4096, true, false, data + 4096, 0, 2 * 4096},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << cases[i].what << ")");
        TProcessCodeHooks hooks;
        TMemoryRegion region;
        // An unanswered query would leave region unspecified, so the remaining checks only make
        // sense after this assertion.
        ASSERT_EQ(hooks.QueryRegion(cases[i].address, region), cases[i].answered);
        EXPECT_EQ(region.committed, cases[i].committed);
        EXPECT_EQ(region.start, cases[i].start);
        EXPECT_EQ(region.size, cases[i].size);
        EXPECT_EQ(region.allocationBase, cases[i].allocationBase);
        EXPECT_EQ(ModuleBaseOf(cases[i].address), cases[i].allocationBase);
    }
    // After the release, the old address must either get no answer or report an uncommitted
    // region.
    VirtualFree(allocation, 0, MEM_RELEASE);
    TProcessCodeHooks hooks;
    TMemoryRegion region;
    EXPECT_TRUE(!hooks.QueryRegion(data, region) || !region.committed); // released
}

// Every name the hook gives for an export resolves back to the same address through
// GetProcAddress; addresses that are no export start have no name.
TEST(CodeAnalyserWinHooks, ExportNamesAgreeWithGetProcAddress) {
    LoadedDll dll;
    ASSERT_TRUE(dll.module);
    const HMODULE kernel = ModuleHandle("kernel32.dll"), ntdll = ModuleHandle("ntdll.dll");
    const struct {
        HMODULE module;
        const char* name;
        const char* expected; // the name the hook must give; null: any name of this address
    } cases[] = {
        {kernel, "GetTickCount", "GetTickCount"},
        {kernel, "lstrlenA", "lstrlenA"},
        {kernel, "VirtualQuery", nullptr},
        {kernel, "GetCurrentProcessId", nullptr},
        {ntdll, "RtlAllocateHeap", nullptr},
        {ntdll, "NtClose", nullptr},
        {dll.module, "NamedExport", "NamedExport"},
        {dll.module, MAKEINTRESOURCEA(7), "#7"},
        // A forwarder's address is the export of the module it forwards to.
        {dll.module, "ForwardedTicks", "GetTickCount"},
    };
    TProcessCodeHooks hooks;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        ASSERT_TRUE(cases[i].module);
        // A forwarder resolves through GetProcAddress to its final target, so the address lies in
        // another module.
        const uint32_t address = ProcAddress(cases[i].module, cases[i].name);
        ASSERT_NE(address, 0u);
        const std::string name = hooks.ExportNameAt(address);
        if (cases[i].expected) {
            EXPECT_EQ(name, cases[i].expected);
        }
        // Even cases with no fixed expected name must get some name, because the round trip below
        // needs one.
        ASSERT_FALSE(name.empty());
        const HMODULE owner =
            reinterpret_cast<HMODULE>(static_cast<uintptr_t>(ModuleBaseOf(address)));
        // A name starting with '#' is an ordinal export; for example "#7" gives stoi("7") = 7,
        // which MAKEINTRESOURCEA turns back into an ordinal lookup.
        const char* lookup =
            name[0] == '#' ? MAKEINTRESOURCEA(std::stoi(name.substr(1))) : name.c_str();
        EXPECT_EQ(ProcAddress(owner, lookup), address) << name;
        // Only the first byte of an export is named.
        EXPECT_EQ(hooks.ExportNameAt(address + 1), "");
    }
    EXPECT_EQ(hooks.ExportNameAt(Address(reinterpret_cast<const void*>(&LocalRoutine))), "");
    // 0x10 lies in page zero, where no module is loaded.
    EXPECT_EQ(hooks.ExportNameAt(0x10), "");
}

// ForeignModuleName gives the file name of the module that holds an address. It is empty for this
// program's own code, for page zero and for the stack.
TEST(CodeAnalyserWinHooks, ForeignModuleNames) {
    LoadedDll dll;
    ASSERT_TRUE(dll.module);
    TProcessCodeHooks hooks;
    const uint32_t tickCount = ProcAddress(ModuleHandle("kernel32.dll"), "GetTickCount");
    EXPECT_EQ(Lower(hooks.ForeignModuleName(tickCount)), "kernel32.dll");
    EXPECT_EQ(Lower(hooks.ForeignModuleName(ProcAddress(ModuleHandle("ntdll.dll"), "NtClose"))),
              "ntdll.dll");
    EXPECT_EQ(Lower(hooks.ForeignModuleName(ProcAddress(dll.module, "NamedExport"))),
              "imagetoolstestdll.dll");
    EXPECT_EQ(hooks.ForeignModuleName(Address(reinterpret_cast<const void*>(&LocalRoutine))), "");
    EXPECT_EQ(hooks.ForeignModuleName(0x10), "");
    int onStack = 0;
    EXPECT_EQ(hooks.ForeignModuleName(Address(&onStack)), "");
}

TEST(CodeAnalyserWinHooks, SystemErrorText) {
    TProcessCodeHooks hooks;
    // Whatever the code, the hook's text must match qv::SystemErrorText and never be empty.
    for (uint32_t code : {87u, 5u, 0x1FFFFFFFu}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(hooks.SystemErrorText(code), qv::SystemErrorText(code));
        EXPECT_FALSE(hooks.SystemErrorText(code).empty());
    }
}

// Debug information answers from tables here, as the debug-information store will.
class TNameTable final : public ICodeNameSource {
public:
    std::string ProcNameAt(uint32_t address) override { return Find(names, address); }
    // upper_bound finds the first key above address, and stepping back one gives the line of the
    // greatest key at or below it. With keys L→52 and L+4→53, address L+2 gives 52. An address
    // below every key gives 0.
    int LineNumberAt(uint32_t address) override {
        auto at = lines.upper_bound(address);
        return at == lines.begin() ? 0 : (--at)->second;
    }
    // A module base with no entry gives an all-zero TSpecialRoutines.
    TSpecialRoutines RuntimeHelpersIn(uint32_t moduleBase) override {
        ++helperQueries;
        const auto at = helpers.find(moduleBase);
        return at == helpers.end() ? TSpecialRoutines{} : at->second;
    }
    std::string ClassNameAt(uint32_t reference) override { return Find(classes, reference); }

    std::map<uint32_t, std::string> names, classes;
    std::map<uint32_t, int> lines;
    std::map<uint32_t, TSpecialRoutines> helpers;
    int helperQueries = 0;

private:
    // A missing key gives an empty string, which the hooks treat as "no name".
    static std::string Find(const std::map<uint32_t, std::string>& table, uint32_t key) {
        const auto at = table.find(key);
        return at == table.end() ? std::string() : at->second;
    }
};

TEST(CodeAnalyserWinHooks, WithoutNameSourceDebugFactsAreNone) {
    TProcessCodeHooks hooks;
    const uint32_t local = Address(reinterpret_cast<const void*>(&LocalRoutine));
    EXPECT_EQ(hooks.DebugNameAt(local), "");
    EXPECT_EQ(hooks.LineNumberAt(local), 0);
    EXPECT_EQ(hooks.ClassNameAt(local), "");
    const TSpecialRoutines none = hooks.SpecialRoutinesFor(local);
    for (uint32_t helper : {none.handleOnException, none.handleAutoException, none.handleFinally,
                            none.halt0, none.handleAnyException, none.cppHandler})
        EXPECT_EQ(helper, 0u);
    // The C++ handler is set on the hooks directly, so it is reported even with no name source.
    hooks.SetCppHandler(0x00405000);
    EXPECT_EQ(hooks.SpecialRoutinesFor(local).cppHandler, 0x00405000u);
    EXPECT_TRUE(hooks.SpecialRoutinesFor(local).IsSpecial(0x00405000));
}

TEST(CodeAnalyserWinHooks, NameSourceAnswersDebugFacts) {
    const uint32_t local = Address(reinterpret_cast<const void*>(&LocalRoutine));
    TNameTable table;
    table.names[local] = "CodeAnalyserWinHooksTest.LocalRoutine";
    table.lines[local] = 52;
    table.lines[local + 4] = 53;
    table.classes[0x00406000] = "EAccessViolation";
    TProcessCodeHooks hooks(&table);
    EXPECT_EQ(hooks.DebugNameAt(local), "CodeAnalyserWinHooksTest.LocalRoutine");
    // Names are keyed by exact routine start, so one byte in has no debug name.
    EXPECT_EQ(hooks.DebugNameAt(local + 1), "");
    // local+2 falls between the keys local and local+4, so it takes the line of local.
    EXPECT_EQ(hooks.LineNumberAt(local + 2), 52);
    EXPECT_EQ(hooks.LineNumberAt(local + 4), 53);
    EXPECT_EQ(hooks.ClassNameAt(0x00406000), "EAccessViolation");
    // An export name comes first: the debug name only names routines without one.
    EXPECT_EQ(RoutineNameAt(hooks, local), "CodeAnalyserWinHooksTest.LocalRoutine");
    const uint32_t tickCount = ProcAddress(ModuleHandle("kernel32.dll"), "GetTickCount");
    // GetTickCount is a kernel32 export; even once the debug source names that address too, the
    // export name is the one returned.
    table.names[tickCount] = "Debug.Name";
    EXPECT_EQ(RoutineNameAt(hooks, tickCount), "GetTickCount");
}

// The helpers of the function's module, each missing one from the module holding the crash
// reporter (this program, linked statically), for code outside modules the reporter's alone.
TEST(CodeAnalyserWinHooks, RuntimeHelpersFallBackToReporterModule) {
    const uint32_t program = Address(GetModuleHandleA(nullptr));
    const uint32_t kernel = Address(ModuleHandle("kernel32.dll"));
    TNameTable table;
    // kernel32 supplies onException and finally, and the program supplies finally, halt0 and
    // anyException. The kernel32 case therefore takes 0x12 and 0x11 from its own module, fills
    // halt0 = 0x23 and anyException = 0x24 from the program, and leaves autoException at 0 because
    // neither module has it.
    table.helpers[kernel].handleFinally = 0x11;
    table.helpers[kernel].handleOnException = 0x12;
    table.helpers[program].handleFinally = 0x21;
    table.helpers[program].halt0 = 0x23;
    table.helpers[program].handleAnyException = 0x24;
    table.helpers[program].cppHandler = 0x99; // not taken from the debug information
    TProcessCodeHooks hooks(&table);
    // Every case expects 0x55: cppHandler comes from SetCppHandler, never from the table's 0x99.
    hooks.SetCppHandler(0x55);
    void* allocation = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_TRUE(allocation);
    const struct {
        const char* what;
        uint32_t entry;
        uint32_t onException, finally, halt0, anyException, autoException;
    } cases[] = {
        {"kernel32", ProcAddress(ModuleHandle("kernel32.dll"), "GetTickCount"), 0x12, 0x11, 0x23,
         0x24, 0},
        {"this program", Address(reinterpret_cast<const void*>(&LocalRoutine)), 0, 0x21, 0x23, 0x24,
         0},
        {"outside modules", Address(allocation), 0, 0x21, 0x23, 0x24, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << cases[i].what << ")");
        const TSpecialRoutines got = hooks.SpecialRoutinesFor(cases[i].entry);
        EXPECT_EQ(got.handleOnException, cases[i].onException);
        EXPECT_EQ(got.handleFinally, cases[i].finally);
        EXPECT_EQ(got.halt0, cases[i].halt0);
        EXPECT_EQ(got.handleAnyException, cases[i].anyException);
        EXPECT_EQ(got.handleAutoException, cases[i].autoException);
        EXPECT_EQ(got.cppHandler, 0x55u);
    }
    VirtualFree(allocation, 0, MEM_RELEASE);
}

// The helpers reach the analysis: a call to "@Halt0" does not return, so the bytes after it
// (no valid code) are not followed once the name source names it.
TEST(CodeAnalyserWinHooks, HelpersFromNameSourceDriveAnalysis) {
    auto* code =
        static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_TRUE(code);
    const uint32_t halt = Address(reinterpret_cast<const void*>(&LocalRoutine));
    // The rel32 of a call counts from the next instruction (code + 5), and unsigned wraparound
    // yields the right bits when halt lies below code.
    const uint32_t displacement = halt - (Address(code) + 5);
    code[0] = 0xE8; // call halt; then ff ff, which is no instruction
    std::memcpy(code + 1, &displacement, 4);
    code[5] = code[6] = 0xFF;
    TNameTable table;
    // The code page belongs to no module, so halt0 reaches it only through the fallback to this
    // program's module.
    table.helpers[Address(GetModuleHandleA(nullptr))].halt0 = halt;
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "without name source");
        TProcessCode process(nullptr, named ? &table : nullptr);
        TFunctionInfo info;
        DisassembleFunction(process.Source(), Address(code), 0, 0, info);
        EXPECT_EQ(info.valid, named);
        // With the helper named, analysis stops after the 5-byte call and the function is valid.
        // Without it, decoding runs on into FF FF and fails with InvalidCodeError and a code
        // length of 0.
        EXPECT_EQ(info.codeLength, named ? 5u : 0u);
        EXPECT_EQ(info.errorCode, named ? 0u : InvalidCodeError);
    }
    VirtualFree(code, 0, MEM_RELEASE);
}

} // namespace
} // namespace X86
