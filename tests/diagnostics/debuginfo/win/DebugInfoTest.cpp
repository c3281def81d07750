// The debug information of this test program itself (packed into its resource by the build)
// and of files beside a module, under Wine or Windows.
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

namespace qv::diag::debuginfo_test {

// noinline keeps this a real call, so the return address lies in the caller; one is subtracted so
// the address falls inside the call instruction and maps to the call's line, not the next.
__attribute__((noinline)) TAddress ReturnAddressOfCall() {
    return static_cast<TAddress>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))) - 1;
}

// Returns the address of its call to ReturnAddressOfCall and the line of that call.
__attribute__((noinline)) TAddress MarkedCall(int32_t& line) {
    // The call below is on the next source line, so the expected line is taken one above it.
    line = __LINE__ + 1;
    const TAddress address = ReturnAddressOfCall();
    // A volatile asm with a memory clobber must stay after the call, so the call cannot become a
    // tail jump that would put the return address outside MarkedCall.
    asm volatile("" ::: "memory");
    return address;
}

// The function's own address, compared with the start that the debug information reports.
TAddress AddressOf(TAddress (*function)(int32_t&)) {
    return static_cast<TAddress>(reinterpret_cast<uintptr_t>(function));
}

std::string OwnFileName() {
    char name[MAX_PATH];
    // With a null module handle the name is that of the running executable; the result is the
    // number of characters written.
    const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
    return std::string(name, length);
}

TEST(DebugInfo, DescribesItsOwnCode) {
    int32_t expectedLine = 0;
    const TAddress address = MarkedCall(expectedLine);
    std::string module, unit, name;
    int32_t line = -1;
    TAddress start = 0;
    ASSERT_TRUE(DescribeAddress(address, module, unit, line, start, name));
    // Windows paths compare without regard to case, so the module name is matched folded.
    EXPECT_TRUE(SameTextFolded(module, OwnFileName())) << module;
    EXPECT_EQ(unit, "DebugInfoTest");
    // The procedure name joins the namespaces and the function with dots.
    EXPECT_EQ(name, "qv.diag.debuginfo_test.MarkedCall");
    EXPECT_EQ(start, AddressOf(&MarkedCall));
    EXPECT_EQ(line, expectedLine);
}

TEST(DebugInfo, NoAddressMeansTheCaller) {
    std::string module, unit, name;
    int32_t line = 0;
    TAddress start = 0;
    const int32_t expectedLine = __LINE__ + 1;
    // Address 0 asks for the caller of DescribeAddress, so the expected line is that of this call.
    ASSERT_TRUE(DescribeAddress(0, module, unit, line, start, name));
    EXPECT_EQ(unit, "DebugInfoTest");
    EXPECT_EQ(line, expectedLine);
    EXPECT_NE(name.find("NoAddressMeansTheCaller"), std::string::npos) << name;
}

TEST(DebugInfo, ProcNameOnlyAtTheStart) {
    const TAddress start = AddressOf(&MarkedCall);
    // The name, with the unit in front, is given only at a procedure's first byte; one byte
    // further gives the empty string.
    EXPECT_EQ(ProcNameAt(start), "DebugInfoTest.qv.diag.debuginfo_test.MarkedCall");
    EXPECT_EQ(ProcNameAt(start + 1), "");
}

TEST(DebugInfo, LineNumberService) {
    int32_t expectedLine = 0;
    const TAddress address = MarkedCall(expectedLine);
    int32_t line = 0;
    TAddress from = 0, to = 0;
    LineNumberAt(address, line, from, to);
    EXPECT_EQ(line, expectedLine);
    // The reported range must start at the queried address and reach past it.
    EXPECT_EQ(from, address);
    EXPECT_GT(to, address);
}

TEST(DebugInfo, TablesAreCachedPerModule) {
    const TDebugInfoRef first = DebugInfoForAddress(AddressOf(&MarkedCall));
    // Both addresses lie in the test executable, so one shared table is expected from the cache.
    const TDebugInfoRef second = DebugInfoForAddress(0); // the crash reporter's own module
    ASSERT_TRUE(first.Valid());
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_TRUE(first->lines.Count() > 100);
    EXPECT_EQ(first->baseOfCode, first->moduleHandle + 0x1000);
}

