// The module list inside a scope that lets the reporter's start-up share one snapshot: a module
// loaded or unloaded while the scope lives shows at the next call, as without the scope.
#include "crashreport/pipeline/win/CodePatch.h"
#include "crashreport/pipeline/win/LoaderLock.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <vector>

namespace qv {
namespace {

bool Lists(const std::vector<TLoadedModule>& modules, HMODULE module) {
    return std::any_of(modules.begin(), modules.end(),
                       [module](const TLoadedModule& entry) { return entry.module == module; });
}

// A system library this program has not loaded yet, loaded now; null when every one is.
HMODULE LoadFreshLibrary() {
    for (const char* name : {"msimg32.dll", "mapi32.dll", "version.dll", "shlwapi.dll"})
        if (!GetModuleHandleA(name)) return LoadLibraryA(name);
    return nullptr;
}

TEST(ModuleList, ScopeSeesLoadsAndUnloads) {
    const HMODULE self = GetModuleHandleA(nullptr);
    TModuleListScope scope;
    const std::vector<TLoadedModule> first = LoadedModules();
    ASSERT_TRUE(Lists(first, self));
    EXPECT_EQ(LoadedModules().size(), first.size());
    const HMODULE fresh = LoadFreshLibrary();
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(Lists(first, fresh));
    EXPECT_TRUE(Lists(LoadedModules(), fresh));
    ASSERT_TRUE(FreeLibrary(fresh));
    // Unloaded unless something else still holds it (a library it pulled in, say).
    HMODULE held = nullptr;
    const bool stillLoaded = GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                reinterpret_cast<const char*>(fresh), &held) != FALSE;
    EXPECT_EQ(Lists(LoadedModules(), fresh), stillLoaded);
}

TEST(ModuleList, SameListWithAndWithoutScope) {
    const std::vector<TLoadedModule> plain = LoadedModules();
    TModuleListScope outer;
    TModuleListScope inner; // scopes nest
    const std::vector<TLoadedModule> scoped = LoadedModules();
    ASSERT_EQ(scoped.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(scoped[i].module, plain[i].module) << i;
        EXPECT_EQ(scoped[i].size, plain[i].size) << i;
    }
}

// What the system's snapshot lists, in its order.
std::vector<TLoadedModule> ToolhelpModules() {
    std::vector<TLoadedModule> modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32 module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module))
        modules.push_back({module.hModule, static_cast<uint32_t>(module.modBaseSize)});
    CloseHandle(snapshot);
    return modules;
}

void ExpectSameModules(std::vector<TLoadedModule> got, std::vector<TLoadedModule> want) {
    auto byBase = [](const TLoadedModule& a, const TLoadedModule& b) {
        return a.module < b.module;
    };
    std::sort(got.begin(), got.end(), byBase);
    std::sort(want.begin(), want.end(), byBase);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].module, want[i].module) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
    }
}

// The list is read in place under the loader lock, also by a thread that holds it already (a
// DllMain starting a thread); either way it must say what the system's snapshot says.
TEST(ModuleList, SameAsTheSystemSnapshotAlsoUnderTheLoaderLock) {
    ExpectSameModules(LoadedModules(), ToolhelpModules());
    std::vector<TLoadedModule> locked;
    {
        const TLoaderLockTry held;
        ASSERT_TRUE(held.Taken());
        locked = LoadedModules();
    }
    ExpectSameModules(locked, ToolhelpModules());
}

} // namespace
} // namespace qv
