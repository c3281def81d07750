// The "hardware" report list: device classes sorted by display name, each with its devices
// sorted by name (both case-insensitive, duplicates kept), as "+ class" and "  - device" lines;
// a device with a vendor's driver shows the driver version. Building and formatting are
// portable; win/HardwareList.h enumerates the devices and reads their driver keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct HardwareDevice {
    std::string name;
    std::string driverKey;     // registry path of the driver key, empty when unknown
    std::string provider;      // the driver key's "ProviderName"
    std::string driverVersion; // "DriverVersion"
    std::string driverDate;    // "DriverDate"
};

struct HardwareClass {
    std::string name; // display name
    std::vector<HardwareDevice> devices;
};

class HardwareList {
public:
    // Adds device to the class of that display name: a class of exactly that name is reused,
    // otherwise a new class goes to its place in case-insensitive order; the device goes before
    // the first device whose name sorts at or after its own (so equal names are all kept).
    void AddDevice(std::string_view className, HardwareDevice device);

    const std::vector<HardwareClass>& Classes() const { return classes_; }

private:
    std::vector<HardwareClass> classes_;
};

// The driver part of a device line: " (driver " + the trimmed DriverVersion (the DriverDate
// when that is empty) + ")" when the device has a driver key and a provider that is not empty,
// does not begin with "(" and is not "Microsoft" (case-insensitive); otherwise empty.
std::string DriverSuffix(const HardwareDevice& device);

// "+ " + class per class, "  - " + device + driver suffix per device; lines joined by CR LF,
// empty for no classes.
std::string FormatHardwareList(const HardwareList& hardware);

// A registry value as raw text: a string value (REG_SZ, REG_EXPAND_SZ) up to its first zero
// character, any other value as its bytes.
std::string RegistryValueText(uint32_t type, const uint8_t* data, size_t size);

} // namespace qv