TEST(DebugInfo, AddressesWithoutModuleOrInformation) {
    int onStack = 0;
    const TDebugInfoRef stack =
        DebugInfoForAddress(static_cast<TAddress>(reinterpret_cast<uintptr_t>(&onStack)));
    EXPECT_FALSE(stack.Valid());
    // An address in the first page has no module behind it.
    const TDebugInfoRef unmapped = DebugInfoForAddress(0x10);
    EXPECT_FALSE(unmapped.Valid());
    // A system module carries no blob and has no companion files.
    const TAddress kernel = static_cast<TAddress>(reinterpret_cast<uintptr_t>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount")));
    std::string module, unit, name;
    int32_t line = 0;
    TAddress start = 0;
    EXPECT_FALSE(DescribeAddress(kernel, module, unit, line, start, name));
    EXPECT_EQ(ProcNameAt(kernel), "");
    // Its missing information is remembered: the cache hands out the same invalid table.
    const TDebugInfoRef first = DebugInfoForAddress(kernel);
    const TDebugInfoRef again = DebugInfoForAddress(kernel);
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(first.Get(), again.Get());
}

class TempFiles {
public:
    TempFiles() {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        // The process id keeps concurrent test processes apart; every file written shares this
        // stem, which is how a .map file lands beside the .exe.
        base_ = std::string(dir) + "qvdebuginfo" + std::to_string(GetCurrentProcessId());
    }
    ~TempFiles() {
        // Only files created through Write are deleted, when the helper goes out of scope.
        for (const auto& f : files_)
            DeleteFileA(f.c_str());
    }
    std::string Write(const std::string& extension, const std::string& content) {
        const std::string name = base_ + extension;
        // A binary stream writes content byte for byte, with no newline translation; the temporary
        // stream is closed at the end of the statement.
        std::ofstream(name, std::ios::binary) << content;
        files_.push_back(name);
        return name;
    }

private:
    std::string base_;
    std::vector<std::string> files_;
};

TEST(DebugInfo, CompanionMapBesideAModuleFile) {
    TempFiles files;
    // The module file need not be an image: the map file with the same stem supplies its single
    // public symbol.
    const std::string module = files.Write(".exe", "not an image");
    files.Write(".map", "Publics by Value\r\n 0001:00000010       FromMap\r\n");
    const auto table = LoadModuleDebugInfo(true, false, 0, module);
    ASSERT_TRUE(table->valid);
    ASSERT_EQ(table->publics.Count(), 1);
    EXPECT_EQ(table->publics[0].name, "FromMap");
}

TEST(DebugInfo, CacheReloadsAChangedFile) {
    TempFiles files;
    const std::string module = files.Write(".exe", "not an image");
    files.Write(".map", "Publics by Value\r\n 0001:00000010       FromMap\r\n");
    TWin32DebugInfoHost host;
    TDebugInfoCache cache(host);
    // The table is stored under the module path and found again while the file is unchanged.
    TMapFile* added = cache.Add(LoadModuleDebugInfo(true, false, 0, module));
    EXPECT_EQ(cache.Get(module), added);

    HANDLE file = CreateFileA(module.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME time;
    // A fixed earlier time replaces the module's last-write time, which the cache sees as a
    // changed file.
    SYSTEMTIME older{2001, 2, 0, 3, 4, 5, 6, 0};
    SystemTimeToFileTime(&older, &time);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
    // The stale entry is dropped rather than returned, leaving the cache empty.
    EXPECT_EQ(cache.Get(module), nullptr);
    EXPECT_EQ(cache.Count(), 0u);
}

TEST(DebugInfo, HostReadsFilesAndTimes) {
    TempFiles files;
    // The explicit length keeps the embedded NUL, which a plain C-string literal would stop at.
    const std::string name = files.Write(".txt", std::string("a\0b", 3));
    const std::string empty = files.Write(".empty", "");
    TWin32DebugInfoHost host;
    const auto file = host.OpenFile(name);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::vector<uint8_t>(file->Bytes().begin(), file->Bytes().end()),
              (std::vector<uint8_t>{'a', 0, 'b'}));
    // An empty file still opens; it yields no bytes rather than failing.
    const auto none = host.OpenFile(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->Bytes().empty());
    EXPECT_TRUE(host.FileExists(name));
    EXPECT_FALSE(host.FileExists(name + ".missing"));
    EXPECT_FALSE(host.OpenFile(name + ".missing"));
    uint32_t time = 0;
    ASSERT_TRUE(host.FileDosTime(name, time));
    SYSTEMTIME now;
    GetLocalTime(&now);
    // In a DOS date-time the top seven bits hold the year minus 1980; the file was just written,
    // so its year is the current one.
    EXPECT_EQ(time >> 25, static_cast<uint32_t>(now.wYear - 1980));
}

} // namespace qv::diag::debuginfo_test
