// Two modules of one process that carry the crash reporter (this program and test DLLs, each
// with its own copy of the settings code and its own settings resource) share one settings
// block; the settings for an address in a DLL come from the DLL unless it says NoSettings; the
// last release frees the module entry and then the block.
#include "crashreport/pipeline/win/SettingsHostWin.h"
#include "crashreport/pipeline/win/SettingsWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qv {
namespace {

using TDllSettings = IBvSettings* (*)();
using TDllSettingsForModule = IBvSettings* (*)(HMODULE);
using TDllModule = HMODULE (*)();
using TDllAction = void (*)();

struct TTestDll {
    explicit TTestDll(const char* path) : module(LoadLibraryA(path)) {
        if (!module) return;
        forOwnCode = reinterpret_cast<TDllSettings>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllSettingsForOwnCode")));
        forModule = reinterpret_cast<TDllSettingsForModule>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllSettingsForModule")));
        primaryModule = reinterpret_cast<TDllModule>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllPrimaryModule")));
        releasePrimary = reinterpret_cast<TDllAction>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllReleasePrimary")));
    }
    ~TTestDll() {
        if (module) FreeLibrary(module);
    }
    bool Loaded() const {
        return module && forOwnCode && forModule && primaryModule && releasePrimary;
    }

    HMODULE module;
    TDllSettings forOwnCode = nullptr;
    TDllSettingsForModule forModule = nullptr;
    TDllModule primaryModule = nullptr;
    TDllAction releasePrimary = nullptr;
};

HMODULE callerModules[2];

// Runs with the DLL's DllCallBack as its caller, called from the test itself.
__attribute__((noinline, optimize("no-omit-frame-pointer"))) void CallBack() {
    callerModules[0] = static_cast<HMODULE>(SettingsForCaller()->ModuleHandle());
    callerModules[1] = static_cast<HMODULE>(SettingsForCaller(1)->ModuleHandle());
    asm volatile("" ::: "memory");
}

std::vector<HMODULE> ListedModules(LONG* useCount = nullptr) {
    LONG uses = 0;
    std::vector<HMODULE> modules;
    if (!InspectSettingsBlock(uses, modules)) return {};
    if (useCount) *useCount = uses;
    std::sort(modules.begin(), modules.end());
    return modules;
}

std::vector<HMODULE> Sorted(std::vector<HMODULE> modules) {
    std::sort(modules.begin(), modules.end());
    return modules;
}

TEST(TwoModules, ShareOneBlockAndFreeItWithTheLastRelease) {
    const HMODULE program = GetModuleHandleA(nullptr);
    TTestDll on(QV_DLL_ON), off(QV_DLL_OFF);
    ASSERT_TRUE(on.Loaded()) << QV_DLL_ON;
    ASSERT_TRUE(off.Loaded()) << QV_DLL_OFF;
    LONG useCount = 0;
    ASSERT_TRUE(ListedModules().empty()) << "no block before the first settings object";
    {
        TBvRef<TIBvSettings> programSettings = SettingsForModule(program);
        EXPECT_EQ(programSettings->MailAddr(), "program@example.org");
        EXPECT_EQ(ListedModules(&useCount), std::vector<HMODULE>{program});
        EXPECT_EQ(useCount, 1);

        // The DLL's own code, with its own copy of the store, lists its entry in the same block.
        TBvRef<IBvSettings> fromDll = TBvRef<IBvSettings>::Adopt(on.forOwnCode());
        ASSERT_TRUE(fromDll);
        EXPECT_EQ(fromDll->Module(), on.module);
        EXPECT_TRUE(fromDll->Valid());
        EXPECT_EQ(fromDll->MailAddr(), "dll-on@example.org");
        EXPECT_EQ(fromDll->TitleBar(), "SettingsTestDllOn.dll in pipeline_twomodules_tests.exe");
        EXPECT_EQ(on.primaryModule(), on.module) << "the DLL's code finds its own settings first";
        EXPECT_EQ(ListedModules(&useCount), Sorted({program, on.module}));

        // This program's code uses the DLL's entry, not a second one: a write made through the
        // DLL's object is seen by the program's object.
        TBvRef<TIBvSettings> dllByProgram = SettingsForModule(on.module);
        EXPECT_EQ(ListedModules(), Sorted({program, on.module}));
        EXPECT_EQ(dllByProgram->AutoRestart(), 7);
        EXPECT_TRUE(fromDll->SetAutoRestart(42));
        EXPECT_EQ(dllByProgram->AutoRestart(), 42);
        EXPECT_TRUE(dllByProgram->SetMailAddr("changed@example.org"));
        EXPECT_EQ(fromDll->MailAddr(), "changed@example.org");

        // Settings for code addresses, as this program's code finds them.
        const auto inOn = reinterpret_cast<const void*>(on.forOwnCode);
        const auto inOff = reinterpret_cast<const void*>(off.forOwnCode);
        TBvRef<TIBvSettings> forOn = SettingsForAddress(inOn);
        EXPECT_EQ(forOn->ModuleHandle(), on.module);
        EXPECT_EQ(forOn->AutoRestart(), 42);
        TBvRef<TIBvSettings> forOff = SettingsForAddress(inOff);
        EXPECT_EQ(forOff->ModuleHandle(), program) << "NoSettings: the primary settings apply";
        EXPECT_EQ(forOff->MailAddr(), "program@example.org");
        EXPECT_EQ(PrimarySettings()->ModuleHandle(), program);

        // The settings for the caller: the program's code that asks, and one frame further up
        // the DLL that called it back.
        using TCallBack = void (*)(void (*)());
        auto callBack = reinterpret_cast<TCallBack>(
            reinterpret_cast<void*>(GetProcAddress(on.module, "DllCallBack")));
        ASSERT_NE(callBack, nullptr);
        callBack(&CallBack);
        EXPECT_EQ(callerModules[0], program);
        EXPECT_EQ(callerModules[1], on.module);

        // The other DLL's code: its own settings say NoSettings, so its primary settings are
        // the first module image in the address space with usable settings.
        TBvRef<IBvSettings> offOwn = TBvRef<IBvSettings>::Adopt(off.forOwnCode());
        EXPECT_NE(offOwn->Module(), off.module);
        EXPECT_NE(off.primaryModule(), off.module);
        off.releasePrimary();
        offOwn.Reset();

        // Releasing the DLL's objects in both modules frees its entry; the block stays.
        fromDll.Reset();
        forOn.Reset();
        EXPECT_EQ(ListedModules(), Sorted({program, on.module})) << "still used by two objects";
        on.releasePrimary();
        dllByProgram.Reset();
        EXPECT_EQ(ListedModules(), std::vector<HMODULE>{program});
        EXPECT_GE(useCount, 2);
    }
    EXPECT_EQ(ListedModules(), std::vector<HMODULE>{program}) << "held by the primary settings";
    ReleasePrimarySettings();
    LONG ignored = 0;
    std::vector<HMODULE> modules;
    EXPECT_FALSE(InspectSettingsBlock(ignored, modules)) << "the block is gone";
    HANDLE mapping =
        OpenFileMappingA(FILE_MAP_READ, FALSE, SettingsBlockName(GetCurrentProcessId()).c_str());
    EXPECT_EQ(mapping, nullptr);
    if (mapping) CloseHandle(mapping);

    // A new object creates the block again.
    EXPECT_EQ(SettingsForModule(program)->AutoRestart(), 1);
}

} // namespace
} // namespace qv
