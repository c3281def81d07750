/*
 * Keeps the hardware list sorted as devices arrive, by inserting each class and device at its
 * place rather than sorting at the end, and turns the list into report lines; RegistryValueText is
 * also used by the Windows enumeration that feeds AddDevice.
 */
#include "crashreport/diagnostics/lists/HardwareList.h"

#include "crashreport/diagnostics/lists/ReportLists.h"
#include "support/TextUtils.h"

#include <cstring>

namespace qv {

namespace {
constexpr uint32_t kRegString = 1;       // REG_SZ
constexpr uint32_t kRegExpandString = 2; // REG_EXPAND_SZ
} // namespace

void HardwareList::AddDevice(std::string_view className, HardwareDevice device) {
    // The first loop finds the first class that does not sort before className; the second looks
    // through the classes that compare equal when case is ignored for one spelled exactly the
    // same. So with "Ports" present, "PORTS" gets a new class inserted before it.
    auto at = classes_.begin();
    while (at != classes_.end() && CompareFolded(at->name, className) < 0)
        ++at;
    auto same = at;
    while (same != classes_.end() && CompareFolded(same->name, className) == 0 &&
           same->name != className)
        ++same;
    if (same == classes_.end() || same->name != className)
        same = classes_.insert(at, HardwareClass{std::string(className), {}});
    std::vector<HardwareDevice>& devices = same->devices;
    auto place = devices.begin();
    while (place != devices.end() && CompareFolded(place->name, device.name) < 0)
        ++place;
    devices.insert(place, std::move(device));
}

std::string DriverSuffix(const HardwareDevice& device) {
    const std::string& provider = device.provider;
    if (device.driverKey.empty() || provider.empty() || provider[0] == '(' ||
        SameTextFolded(provider, "Microsoft"))
        return {};
    // For example, a DriverVersion of " 1.2 " gives " (driver 1.2)"; the DriverDate used in its
    // place is not trimmed.
    std::string version = TrimmedCopy(device.driverVersion);
    if (version.empty()) version = device.driverDate;
    return " (driver " + version + ")";
}

std::string FormatHardwareList(const HardwareList& hardware) {
    std::vector<std::string> lines;
    for (const HardwareClass& c : hardware.Classes()) {
        lines.push_back("+ " + c.name);
        for (const HardwareDevice& d : c.devices)
            lines.push_back("  - " + d.name + DriverSuffix(d));
    }
    return JoinReportLines(lines);
}

std::string RegistryValueText(uint32_t type, const uint8_t* data, size_t size) {
    if (!data || size == 0) return {};
    const char* text = reinterpret_cast<const char*>(data);
    if (type == kRegString || type == kRegExpandString) {
        // memchr searches at most size bytes, so a value with no terminating zero yields all of
        // its bytes.
        const void* zero = std::memchr(text, 0, size);
        return std::string(text, zero ? static_cast<const char*>(zero) - text : size);
    }
    return std::string(text, size);
}

} // namespace qv
