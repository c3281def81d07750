// The Win32 side of the settings store: the block's names and life, its lock across views,
// module lookups, texts in module memory, and Quorvane.exe's own settings resource.
#include "crashreport/pipeline/Placeholders.h"
#include "crashreport/pipeline/SettingsStream.h"
#include "crashreport/pipeline/SettingsText.h"
#include "crashreport/pipeline/win/SettingsHostWin.h"
#include "crashreport/pipeline/win/SettingsWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace qv {
namespace {

// Opening the mapping by this process's block name succeeds only while something still holds the
// block, so a handle means the block exists; the handle is closed at once so that the check itself
// does not keep the block alive.
bool BlockExists() {
    HANDLE mapping =
        OpenFileMappingA(FILE_MAP_READ, FALSE, SettingsBlockName(GetCurrentProcessId()).c_str());
    if (mapping) CloseHandle(mapping);
    return mapping != nullptr;
}

// The process id follows the `$` in lower-case hex with no leading zeros, so 12 becomes "c" and
// 0x1A2B becomes "1a2b".
TEST(SettingsWin, BlockAndMutexNamesCarryTheProcessIdInLowerCaseHex) {
    EXPECT_EQ(SettingsBlockName(0x1A2B), "BrevantaSettingsBuf$1a2b");
    EXPECT_EQ(SettingsMutexName(0xFFFFFFFF), "BrevantaSettingsMtx$ffffffff");
    EXPECT_EQ(SettingsBlockName(12), "BrevantaSettingsBuf$c");
}

TEST(SettingsWin, BlockLivesWhileReferencedAndItsLockWorksAcrossViews) {
    TWin32SettingsHost host;
    // The block must start out absent, or the first BlockExists check fails and the use count read
    // below would include the other holder.
    ReleasePrimarySettings(); // nothing of this process may hold the block
    ASSERT_FALSE(BlockExists());
    void* first = host.ReferenceBlock();
    ASSERT_NE(first, nullptr);
    void* second = host.ReferenceBlock();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "each reference maps its own view";
    // The use count lives in the shared block itself, so it counts references made through every
    // view; two ReferenceBlock calls give 2.
    EXPECT_EQ(static_cast<TSharedSettingsBlock*>(first)->useCount, 2);
    EXPECT_TRUE(BlockExists());

    // Held through one view, the lock is held for a thread that uses the other view.
    host.LockBlock(first);
    // `entered` starts as true, so the test passes only if TryEnterCriticalSection really returned
    // false.
    bool entered = true;
    std::thread other([&] {
        auto* block = static_cast<TSharedSettingsBlock*>(second);
        // The critical section is in the shared memory, so the other view sees it owned by this
        // thread; if it was entered anyway, it is left at once so the lock is not left held.
        entered = TryEnterCriticalSection(&block->lock);
        if (entered) LeaveCriticalSection(&block->lock);
    });
    other.join();
    EXPECT_FALSE(entered);
    host.UnlockBlock(first);
    // The list head written through one view is seen through the other.
    TModuleSettingsEntry entry{1, nullptr, {0, 0, nullptr}, nullptr};
    *host.BlockList(first) = &entry;
    EXPECT_EQ(*host.BlockList(second), &entry);
    *host.BlockList(first) = nullptr;

    // After the first view is released the second still holds the block; only releasing the last
    // reference removes it.
    host.ReleaseBlock(first);
    EXPECT_TRUE(BlockExists());
    host.ReleaseBlock(second);
    EXPECT_FALSE(BlockExists());
}

TEST(SettingsWin, ModulesOfAddressesAndTheAddressSpaceWalk) {
    TWin32SettingsHost host;
    const HMODULE program = GetModuleHandleA(nullptr);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    int onTheStack = 0;
    EXPECT_EQ(host.ModuleOfAddress(reinterpret_cast<const void*>(&BlockExists)), program);
    EXPECT_EQ(host.ModuleOfAddress(reinterpret_cast<const void*>(&GetTickCount)), kernel);
    // Stack memory and a null address lie in no image, so both map to no module.
    EXPECT_EQ(host.ModuleOfAddress(&onTheStack), nullptr);
    EXPECT_EQ(host.ModuleOfAddress(nullptr), nullptr);
    EXPECT_EQ(host.ReporterModule(), program);
    EXPECT_EQ(host.MainModule(), program);
    EXPECT_EQ(host.LoadedModule("kernel32.dll"), kernel);
    EXPECT_EQ(host.LoadedModule("BrevantaIde_.bpl"), nullptr);

    std::vector<TModuleHandle> modules;
    // ImageModules fills a list of loaded image handles; the test expects it sorted and holding
    // the executable, kernel32 and ntdll.
    host.ImageModules(modules);
    EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end()));
    EXPECT_NE(std::find(modules.begin(), modules.end(), program), modules.end());
    EXPECT_NE(std::find(modules.begin(), modules.end(), kernel), modules.end());
    EXPECT_NE(std::find(modules.begin(), modules.end(), GetModuleHandleA("ntdll.dll")),
              modules.end());
}

// The text is a global in the executable's image, so its address minus the module base is an
// offset inside the image.
const char kVersionText[] = "7.3 (test build)";

