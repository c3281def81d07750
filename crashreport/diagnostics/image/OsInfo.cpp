/*
 * Classifies a Windows version, from facts gathered elsewhere, into a kind index and builds a
 * display name. The 9x and NT families take separate paths: 9x uses major, minor and the low 16
 * bits of the build, and NT uses major, minor, product type and a service pack number. kKindNames
 * is indexed by kind, so its order must match the kOs constants, and OsKindName maps any
 * out-of-range kind to "None". For NT, the display name gets edition suffixes only before Vista,
 * then " x64" and the service pack text.
 */
#include "crashreport/diagnostics/image/OsInfo.h"

#include <iterator>

namespace qv {

namespace {

constexpr const char* kKindNames[] = {
    "None",       "Windows 95",     "Windows 95 OSR-2", "Windows 98",     "Windows 98 SE",
    "Windows ME", "Windows 9x New", "Windows NT 3",     "Windows NT 4",   "Windows 2000",
    "Windows XP", "Windows 2003",   "Windows Vista",    "Windows NT New",
};

// Windows 95 4.0.950 and OSR-2 4.0.1111; 98 4.10.1998, 98 SE 4.10.2222; ME 4.90.3000.
int NineXKind(uint32_t major, uint32_t minor, uint32_t build) {
    if (major <= 3) return kOsNone;
    if (major > 4) return kOs9xNew;
    // For example, 4.0 build 950 gives Windows 95 and build 1111 gives OSR-2. At 4.10, build 2222
    // gives 98 SE and build 3000 (above 2700) gives ME.
    if (minor < 10) return build <= 1000 ? kOsWin95 : kOsWin95Osr2;
    if (minor == 10) return build <= 2000 ? kOsWin98 : build <= 2700 ? kOsWin98Se : kOsWinMe;
    // Minor 11 to 90 counts as ME; anything above 90 is 9x New.
    if (minor <= 90) return kOsWinMe;
    return kOs9xNew;
}

int NtKind(uint32_t major, uint32_t minor, uint32_t productType) {
    if (major < 4) return kOsNt3;
    if (major == 4) return kOsNt4;
    // 5.0 is 2000 and 5.1 is XP. 5.2 is XP for a workstation and 2003 otherwise.
    if (major == 5) {
        if (minor == 0) return kOsWin2000;
        // 5.2 workstation is Windows XP Professional x64 Edition.
        if (minor == 1 || productType == kNtWorkstation) return kOsWinXp;
        return kOsWin2003;
    }
    // 6.0 is Vista; 6.1 and every later version fall to NT New.
    if (major == 6 && minor == 0) return kOsVista;
    return kOsNtNew;
}

// "Service Pack 3": the number starts at the 14th character.
uint32_t ServicePackFromText(const std::string& text) {
    uint32_t number = 0;
    // Reads digits from index 13 and stops at the end, at the first non-digit, or once the number
    // reaches 100000. "Service Pack 3" gives 3; a shorter text gives 0.
    for (size_t i = 13; i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 100000; ++i)
        number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    return number;
}

} // namespace

const char* OsKindName(int kind) {
    if (kind < 0 || kind >= static_cast<int>(std::size(kKindNames))) return kKindNames[0];
    return kKindNames[kind];
}

OsInfo IdentifyOs(const OsVersionFacts& facts) {
    OsInfo info;
    info.major = facts.major;
    info.minor = facts.minor;
    info.servicePackText = facts.servicePackText;
    info.is9x = facts.nineXFamily;
    info.isNt = !facts.nineXFamily;
    if (info.is9x) {
        // The higher bits of the 9x build value are dropped.
        info.build = facts.build & 0xFFFF;
        info.kind9x = info.kind = NineXKind(facts.major, facts.minor, info.build);
        info.displayName = OsKindName(info.kind);
        return info;
    }
    info.build = facts.build;
    info.kindNt = info.kind = NtKind(facts.major, facts.minor, facts.productType);
    // With the extended record, the numeric major is used; otherwise the number is parsed from the
    // text.
    info.servicePack =
        facts.extendedRecord ? facts.servicePackMajor : ServicePackFromText(facts.servicePackText);
    std::string name = OsKindName(info.kind);
    // The edition metrics describe editions of XP and 2003; later systems set some of them for
    // ordinary editions (Vista Home Premium has Media Center), so they are not shown there.
    if (info.kind < kOsVista) {
        // For example, 5.2 server with R2, x64 and "Service Pack 2" gives "Windows 2003 R2 x64
        // Service Pack 2".
        if (facts.serverR2) name += " R2";
        if (facts.tabletPc) name += " Tablet PC";
        if (facts.starter) name += " Starter";
        if (facts.mediaCenter) name += " Media Center";
    }
    if (facts.x64) name += " x64";
    if (!facts.servicePackText.empty()) name += " " + facts.servicePackText;
    info.displayName = name;
    return info;
}

} // namespace qv
