// Loading a module's table: the layout from its headers, the order of the sources, the
// companion files, the ".tds" date rule, minimal mode with its identity, and the cache.
#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "crashreport/diagnostics/debuginfo/DebugBlobWriter.h"
#include "crashreport/diagnostics/debuginfo/DebugInfoCache.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "tests/diagnostics/debuginfo/MapFileTestSupport.h"

#include <gtest/gtest.h>

namespace qv::diag {
namespace {

using test::HexFixture;
using test::TFakeHost;

constexpr TAddress kModule = 0x400000;
const std::string kExe = "C:\\app\\Prog.exe";

// A module with .text at 0x1000 (0x300 bytes, code) and .data at 0x3000.
TFakeHost HostWithLayout() {
    TFakeHost host;
    host.hasLayout = true;
    // Each section is {offset, size, flags}, with the PE section flags as the third field: bit
    // 0x20 marks code and 0x40 initialized data, so .text counts as code and .data does not.
    host.layout.first = {0x1000, 0x300, 0x60000020};
    host.layout.second = {0x3000, 0x200, 0xC0000040};
    host.layout.hasSecond = true;
    host.layout.baseOfCode = 0x1000;
    // The loader only uses this when the first section is not code: base 0x1000 plus 0x400 gives
    // top of code 0x401400 in the third layout case.
    host.layout.sizeOfCode = 0x400;
    host.layout.baseOfData = 0x3000;
    // Data ends after initialized plus uninitialized data: 0x3000 + 0x200 + 0x80 = 0x3280, so
    // topOfData is 0x403280 in every layout case.
    host.layout.sizeOfInitializedData = 0x200;
    host.layout.sizeOfUninitializedData = 0x80;
    return host;
}

std::vector<uint8_t> StreamBlob(const char* fixture, uint32_t flags = 0, uint32_t id1 = 0,
                                uint32_t id2 = 0) {
    // The header fields are {version, id1, id2, flags}, and this helper always uses version 3.
    return BuildDebugBlob(HexFixture(fixture), {3, id1, id2, flags});
}

std::unique_ptr<TMapFile> Load(TFakeHost& host, TAddress module = kModule) {
    // Passing true as the first flag asks for loading; with false nothing is read, as the
    // next-but-one test shows.
    return LoadModuleDebugInfo(host, true, false, module, kExe);
}

bool HasPublic(const TMapFile& table, const std::string& name) {
    for (const TMfPublic& p : table.publics)
        if (p.name == name) return true;
    return false;
}

TEST(MapFileLoad, LayoutFromTheHeaders) {
    struct Case {
        const char* what;
        TModuleLayout::Section first, second;
        TAddress base, top;
    };
    // Two code sections stretch top of code to the end of the second one (0x2000 + 0x180 gives
    // 0x402180). When the first section is not code, the optional header decides (0x1000 + 0x400),
    // even though the second section is code.
    const Case cases[] = {
        {"first section is code", {0x1000, 0x300, 0x20}, {0x3000, 0x200, 0x40}, 0x401000, 0x401300},
        {"two code sections", {0x1000, 0x300, 0x20}, {0x2000, 0x180, 0x20}, 0x401000, 0x402180},
        {"first section is not code: optional header",
         {0x1000, 0x300, 0x40},
         {0x2000, 0x100, 0x20},
         0x401000,
         0x401400},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TFakeHost host = HostWithLayout();
        host.layout.first = cases[i].first;
        host.layout.second = cases[i].second;
        const auto table = Load(host);
        EXPECT_EQ(table->baseOfCode, cases[i].base) << i << ": " << cases[i].what;
        EXPECT_EQ(table->topOfCode, cases[i].top) << i;
        EXPECT_EQ(table->baseOfData, 0x403000u) << i;
        EXPECT_EQ(table->topOfData, 0x403280u) << i;
        EXPECT_EQ(table->moduleHandle, kModule) << i;
        EXPECT_EQ(table->mapFileName, kExe) << i;
        // The host offers no resource, no debug data and no files, so only the layout is filled
        // in.
        EXPECT_FALSE(table->valid) << i; // no source at all
    }
}

TEST(MapFileLoad, NotLoadingGivesAnEmptyInvalidTable) {
    TFakeHost host = HostWithLayout();
    host.resource = StreamBlob("blob-stream.hex");
    host.hasResource = true;
    // Even with a resource on offer, a false first flag leaves the table empty and makes no file
    // reads.
    const auto table = LoadModuleDebugInfo(host, false, false, kModule, kExe);
    EXPECT_FALSE(table->valid);
    EXPECT_EQ(table->moduleFileName, "");
    EXPECT_TRUE(host.reads.empty());
}

TEST(MapFileLoad, ResourceBlobComesFirst) {
    TFakeHost host = HostWithLayout();
    host.resource = StreamBlob("blob-stream.hex");
    host.hasResource = true;
    // The .map holds junk, and the empty read list proves it was never opened once the resource
    // blob was accepted.
    host.files["C:\\app\\Prog.map"] = test::Bytes("ignored");
    const auto table = Load(host);
    ASSERT_TRUE(table->valid);
    EXPECT_TRUE(host.reads.empty());
    TAddressInfo info;
    ASSERT_TRUE(DescribeAddressIn(*table, 0x401195, info));
    EXPECT_EQ(info.unit, "fMain");
    EXPECT_EQ(info.publicName, "TMainForm.GoButtonClick");
    EXPECT_EQ(info.line, 73);
    EXPECT_EQ(table->entryPoint, 0x401040u);
    // Below the first public and beyond top of code: no routine.
    EXPECT_EQ(FindPublicAt(*table, 0x400FFF).inUse, 0);
    EXPECT_EQ(FindPublicAt(*table, 0x4012FF).name, "Helper");
    EXPECT_EQ(FindPublicAt(*table, 0x401300).inUse, 0);
}

// The sources in their order: each case offers some of them and names the one that wins.
TEST(MapFileLoad, SourceOrder) {
    const std::vector<uint8_t> blob = StreamBlob("blob-stream.hex");
    const std::vector<uint8_t> jdbg = HexFixture("sample.jdbg.hex");
    const std::vector<uint8_t> td32 = HexFixture("sample.td32.hex");
    const std::vector<uint8_t> map =
        test::Bytes("Publics by Value\r\n 0001:00000010       FromMap\r\n");
    std::vector<uint8_t> badBlob = blob;
    // Breaking the first byte makes the loader reject the resource and go on to the next source.
    badBlob[0] = 'X';
    struct Case {
        const char* what;
        bool resource, badResource, moduleTd32, tds, mapFile, ost, jdbgFile;
        const char* firstPublic;
    };
    // Each row withholds every source above the expected winner. The order is resource, TD32 in
    // the image, .tds, .map, .ost, then .jdbg. The .ost holds the same blob as the resource, so
    // both give "initialization".
    const Case cases[] = {
        {"resource", true, false, true, true, true, true, true, "initialization"},
        {"TD32 in the image", false, false, true, true, true, true, true,
         "TMainForm.GoButtonClick"},
        {"bad resource, then TD32 file", false, true, false, true, true, true, true,
         "TMainForm.GoButtonClick"},
        {".map before .ost", false, false, false, false, true, true, true, "FromMap"},
        {".ost before .jdbg", false, false, false, false, false, true, true, "initialization"},
        {".jdbg last", false, false, false, false, false, false, true, "TMainForm.Button1Click"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        TFakeHost host = HostWithLayout();
        host.hasResource = c.resource || c.badResource;
        host.resource = c.badResource ? badBlob : blob;
        if (c.moduleTd32) host.moduleDebugData = td32;
        if (c.tds) host.files["C:\\app\\Prog.tds"] = td32;
        if (c.mapFile) host.files["C:\\app\\Prog.map"] = map;
        if (c.ost) host.files["C:\\app\\Prog.ost"] = blob;
        if (c.jdbgFile) host.files["C:\\app\\Prog.jdbg"] = jdbg;
        const auto table = Load(host);
        ASSERT_TRUE(table->valid) << i << ": " << c.what;
        ASSERT_GT(table->publics.Count(), 0) << i;
        EXPECT_EQ(table->publics[0].name, c.firstPublic) << i << ": " << c.what;
    }
}

TEST(MapFileLoad, TwoCodeSectionsSkipTd32) {
    TFakeHost host = HostWithLayout();
    // Flag 0x20 makes the second section code too, so the TD32 data in the image is passed over
    // and the .jdbg wins.
    host.layout.second = {0x2000, 0x100, 0x20};
    host.moduleDebugData = HexFixture("sample.td32.hex");
    host.files["C:\\app\\Prog.jdbg"] = HexFixture("sample.jdbg.hex");
    const auto table = Load(host);
    ASSERT_TRUE(table->valid);
    EXPECT_EQ(table->publics[0].name, "TMainForm.Button1Click"); // from the .jdbg
}

TEST(MapFileLoad, MapFileCountsAsFoundWhateverItHolds) {
    TFakeHost host = HostWithLayout();
    // An empty .map still ends the search: the table is valid but has no publics, and the .jdbg is
    // not used.
    host.files["C:\\app\\Prog.map"] = {};
    host.files["C:\\app\\Prog.jdbg"] = HexFixture("sample.jdbg.hex");
    const auto table = Load(host);
    EXPECT_TRUE(table->valid);
    EXPECT_EQ(table->publics.Count(), 0);
}

// Without a module handle: TD32 from the file (".tds" beside it unless stale), then companions.
TEST(MapFileLoad, TdsOneDayOlderThanMapIsIgnored) {
    struct Case {
        uint32_t tdsTime, mapTime;
        const char* publicName;
    };
    // The rule goes by calendar day, not elapsed time. 23:59 on the 9th against 00:01 on the 10th
    // is two minutes apart yet a day older, so the .tds is dropped. 00:01 against 23:00 on the
    // same day keeps it, and so does a .tds dated a day later.
    const Case cases[] = {
        {test::DosTime(2024, 5, 9, 23, 59), test::DosTime(2024, 5, 10, 0, 1), "FromMap"},
        {test::DosTime(2024, 5, 10, 0, 1), test::DosTime(2024, 5, 10, 23, 0),
         "TMainForm.GoButtonClick"},
        {test::DosTime(2024, 5, 11), test::DosTime(2024, 5, 10), "TMainForm.GoButtonClick"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TFakeHost host;
        // These bytes have no PE headers and no TD32 data, so the table must come from the .tds or
        // the .map beside the file.
        host.files[kExe] = test::Bytes("MZ but not a PE file: read from its start, no TD32");
        host.files["C:\\app\\Prog.tds"] = HexFixture("sample.td32.hex");
        host.files["C:\\app\\Prog.map"] =
            test::Bytes("Publics by Value\r\n 0001:00000010       FromMap\r\n");
        host.times["C:\\app\\Prog.tds"] = cases[i].tdsTime;
        host.times["C:\\app\\Prog.map"] = cases[i].mapTime;
        // Module 0 means no handle, so the loader reads the module file from the host instead of
        // using the layout.
        const auto table = Load(host, 0);
        ASSERT_TRUE(table->valid) << i;
        EXPECT_TRUE(HasPublic(*table, cases[i].publicName)) << i << "\n" << test::Dump(*table);
    }
}

TEST(MapFileLoad, ModuleFileItselfWhenThereIsNoTds) {
    TFakeHost host;
    host.files[kExe] = HexFixture("sample.td32.hex"); // no PE headers: parsed from the start
    const auto table = Load(host, 0);
    ASSERT_TRUE(table->valid);
    EXPECT_TRUE(HasPublic(*table, "TMainForm.GoButtonClick")) << test::Dump(*table);
}

// Settings stream bytes holding "MinDebugInfo" as a 31-character string of `type`.
std::vector<uint8_t> SettingsWithIdentity(const std::string& identity, uint8_t type = 12) {
    // After this fixed prefix, 12 is the length of "MinDebugInfo". The value type then picks the
    // length field: type 12 gets a 4-byte length, any other type a single byte.
    std::vector<uint8_t> bytes = test::Bytes("TPF0\x09TBrevanta\x08Brevanta\x07"
                                             "Enabled\x09");
    bytes.push_back(12);
    const std::string name = "MinDebugInfo";
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(type);
    if (type == 12) {
        AppendUInt32(bytes, static_cast<uint32_t>(identity.size()));
    } else {
        bytes.push_back(static_cast<uint8_t>(identity.size()));
    }
    bytes.insert(bytes.end(), identity.begin(), identity.end());
    bytes.push_back(0);
    return bytes;
}

TEST(MapFileLoad, FindMinDebugInfoIdentity) {
    // The identity is 31 characters. Both length widths are accepted, while a 32-character value,
    // a truncated stream or empty bytes give "".
    const std::string id = "$00001234, $DEADBEEF, $00000007";
    EXPECT_EQ(FindMinDebugInfoIdentity(SettingsWithIdentity(id)), id);
    EXPECT_EQ(FindMinDebugInfoIdentity(SettingsWithIdentity(id, 6)), id);
    EXPECT_EQ(FindMinDebugInfoIdentity(SettingsWithIdentity(id + "0")), "");
    std::vector<uint8_t> cut = SettingsWithIdentity(id);
    cut.resize(cut.size() - 10);
    EXPECT_EQ(FindMinDebugInfoIdentity(cut), "");
    EXPECT_EQ(FindMinDebugInfoIdentity({}), "");
}

TEST(MapFileLoad, MinimalModeUsesTheMatchingCompanion) {
    const std::vector<uint8_t> full = StreamBlob("blob-stream.hex", 0, 0xAAAA0001, 0xBBBB0002);
    // The identity is built from the full blob's size and its two ids. Settings must carry exactly
    // this text for a companion to count as matching.
    const std::string identity =
        DebugBlobIdentityText(static_cast<uint32_t>(full.size()), 0xAAAA0001, 0xBBBB0002);
    struct Case {
        const char* what;
        bool companion;
        std::string settingsIdentity;
        const char* firstPublic;
        bool identityKept;
    };
    // A companion that is taken gives the full names ("initialization") and clears the identity.
    // Without one, the minimal blob's generic names stay and the identity is kept. The "another
    // build" text differs only in its first number, the size.
    const Case cases[] = {
        {"matching companion", true, identity, "initialization", false},
        {"no companion", false, identity, "public%0", true},
        {"companion of another build", true, "$00000001, $AAAA0001, $BBBB0002", "public%0", true},
        {"no identity in the settings: any companion", true, "", "initialization", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TFakeHost host = HostWithLayout();
        host.resource = StreamBlob("blob-stream-minimal.hex", kDebugBlobMinimalFlag);
        host.hasResource = true;
        if (!cases[i].settingsIdentity.empty())
            host.settings = SettingsWithIdentity(cases[i].settingsIdentity);
        if (cases[i].companion) host.files["C:\\app\\Prog.ost"] = full;
        host.files["C:\\app\\Prog.map"] = test::Bytes("never read in minimal mode");
        const auto table = Load(host);
        ASSERT_TRUE(table->valid) << i << ": " << cases[i].what;
        EXPECT_EQ(table->publics[0].name, cases[i].firstPublic) << i << ": " << cases[i].what;
        // The identity is empty when a companion replaced the minimal data or when the settings
        // held none.
        EXPECT_EQ(table->minDebugInfoIdentity.empty(),
                  !cases[i].identityKept || cases[i].settingsIdentity.empty())
            << i;
        // Minimal mode never falls back to the .map, even though one exists.
        for (const std::string& read : host.reads)
            EXPECT_NE(read, "C:\\app\\Prog.map") << i;
    }
}

TEST(MapFileLoad, MinimalCompanionIsNotFollowedAgain) {
    TFakeHost host = HostWithLayout();
    host.resource = StreamBlob("blob-stream-minimal.hex", kDebugBlobMinimalFlag);
    host.hasResource = true;
    // The companion is itself minimal, so it is read once and not followed again, and names keep
    // the generic form with the module's file name.
    host.files["C:\\app\\Prog.ost"] = host.resource; // minimal too: read once, no recursion
    const auto table = Load(host);
    ASSERT_TRUE(table->valid);
    EXPECT_EQ(host.reads, (std::vector<std::string>{"C:\\app\\Prog.ost"}));
    EXPECT_EQ(ProcNameIn(*table, 0x401100), "segment%1.public%1 (Prog.exe)");
}

// Blobs of version 3 and 4 mix: a minimal blob of either version in the resource takes a
// full companion of either version; only version 4 brings routine ends along.
TEST(MapFileLoad, MinimalAndCompanionOfEitherVersion) {
    TPackedDebugInfo info;
    info.segments = {{0, 0x100, "fMain", 0}};
    info.publics = {{"Run", 0, 0x20}, {"Helper", 0x40, 0x10}};
    info.lines = {{1, 0}, {2, 0x40}};
    for (uint32_t resourceVersion : {3u, 4u}) {
        for (uint32_t companionVersion : {3u, 4u}) {
            const std::string what = "resource " + std::to_string(resourceVersion) +
                                     ", companion " + std::to_string(companionVersion);
            TFakeHost host = HostWithLayout();
            host.resource = BuildDebugBlob(WritePackedStream(info, true, resourceVersion),
                                           {resourceVersion, 0, 0, kDebugBlobMinimalFlag});
            host.hasResource = true;
            host.files["C:\\app\\Prog.ost"] =
                BuildDebugBlob(WritePackedStream(info, false, companionVersion),
                               {companionVersion, 0, 0, 0});
            const auto table = Load(host);
            ASSERT_TRUE(table->valid) << what;
            ASSERT_EQ(table->publics.Count(), 2) << what;
            EXPECT_EQ(table->publics[1].name, "Helper") << what;
            // 0x401030 lies past Run's end at 0x401020. A version 4 companion keeps that end, so
            // nothing is found there, while version 3 lets Run reach up to Helper.
            EXPECT_EQ(FindPublicAt(*table, 0x401030).name, companionVersion == 4 ? "" : "Run")
                << what;
            // 0x40104F is Helper's last byte (0x40 + 0x10 - 1), so it is found with either
            // version.
            EXPECT_EQ(FindPublicAt(*table, 0x40104F).name, "Helper") << what;
        }
    }
}

TEST(DebugInfoCache, KeyedByFileNameAndCheckedByTime) {
    TFakeHost host;
    host.times[kExe] = test::DosTime(2024, 5, 10);
    TDebugInfoCache cache(host);
    auto table = std::make_unique<TMapFile>();
    table->moduleFileName = table->mapFileName = kExe;
    TMapFile* cached = cache.Add(std::move(table));
    auto other = std::make_unique<TMapFile>();
    other->moduleFileName = other->mapFileName = "C:\\app\\Other.dll";
    TMapFile* second = cache.Add(std::move(other));

    // Lookups ignore letter case in the file name, and Add hands back the pointer that the cache
    // stores.
    EXPECT_EQ(cache.Get("c:\\APP\\prog.EXE"), cached);
    EXPECT_EQ(cache.Get("C:\\app\\Missing.dll"), nullptr);
    // A new file time makes the entry stale: Get returns nothing and drops it, leaving one entry.
    host.times[kExe] = test::DosTime(2024, 5, 10, 12, 2); // rebuilt: load it again
    EXPECT_EQ(cache.Get(kExe), nullptr);
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.Get("C:\\app\\Other.dll"), second); // moved into the freed slot
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
}

} // namespace
} // namespace qv::diag