TEST(SettingsWin, ModuleTextReadsOnlyReadableMemory) {
    TWin32SettingsHost host;
    const HMODULE program = GetModuleHandleA(nullptr);
    const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kVersionText) -
                                              reinterpret_cast<uintptr_t>(program));
    EXPECT_EQ(host.ModuleText(program, offset), kVersionText);
    // An offset into the middle of the text gives its suffix, here the text without its first four
    // characters.
    EXPECT_EQ(host.ModuleText(program, offset + 4), kVersionText + 4);
    EXPECT_EQ(host.ModuleText(program, 0), "");
    EXPECT_EQ(host.ModuleText(program, 0x7FFF0000u), ""); // far beyond the image
    // A page without access.
    void* page =
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_NOACCESS);
    ASSERT_NE(page, nullptr);
    const auto pageOffset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page) -
                                                  reinterpret_cast<uintptr_t>(program));
    EXPECT_EQ(host.ModuleText(program, pageOffset), "");
    // A text that runs to the end of readable memory has no end: no text.
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READWRITE, &old));
    std::memset(page, 'x', 4096);
    // All 4096 bytes are 'x' with no terminator, so reading 10 bytes before the end runs out of
    // readable memory; after byte 4095 becomes '\0', the read from byte 4086 gives the 9
    // characters at 4086..4094.
    EXPECT_EQ(host.ModuleText(program, pageOffset + 4096 - 10), "");
    static_cast<char*>(page)[4095] = '\0';
    EXPECT_EQ(host.ModuleText(program, pageOffset + 4096 - 10), "xxxxxxxxx");
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST(SettingsWin, FileVersionAndTime) {
    TWin32SettingsHost host;
    const std::string version = host.FileVersion(GetModuleHandleA("kernel32.dll"));
    unsigned a, b, c, d;
    char rest = 0;
    // The trailing %c makes sscanf return 5 if anything follows the fourth number, so 4 means
    // exactly four dot-separated numbers.
    EXPECT_EQ(std::sscanf(version.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest), 4) << version;
    EXPECT_EQ(host.FileVersion(GetModuleHandleA(nullptr)), ""); // the tests carry no version
    SYSTEMTIME before{};
    GetLocalTime(&before);
    // The wall-clock reference is read first; the month check shows months count from 1.
    const TLocalTime now = host.LocalTime();
    EXPECT_EQ(now.year, before.wYear);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.milliseconds, 999);
}

// This test program carries win/TestSettings.txt.
TEST(SettingsWin, SettingsOfThisProgram) {
    // The caller here is the test executable, so its own settings resource applies.
    TBvRef<TIBvSettings> settings = SettingsForCaller();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->Valid());
    EXPECT_EQ(settings->Module(), GetModuleHandleA(nullptr));
    EXPECT_EQ(settings->MailAddr(), "win32-tests@example.org");
    EXPECT_EQ(settings->AutoRestart(), 11);
    EXPECT_EQ(settings->TitleBar(), "pipeline_win32_tests.exe / pipeline_win32_tests.exe");
    EXPECT_EQ(settings->FreezeTimeout(), 60); // built-in
    EXPECT_EQ(SettingsForAddress(reinterpret_cast<const void*>(&GetTickCount))->Module(),
              GetModuleHandleA(nullptr))
        << "system modules have no settings: the primary settings apply";
    std::string text = "%modname% %appversion%";
    ExpandPlaceholders(GetModuleHandleA("kernel32.dll"), text, "", "");
    EXPECT_EQ(text, "kernel32.dll ?"); // the tests have neither version text nor file version
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Quorvane.exe carries every setting of its settings file, with the passwords enciphered.
TEST(SettingsWin, QuorvaneCarriesItsSettingsResource) {
    const std::string exe = std::string(QV_BINARY_DIR) + "/Quorvane.exe";
    // Loaded as a data file, the image's resources can be read without running any of its code.
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << exe;
    TWin32SettingsHost host;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // The resource data points into the loaded image, so it stays valid only until FreeLibrary,
    // which is therefore the last step.
    ASSERT_TRUE(host.FindSettingsResource(module, data, size));
    TPropertyList records{0, 0, nullptr};
    // Records are allocated from the host heap; ClearRecords below frees them with that same heap.
    const TStreamResult result = ParseSettingsStream(data, size, records, host.Heap());
    EXPECT_EQ(result.status, TStreamStatus::Complete);

    std::vector<TSettingsTextEntry> entries;
    std::vector<TSettingsTextError> errors;
    ASSERT_TRUE(
        ParseSettingsText(ReadFile(std::string(QV_SOURCE_DIR) + "/resources/QuorvaneSettings.txt"),
                          {}, entries, errors));
    // The stream must hold the settings in the text file's order, so records and entries are
    // compared index by index.
    ASSERT_EQ(records.count, static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        const TPropertyRecord& record = records.items[i];
        EXPECT_EQ(record.name, entries[i].name);
        switch (entries[i].kind) {
        case 'B':
            EXPECT_EQ(record.kind, kKindBoolean);
            EXPECT_EQ(record.boolValue, entries[i].boolean);
            break;
        case 'I':
            EXPECT_EQ(record.kind, kKindInteger);
            EXPECT_EQ(record.intValue, entries[i].integer);
            break;
        default:
            EXPECT_EQ(record.kind, kKindText);
            // A null record text stands for an empty setting and is compared as "".
            EXPECT_EQ(record.text ? std::string(record.text) : std::string(), entries[i].text);
        }
    }
    ClearRecords(records, host.Heap());
    FreeLibrary(module);
}

} // namespace
} // namespace qv
