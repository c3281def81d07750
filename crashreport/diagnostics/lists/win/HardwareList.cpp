/*
 * Builds the hardware list from the setup library and the registry. The setup functions are looked
 * up by name at run time, and the walk runs only when all four are found. Each present device is
 * filtered by class, hardware id and the driver's Characteristics, then given a class display name
 * and the driver facts read from its driver key under the class key, and handed to
 * HardwareList::AddDevice, which sorts it in. The device set is destroyed once enumeration stops.
 */
#include "crashreport/diagnostics/lists/win/HardwareList.h"

#include "crashreport/diagnostics/image/win/OsInfo.h"
#include "crashreport/diagnostics/image/win/SystemToolsProc.h"
#include "support/TextUtils.h"

#include <windows.h>

#include <setupapi.h>

#include <vector>

namespace qv {

namespace {

// SetupDiGetClassDevs flags and device registry properties (SPDRP_*).
constexpr DWORD kPresentAllClasses = 6; // DIGCF_PRESENT | DIGCF_ALLCLASSES
constexpr DWORD kPropertyDescription = 0;
constexpr DWORD kPropertyHardwareId = 1;
constexpr DWORD kPropertyClass = 7;
constexpr DWORD kPropertyClassGuid = 8;
constexpr DWORD kPropertyDriver = 9;
constexpr DWORD kPropertyFriendlyName = 12;
constexpr DWORD kHiddenDriver = 0x8; // NCF_HIDDEN in the driver key's "Characteristics"
// A path relative to HKEY_LOCAL_MACHINE; a class GUID or a device's Driver property is appended to
// it to form a key path.
constexpr char kClassKey[] = "System\\CurrentControlSet\\Control\\Class\\";

using GetClassDevsFn = HDEVINFO(WINAPI*)(const GUID*, const char*, HWND, DWORD);
using EnumDeviceInfoFn = BOOL(WINAPI*)(HDEVINFO, DWORD, SP_DEVINFO_DATA*);
using GetPropertyFn = BOOL(WINAPI*)(HDEVINFO, SP_DEVINFO_DATA*, DWORD, DWORD*, BYTE*, DWORD,
                                    DWORD*);
using DestroyListFn = BOOL(WINAPI*)(HDEVINFO);

struct SetupFunctions {
    GetClassDevsFn getClassDevs = nullptr;
    EnumDeviceInfoFn enumDeviceInfo = nullptr;
    GetPropertyFn getProperty = nullptr;
    DestroyListFn destroyList = nullptr;
    // All four must be found; a partial set is treated the same as no setup library.
    bool Complete() const { return getClassDevs && enumDeviceInfo && getProperty && destroyList; }
};

SetupFunctions LoadSetupFunctions() {
    SetupFunctions f;
    // The library is not freed here, so the function pointers stay usable after this returns.
    HMODULE setup = LoadLibraryA("setupapi.dll");
    f.getClassDevs = ProcAs<GetClassDevsFn>(setup, "SetupDiGetClassDevsA");
    f.enumDeviceInfo = ProcAs<EnumDeviceInfoFn>(setup, "SetupDiEnumDeviceInfo");
    f.getProperty = ProcAs<GetPropertyFn>(setup, "SetupDiGetDeviceRegistryPropertyA");
    f.destroyList = ProcAs<DestroyListFn>(setup, "SetupDiDestroyDeviceInfoList");
    return f;
}

// A device property as raw text: its size first, then a read into twice that room.
std::string DeviceProperty(const SetupFunctions& f, HDEVINFO set, SP_DEVINFO_DATA& device,
                           DWORD property) {
    DWORD type = 0, size = 0;
    // This first call passes no buffer only to learn the size, and its result is ignored; a size
    // of 0 means the property is absent.
    f.getProperty(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0) return {};
    // The buffer is twice the reported size; only the size returned by the second call is turned
    // into text.
    std::vector<uint8_t> data(2 * size_t{size});
    if (!f.getProperty(set, &device, property, &type, data.data(), static_cast<DWORD>(data.size()),
                       &size))
        return {};
    return RegistryValueText(type, data.data(), size);
}

// A registry value under key as raw text; empty when key or value cannot be read.
std::string RegistryValue(HKEY root, const std::string& key, const char* value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::string text;
    // An empty value name reads the key's default value, which is where the class display name is
    // read from.
    if (RegQueryValueExA(opened, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size != 0) {
        std::vector<uint8_t> data(2 * size_t{size});
        DWORD got = static_cast<DWORD>(data.size());
        // got starts as the buffer size and comes back as the number of bytes written, which
        // bounds the text.
        if (RegQueryValueExA(opened, value, nullptr, &type, data.data(), &got) == ERROR_SUCCESS)
            text = RegistryValueText(type, data.data(), got);
    }
    RegCloseKey(opened);
    return text;
}

bool DriverHidesDevice(const std::string& driverKey) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    // Characteristics hides the device only when it is read as a 4-byte value with the hidden bit
    // set; a missing or differently sized value leaves the device listed.
    const bool hidden = RegQueryValueExA(opened, "Characteristics", nullptr, &type,
                                         reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                        size == 4 && (value & kHiddenDriver) != 0;
    RegCloseKey(opened);
    return hidden;
}

bool SkippedClass(const std::string& className) {
    // Exact, case-sensitive names of the classes left out of the list.
    return className == "LegacyDriver" || className == "Unknown" || className == "Volume";
}

void AddDevice(const SetupFunctions& f, HDEVINFO set, SP_DEVINFO_DATA& info, HardwareList& list) {
    const std::string className = DeviceProperty(f, set, info, kPropertyClass);
    if (SkippedClass(className)) return;
    // A hardware id beginning with "sw\" (in any case) marks a software-enumerated device, which
    // is skipped.
    if (StartsWithFolded("sw\\", DeviceProperty(f, set, info, kPropertyHardwareId))) return;
    std::string displayName = RegistryValue(
        HKEY_LOCAL_MACHINE, kClassKey + DeviceProperty(f, set, info, kPropertyClassGuid), "");
    // Falls back to the class name when the class key gives no display name.
    if (displayName.empty()) displayName = className;
    HardwareDevice device;
    device.name = DeviceProperty(f, set, info, kPropertyFriendlyName);
    // The friendly name is tried first, then the description; a device with neither is still
    // listed, with an empty name.
    if (device.name.empty()) device.name = DeviceProperty(f, set, info, kPropertyDescription);
    const std::string driver = DeviceProperty(f, set, info, kPropertyDriver);
    if (!driver.empty()) {
        device.driverKey = kClassKey + driver;
        // The hidden test comes before the three value reads, so a hidden device costs only one
        // key open.
        if (DriverHidesDevice(device.driverKey)) return;
        device.provider = RegistryValue(HKEY_LOCAL_MACHINE, device.driverKey, "ProviderName");
        device.driverVersion = RegistryValue(HKEY_LOCAL_MACHINE, device.driverKey, "DriverVersion");
        device.driverDate = RegistryValue(HKEY_LOCAL_MACHINE, device.driverKey, "DriverDate");
    }
    list.AddDevice(displayName, std::move(device));
}

} // namespace

HardwareList EnumerateHardware() {
    HardwareList list;
    if (!IsNtFamily()) return list;
    const SetupFunctions f = LoadSetupFunctions();
    if (!f.Complete()) return list;
    HDEVINFO set = f.getClassDevs(nullptr, nullptr, nullptr, kPresentAllClasses);
    if (set == INVALID_HANDLE_VALUE) return list;
    SP_DEVINFO_DATA info{};
    // cbSize must be set before the first enumeration call; the same info is reused for every
    // index.
    info.cbSize = sizeof info;
    // The loop stops at the first index for which SetupDiEnumDeviceInfo returns false.
    for (DWORD index = 0; f.enumDeviceInfo(set, index, &info); ++index)
        AddDevice(f, set, info, list);
    f.destroyList(set);
    return list;
}

} // namespace qv
