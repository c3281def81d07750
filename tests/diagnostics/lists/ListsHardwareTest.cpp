// The hardware list: sorting and duplicates, the driver suffix rules and the text.
#include "crashreport/diagnostics/lists/HardwareList.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Tests the hardware list: how a device's driver details become a suffix, how classes and devices
// are sorted and printed, and how raw registry values become text. Device takes its arguments as
// name, provider, version, date, key, while the aggregate order is name, key, provider, version,
// date. Its default key is not empty, so the suffix rules apply unless a case clears the key.
HardwareDevice Device(const char* name, const char* provider = "", const char* version = "",
                      const char* date = "", const char* key = "System\\X\\0000") {
    return {name, key, provider, version, date};
}

TEST(ListsHardware, DriverSuffix) {
    struct Case {
        const char* what;
        HardwareDevice device;
        const char* suffix;
    };
    // No suffix is expected for an empty provider or key, a provider equal to the system vendor's
    // name in any case, or a provider in parentheses. Otherwise the suffix shows the trimmed
    // version, or the date when the version is blank, or nothing between the parentheses when both
    // are missing. Only an exact name match suppresses the suffix; a provider that merely contains
    // the name does not.
    const Case cases[] = {
        {"vendor driver", Device("Card", "Acme", "6.14.10.9185", "1-1-2008"),
         " (driver 6.14.10.9185)"},
        {"the system vendor's driver", Device("Port", "Microsoft", "5.1.2600.0"), ""},
        {"the system vendor's, other case", Device("Port", "MICROSOFT", "5.1.2600.0"), ""},
        {"provider in parentheses", Device("Bus", "(Standard system devices)", "5.1"), ""},
        {"no provider", Device("Bus", "", "5.1"), ""},
        {"no driver key", Device("Bus", "Acme", "5.1", "", ""), ""},
        {"version trimmed", Device("Card", "Acme", "  2.0.1 \t"), " (driver 2.0.1)"},
        {"date when the version is missing", Device("Card", "Acme", " ", "7-1-2001"),
         " (driver 7-1-2001)"},
        {"neither version nor date", Device("Card", "Acme"), " (driver )"},
        {"a provider merely containing the name", Device("Card", "Microsoft Corp.", "1.0"),
         " (driver 1.0)"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        EXPECT_EQ(DriverSuffix(cases[i].device), cases[i].suffix);
    }
}

TEST(ListsHardware, SortedClassesAndDevicesKeepDuplicates) {
    // Classes and devices are added out of order and with duplicates, to check that sorting drops
    // no entry.
    HardwareList list;
    list.AddDevice("Ports (COM & LPT)", Device("Communications Port (COM1)"));
    list.AddDevice("Display adapters", Device("wine adapter", "Acme", "1.0"));
    list.AddDevice("Monitors", Device("Generic Non-PnP Monitor", "Microsoft", "6.1"));
    list.AddDevice("display adapters", Device("Second adapter")); // a class of its own
    list.AddDevice("Ports (COM & LPT)", Device("communications Port (COM1)"));
    list.AddDevice("Ports (COM & LPT)", Device("Communications Port (COM1)"));
    list.AddDevice("Ports (COM & LPT)", Device("ECP Printer Port (LPT1)"));
    list.AddDevice("Ports (COM & LPT)", Device("Apple Port"));
    list.AddDevice("Human Interface Devices", Device("HID-compliant mouse"));
    // Two classes that differ only in case stay separate, with the lowercase one first. Devices
    // whose names are equal up to case keep the order they were added in. Only devices with driver
    // details get a suffix, so the Microsoft monitor gets none. Lines end in CRLF except the last.
    EXPECT_EQ(FormatHardwareList(list), "+ display adapters\r\n"
                                        "  - Second adapter\r\n"
                                        "+ Display adapters\r\n"
                                        "  - wine adapter (driver 1.0)\r\n"
                                        "+ Human Interface Devices\r\n"
                                        "  - HID-compliant mouse\r\n"
                                        "+ Monitors\r\n"
                                        "  - Generic Non-PnP Monitor\r\n"
                                        "+ Ports (COM & LPT)\r\n"
                                        "  - Apple Port\r\n"
                                        "  - Communications Port (COM1)\r\n"
                                        "  - communications Port (COM1)\r\n"
                                        "  - Communications Port (COM1)\r\n"
                                        "  - ECP Printer Port (LPT1)");
}

TEST(ListsHardware, EmptyListIsEmptyText) {
    // No classes gives an empty string, not a lone line break.
    EXPECT_EQ(FormatHardwareList(HardwareList{}), "");
}

TEST(ListsHardware, RegistryValueText) {
    struct Case {
        uint32_t type;
        std::string data;
        std::string text;
    };
    // Types 1 and 2 are text and stop at the first zero byte, or run to the end if there is none.
    // Types 3 and 4 are copied byte for byte, zeros included. Empty data gives empty text.
    const Case cases[] = {
        {1, std::string("Acme\0", 5), "Acme"},   // REG_SZ with its zero
        {2, std::string("%x%\0junk", 8), "%x%"}, // REG_EXPAND_SZ
        {1, "no zero", "no zero"},
        {4, std::string("\x08\0\0\0", 4), std::string("\x08\0\0\0", 4)}, // REG_DWORD: raw bytes
        {3, std::string("\x01\x02", 2), std::string("\x01\x02", 2)},
        {1, "", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The data goes in as pointer and length, so embedded zeros reach the function.
        EXPECT_EQ(RegistryValueText(cases[i].type,
                                    reinterpret_cast<const uint8_t*>(cases[i].data.data()),
                                    cases[i].data.size()),
                  cases[i].text);
    }
}

} // namespace
} // namespace qv
