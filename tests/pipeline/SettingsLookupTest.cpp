// Which settings apply: the primary settings of the process and the settings for a code
// address.
#include "crashreport/pipeline/SettingsProcess.h"
#include "tests/pipeline/SettingsTestHost.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr uintptr_t kExe = 0x400000;
constexpr uintptr_t kPackage = 0x20000000;
constexpr uintptr_t kFirstDll = 0x30000000;
constexpr uintptr_t kSecondDll = 0x40000000;

// What a module carries: no resource, settings that may be used, or NoSettings true.
enum class TCarry { None, Usable, NoSettings, Silent }; // Silent: resource without NoSettings

std::string SettingsFor(TCarry carry, uintptr_t base) {
    const std::string tag = "MailAddr T \"" + std::to_string(base) + "\"\n";
    switch (carry) {
    case TCarry::Usable:
        return tag + "NoSettings B false\n";
    case TCarry::NoSettings:
        return tag + "NoSettings B true\n";
    default:
        return tag;
    }
}

void Add(TFakeSettingsHost& host, uintptr_t base, const std::string& name, TCarry carry) {
    if (carry == TCarry::None) {
        host.AddModule(base, name);
    } else {
        const std::string settings = SettingsFor(carry, base);
        host.AddModule(base, name, &settings);
    }
}

// The module a settings object serves, as its MailAddr tag says (0: invalid object).
uintptr_t Tag(const TBvRef<TIBvSettings>& settings) {
    if (!settings || !settings->IsValid()) return 0;
    return std::stoul(settings->RawTextOf("MailAddr"));
}

TEST(SettingsLookup, PrimarySettings) {
    struct Case {
        TCarry exe, package, first, second;
        bool packageLoaded;
        uintptr_t primary; // 0: the invalid object of the executable
    } cases[] = {
        {TCarry::Usable, TCarry::Usable, TCarry::Usable, TCarry::Usable, true, kExe},
        {TCarry::NoSettings, TCarry::Usable, TCarry::Usable, TCarry::Usable, true, kPackage},
        {TCarry::None, TCarry::Usable, TCarry::Usable, TCarry::Usable, true, kPackage},
        {TCarry::None, TCarry::Usable, TCarry::Usable, TCarry::Usable, false, kPackage}, // walk
        {TCarry::None, TCarry::None, TCarry::NoSettings, TCarry::Usable, true, kSecondDll},
        {TCarry::None, TCarry::NoSettings, TCarry::None, TCarry::Usable, true, kSecondDll},
        {TCarry::NoSettings, TCarry::None, TCarry::NoSettings, TCarry::NoSettings, true, kExe},
        {TCarry::None, TCarry::NoSettings, TCarry::None, TCarry::None, true, kPackage},
        {TCarry::None, TCarry::None, TCarry::None, TCarry::None, true, 0},
        // Without NoSettings in its resource a module reads the built-in value, true.
        {TCarry::Silent, TCarry::None, TCarry::Silent, TCarry::Usable, true, kSecondDll},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        TFakeSettingsHost host;
        Add(host, kExe, "C:\\app\\app.exe", c.exe);
        Add(host, kPackage, "C:\\app\\BrevantaIde_.bpl", c.package);
        Add(host, kFirstDll, "C:\\app\\first.dll", c.first);
        Add(host, kSecondDll, "C:\\app\\second.dll", c.second);
        host.main = host.reporter = TFakeSettingsHost::Handle(kExe);
        if (c.packageLoaded)
            host.loadedByName[kIdePackageName] = TFakeSettingsHost::Handle(kPackage);
        TSettingsProcess process(host);
        TBvRef<TIBvSettings> primary = process.Primary();
        ASSERT_TRUE(primary);
        EXPECT_EQ(Tag(primary), c.primary);
        EXPECT_EQ(primary->ModuleHandle(), TFakeSettingsHost::Handle(c.primary ? c.primary : kExe));
        EXPECT_EQ(process.Primary().Get(), primary.Get()); // determined once
        process.ReleasePrimary();
    }
}

TEST(SettingsLookup, SettingsForAnAddress) {
    struct Case {
        TCarry exe, dll;
        uintptr_t address;
        uintptr_t expected; // module whose settings apply; 0: the executable's invalid object
    } cases[] = {
        {TCarry::Usable, TCarry::Usable, kFirstDll + 0x1234, kFirstDll},
        {TCarry::Usable, TCarry::NoSettings, kFirstDll + 0x1234, kExe},
        {TCarry::Usable, TCarry::None, kFirstDll + 0x1234, kExe},
        {TCarry::Usable, TCarry::Usable, kExe + 0x10, kExe},           // the reporter's own module
        {TCarry::Usable, TCarry::Usable, 0x7000, kExe},                // no module at all
        {TCarry::None, TCarry::Usable, kExe + 0x10, kFirstDll},        // primary found by the walk
        {TCarry::NoSettings, TCarry::NoSettings, kFirstDll + 1, kExe}, // the reporter's own
        {TCarry::None, TCarry::None, kFirstDll + 1, 0},
        {TCarry::None, TCarry::NoSettings, kFirstDll + 1, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        TFakeSettingsHost host;
        Add(host, kExe, "C:\\app\\app.exe", c.exe);
        Add(host, kFirstDll, "C:\\app\\first.dll", c.dll);
        host.main = host.reporter = TFakeSettingsHost::Handle(kExe);
        TSettingsProcess process(host);
        TBvRef<TIBvSettings> settings =
            process.ForAddress(reinterpret_cast<const void*>(c.address));
        ASSERT_TRUE(settings);
        EXPECT_EQ(Tag(settings), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(settings->ModuleHandle(), host.reporter);
        }
    }
}

// A module's reads that miss go to the primary settings; while the primary settings are being
// chosen there are none, so candidates read the built-in table.
TEST(SettingsLookup, NoSettingsOfACandidateComesFromItsOwnResourceOrTheBuiltInTable) {
    TFakeSettingsHost host;
    const std::string exe = "NoSettings B false\nAutoRestart I 4\n";
    const std::string dll = "MailAddr T \"805306368\"\n"; // its own base
    host.AddModule(kExe, "C:\\app\\app.exe", &exe);
    host.AddModule(kFirstDll, "C:\\app\\first.dll", &dll);
    host.main = host.reporter = TFakeSettingsHost::Handle(kExe);
    TSettingsProcess process(host);
    TBvRef<TIBvSettings> dllSettings = process.ForModule(TFakeSettingsHost::Handle(kFirstDll));
    // Once the primary settings exist, the DLL's missing NoSettings is answered by them.
    EXPECT_FALSE(dllSettings->NoSettings());
    EXPECT_EQ(dllSettings->AutoRestart(), 4);
    EXPECT_EQ(Tag(process.ForAddress(reinterpret_cast<const void*>(kFirstDll + 8))), kFirstDll);
}

} // namespace
} // namespace qv
