// Operating-system identification from version records: kinds, names and display names.
#include "crashreport/diagnostics/image/OsInfo.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// NT facts with the extended record present and a workstation product type unless the caller says
// otherwise.
OsVersionFacts Nt(uint32_t major, uint32_t minor, uint32_t build, const char* sp = "",
                  uint32_t productType = kNtWorkstation) {
    OsVersionFacts f;
    f.major = major;
    f.minor = minor;
    f.build = build;
    f.servicePackText = sp;
    f.extendedRecord = true;
    f.productType = productType;
    return f;
}

// 9x facts always report major version 4; cases that need another major change it through With.
OsVersionFacts NineX(uint32_t minor, uint32_t build, const char* sp = "") {
    OsVersionFacts f;
    f.nineXFamily = true;
    f.major = 4;
    f.minor = minor;
    f.build = build;
    f.servicePackText = sp;
    return f;
}

// Takes the facts by value, lets the lambda change fields of the copy and returns it, so a case
// can vary one field inline.
template <typename Change> OsVersionFacts With(OsVersionFacts f, Change change) {
    change(f);
    return f;
}

TEST(OsInfo, KindsAndDisplayNames) {
    struct Case {
        OsVersionFacts facts;
        int kind;
        const char* displayName;
        uint32_t build;
    };
    const uint32_t server = 3; // VER_NT_SERVER
    // Each case gives the kind, display name and build IdentifyOs must derive. Example: 0x040003B6
    // keeps its low word 0x03B6, which is 950; the service-pack text " B" or " A " picks OSR-2 or
    // SE.
    const Case cases[] = {
        // 9x family: the build is the low word of dwBuildNumber.
        {NineX(0, 0x040003B6), kOsWin95, "Windows 95", 950},
        {NineX(0, 0x04000457, " B"), kOsWin95Osr2, "Windows 95 OSR-2", 1111},
        {NineX(10, 0x040A07CE), kOsWin98, "Windows 98", 1998},
        {NineX(10, 0x040A08AE, " A "), kOsWin98Se, "Windows 98 SE", 2222},
        {NineX(10, 2701), kOsWinMe, "Windows ME", 2701},
        {NineX(90, 0x045A0BB8), kOsWinMe, "Windows ME", 3000},
        {NineX(91, 1), kOs9xNew, "Windows 9x New", 1},
        {With(NineX(0, 1), [](auto& f) { f.major = 3; }), kOsNone, "None", 1},
        {With(NineX(0, 1), [](auto& f) { f.major = 5; }), kOs9xNew, "Windows 9x New", 1},
        // NT family.
        {Nt(3, 51, 1057), kOsNt3, "Windows NT 3", 1057},
        {Nt(4, 0, 1381, "Service Pack 6"), kOsNt4, "Windows NT 4 Service Pack 6", 1381},
        {Nt(5, 0, 2195, "Service Pack 4"), kOsWin2000, "Windows 2000 Service Pack 4", 2195},
        {Nt(5, 1, 2600, "Service Pack 3"), kOsWinXp, "Windows XP Service Pack 3", 2600},
        // Windows XP Professional x64 Edition reports NT 5.2 as a workstation.
        {With(Nt(5, 2, 3790, "Service Pack 2"), [](auto& f) { f.x64 = true; }), kOsWinXp,
         "Windows XP x64 Service Pack 2", 3790},
        {Nt(5, 2, 3790, "", server), kOsWin2003, "Windows 2003", 3790},
        {With(Nt(5, 2, 3790, "Service Pack 2", server), [](auto& f) { f.serverR2 = true; }),
         kOsWin2003, "Windows 2003 R2 Service Pack 2", 3790},
        {With(Nt(5, 1, 2600), [](auto& f) { f.tabletPc = f.starter = f.mediaCenter = true; }),
         kOsWinXp, "Windows XP Tablet PC Starter Media Center", 2600},
        // From Vista on the edition metrics are not shown.
        {With(Nt(6, 0, 6002, "Service Pack 2"), [](auto& f) { f.mediaCenter = true; }), kOsVista,
         "Windows Vista Service Pack 2", 6002},
        {With(Nt(6, 1, 7601, "Service Pack 1"), [](auto& f) { f.x64 = f.tabletPc = true; }),
         kOsNtNew, "Windows NT New x64 Service Pack 1", 7601},
        {Nt(10, 0, 19045), kOsNtNew, "Windows NT New", 19045},
    };
    // SCOPED_TRACE adds the case index to every failure inside the loop.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // IdentifyOs sees only the facts; the case holds everything it must produce.
        const OsInfo info = IdentifyOs(cases[i].facts);
        EXPECT_EQ(info.kind, cases[i].kind);
        EXPECT_EQ(info.displayName, cases[i].displayName);
        EXPECT_EQ(info.build, cases[i].build);
        // Every case also checks that the two family flags are exclusive, that the family-specific
        // kind is kOsNone for the other family, and that version numbers and service-pack text
        // pass through unchanged.
        EXPECT_EQ(info.is9x, cases[i].facts.nineXFamily);
        EXPECT_EQ(info.isNt, !cases[i].facts.nineXFamily);
        EXPECT_EQ(info.kind9x, info.is9x ? info.kind : kOsNone);
        EXPECT_EQ(info.kindNt, info.isNt ? info.kind : kOsNone);
        EXPECT_EQ(info.major, cases[i].facts.major);
        EXPECT_EQ(info.minor, cases[i].facts.minor);
        EXPECT_EQ(info.servicePackText, cases[i].facts.servicePackText);
    }
}

TEST(OsInfo, ServicePackNumber) {
    struct Case {
        OsVersionFacts facts;
        uint32_t servicePack;
    };
    // "Service Pack " is 13 characters, so the number starts at index 13: "Service Pack 12a" reads
    // 12 and stops at the letter, and a text too short to reach it gives 0.
    const Case cases[] = {
        // The extended record's number wins.
        {With(Nt(5, 1, 2600, "Service Pack 3"), [](auto& f) { f.servicePackMajor = 3; }), 3},
        // Only the short record: the number from the 14th character of the text.
        {With(Nt(4, 0, 1381, "Service Pack 6"), [](auto& f) { f.extendedRecord = false; }), 6},
        {With(Nt(4, 0, 1381, "Service Pack 12a"), [](auto& f) { f.extendedRecord = false; }), 12},
        {With(Nt(4, 0, 1381, "Service Pack"), [](auto& f) { f.extendedRecord = false; }), 0},
        {With(Nt(4, 0, 1381, ""), [](auto& f) { f.extendedRecord = false; }), 0},
        {NineX(10, 2222, "Service Pack 1"), 0}, // 9x: no service-pack number
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Only the service-pack number is checked here; the display names were covered above.
        EXPECT_EQ(IdentifyOs(cases[i].facts).servicePack, cases[i].servicePack);
    }
}

TEST(OsInfo, NameTable) {
    const char* names[] = {"None",          "Windows 95",    "Windows 95 OSR-2", "Windows 98",
                           "Windows 98 SE", "Windows ME",    "Windows 9x New",   "Windows NT 3",
                           "Windows NT 4",  "Windows 2000",  "Windows XP",       "Windows 2003",
                           "Windows Vista", "Windows NT New"};
    // Kinds 0 to 13 index the table in order; kinds outside it on either side give "None".
    for (int kind = 0; kind < 14; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_STREQ(OsKindName(kind), names[kind]);
    }
    EXPECT_STREQ(OsKindName(14), "None");
    EXPECT_STREQ(OsKindName(-1), "None");
}

} // namespace
} // namespace qv
