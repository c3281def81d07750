// The operating-system record of the machine the tests run on.
#include "crashreport/diagnostics/image/win/OsInfo.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace qv {
namespace {

bool RunsUnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(OsInfoWin, RecordOfThisMachine) {
    const OsInfo info = QueryOsInfo();
    EXPECT_TRUE(info.isNt);
    EXPECT_FALSE(info.is9x);
    EXPECT_TRUE(IsNtFamily());
    EXPECT_EQ(FreeResourcePercent(0), 0);
    const DWORD version = GetVersion();
    EXPECT_EQ(info.major, LOBYTE(LOWORD(version)));
    EXPECT_EQ(info.minor, HIBYTE(LOWORD(version)));
    EXPECT_EQ(info.build, HIWORD(version));
    EXPECT_GE(info.kind, kOsNt3);
    EXPECT_EQ(info.kindNt, info.kind);
    EXPECT_EQ(info.kind9x, kOsNone);
    EXPECT_EQ(info.displayName.rfind(OsKindName(info.kind), 0), 0u) << info.displayName;
    // A second call copies the same record.
    EXPECT_EQ(QueryOsInfo().displayName, info.displayName);
    if (RunsUnderWine()) {
        // The test prefix reports Windows 7 SP1 on a 32-bit system.
        EXPECT_EQ(info.major, 6u);
        EXPECT_EQ(info.minor, 1u);
        EXPECT_EQ(info.build, 7601u);
        EXPECT_EQ(info.kind, kOsNtNew);
        EXPECT_EQ(info.servicePack, 1u);
        EXPECT_EQ(info.servicePackText, "Service Pack 1");
        EXPECT_EQ(info.displayName, "Windows NT New Service Pack 1");
    }
}

} // namespace
} // namespace qv
