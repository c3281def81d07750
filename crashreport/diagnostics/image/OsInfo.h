// Operating-system identification for the report header: from the facts the system reports
// (version record, product type, a few system metrics, the native processor architecture) to a
// kind in the name table and a display name such as "Windows XP x64 Service Pack 2".
// The Win32 side (win/OsInfo.h) gathers the facts once per process.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

enum OsKind : int {
    kOsNone = 0,
    kOsWin95 = 1,
    kOsWin95Osr2 = 2,
    kOsWin98 = 3,
    kOsWin98Se = 4,
    kOsWinMe = 5,
    kOs9xNew = 6,
    kOsNt3 = 7,
    kOsNt4 = 8,
    kOsWin2000 = 9,
    kOsWinXp = 10,
    kOsWin2003 = 11,
    kOsVista = 12,
    kOsNtNew = 13,
};

// The name table by kind; "None" for values outside it.
const char* OsKindName(int kind);

// What the system reports.
struct OsVersionFacts {
    bool nineXFamily = false; // the high bit of GetVersion, i.e. VER_PLATFORM_WIN32_WINDOWS
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0; // dwBuildNumber as reported (9x keeps the version in the high word)
    std::string servicePackText;   // szCSDVersion, e.g. "Service Pack 2"
    bool extendedRecord = false;   // an OSVERSIONINFOEX was obtained
    uint32_t servicePackMajor = 0; // from the extended record
    uint32_t productType = 0;      // from the extended record; 1 = VER_NT_WORKSTATION
    bool serverR2 = false;         // GetSystemMetrics(SM_SERVERR2)
    bool tabletPc = false;         // SM_TABLETPC
    bool starter = false;          // SM_STARTER
    bool mediaCenter = false;      // SM_MEDIACENTER
    bool x64 = false;              // GetNativeSystemInfo: PROCESSOR_ARCHITECTURE_AMD64
};

constexpr uint32_t kNtWorkstation = 1;

// The operating-system record.
struct OsInfo {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0; // 9x: the low 16 bits only
    std::string servicePackText;
    bool is9x = false;
    bool isNt = false;
    int kind9x = kOsNone; // the kind on 9x-family systems, else kOsNone
    int kindNt = kOsNone; // the kind on NT-family systems, else kOsNone
    int kind = kOsNone;
    uint32_t servicePack = 0;
    std::string displayName;
};

OsInfo IdentifyOs(const OsVersionFacts& facts);

} // namespace qv
