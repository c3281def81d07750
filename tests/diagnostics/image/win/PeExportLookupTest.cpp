// Export lookups on loaded modules: the test DLL's named, unnamed and forwarded exports, a
// patched export table bypassed through the module file, the resolver hook, and every export
// of the system's own DLLs compared with GetProcAddress.
#include "crashreport/diagnostics/image/win/ExportNamesModule.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qv {
namespace {

struct LoadedDll {
    HMODULE module = LoadLibraryA(QV_IMAGETOOLS_DLL);
    ~LoadedDll() {
        if (module) FreeLibrary(module);
    }
};

void* Proc(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void* TickCountAddress() {
    return Proc(GetModuleHandleA("kernel32.dll"), "GetTickCount");
}

TEST(PeExportLookup, TestDllNamesAndAddresses) {
    LoadedDll dll;
    ASSERT_TRUE(dll.module);
    void* named = Proc(dll.module, "NamedExport");
    void* unnamed = Proc(dll.module, MAKEINTRESOURCEA(7));
    ASSERT_TRUE(named);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(ExportNameOf(dll.module, named), "NamedExport");
    EXPECT_EQ(ExportNameOf(dll.module, unnamed), "#7");
    EXPECT_EQ(ExportNameOf(dll.module, static_cast<char*>(named) + 1), "");
    EXPECT_EQ(ExportNameOf(dll.module, dll.module), "");

    EXPECT_EQ(ExportAddressOf(dll.module, MAKEINTRESOURCEA(1)), named);
    EXPECT_EQ(ExportAddressOf(dll.module, MAKEINTRESOURCEA(7)), unnamed);
    EXPECT_EQ(ExportAddressOf(dll.module, MAKEINTRESOURCEA(5)), nullptr); // unused slot
    EXPECT_EQ(ExportAddressOf(dll.module, MAKEINTRESOURCEA(8)), nullptr); // beyond the table
    EXPECT_EQ(ExportAddressOf(dll.module, "SecondExport"), Proc(dll.module, "SecondExport"));
    // The forwarder is followed to kernel32's export.
    EXPECT_EQ(ExportAddressOf(dll.module, MAKEINTRESOURCEA(3)), TickCountAddress());
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "file check" : "memory");
        EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", check), named);
        EXPECT_EQ(ExportAddressChecked(dll.module, "ForwardedTicks", check), TickCountAddress());
        EXPECT_EQ(ExportAddressChecked(dll.module, "namedexport", check), nullptr);
        EXPECT_EQ(ExportAddressChecked(dll.module, "Missing", check), nullptr);
    }
    using Fn = int (*)();
    EXPECT_EQ(reinterpret_cast<Fn>(ExportAddressChecked(dll.module, "NamedExport", true))(),
              0x1234);
}

// Overwrites the export address table entry of NamedExport (ordinal 1, index 0) in memory the
// way a hook does: make the page writable, write, restore the protection.
class PatchedExport {
public:
    PatchedExport(HMODULE module, uint32_t rva) {
        const std::optional<PeExports> exports = PeExportDirectory(module);
        entry_ =
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(module) + exports->functionsRva);
        original_ = *entry_;
        Write(rva);
    }
    ~PatchedExport() { Write(original_); }

private:
    void Write(uint32_t value) {
        DWORD protection = 0, ignored = 0;
        VirtualProtect(entry_, 4, PAGE_READWRITE, &protection);
        *entry_ = value;
        VirtualProtect(entry_, 4, protection, &ignored);
    }

    uint32_t* entry_ = nullptr;
    uint32_t original_ = 0;
};

void* g_hookAnswer = nullptr;
void* TestHook(HMODULE, const char* name) {
    return std::strcmp(name, "NamedExport") == 0 ? g_hookAnswer : nullptr;
}

TEST(PeExportLookup, PatchedExportTableIsBypassedThroughTheFile) {
    LoadedDll dll;
    ASSERT_TRUE(dll.module);
    void* named = Proc(dll.module, "NamedExport");
    void* second = Proc(dll.module, "SecondExport");
    const uint32_t secondRva = static_cast<uint32_t>(static_cast<uint8_t*>(second) -
                                                     reinterpret_cast<uint8_t*>(dll.module));
    {
        PatchedExport patch(dll.module, secondRva);
        ASSERT_EQ(Proc(dll.module, "NamedExport"), second); // the system sees the patch
        EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", false), second);
        EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", true), named);
        g_hookAnswer = reinterpret_cast<void*>(0x1234);
        SetExportResolverHook(TestHook);
        EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", true), g_hookAnswer);
        EXPECT_EQ(ExportAddressChecked(dll.module, "SecondExport", true), second);
        g_hookAnswer = nullptr; // the hook passes: the file answers
        EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", true), named);
        SetExportResolverHook(nullptr);
    }
    {
        // An entry beyond the image (a hook's code elsewhere) is checked without being asked.
        PatchedExport patch(dll.module, 0x7FF00000);
        EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", false), named);
    }
    EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", false), named);
}

TEST(PeExportLookup, UnreadableExportTableIsReadFromTheFile) {
    LoadedDll dll;
    ASSERT_TRUE(dll.module);
    void* named = Proc(dll.module, "NamedExport");
    const std::optional<PeExports> exports = PeExportDirectory(dll.module);
    ASSERT_TRUE(exports);
    void* table = reinterpret_cast<uint8_t*>(dll.module) + exports->directoryRva;
    DWORD protection = 0, ignored = 0;
    ASSERT_TRUE(VirtualProtect(table, exports->directorySize, PAGE_NOACCESS, &protection));
    EXPECT_FALSE(PeExportDirectory(dll.module));
    EXPECT_EQ(ExportAddressChecked(dll.module, "NamedExport", false), named);
    EXPECT_EQ(ExportAddressChecked(dll.module, "Missing", false), nullptr);
    EXPECT_EQ(ExportNameOf(dll.module, named), "");
    EXPECT_EQ(ExportAddressOf(dll.module, MAKEINTRESOURCEA(1)), nullptr);
    VirtualProtect(table, exports->directorySize, protection, &ignored);
    EXPECT_EQ(ExportNameOf(dll.module, named), "NamedExport");
}

// Every named export of a system DLL: the checked lookup agrees with GetProcAddress, and the
// name found for an address leads back to the same address (aliases may give another name).
void CheckSystemModule(const char* moduleName) {
    SCOPED_TRACE(moduleName);
    HMODULE module = GetModuleHandleA(moduleName);
    ASSERT_TRUE(module);
    const LoadedImageReader reader(module);
    const PeHeaders h = *PeHeadersOf(module);
    const std::optional<PeExports> exports = PeExportDirectory(module);
    ASSERT_TRUE(exports);
    ASSERT_GT(exports->nameCount, 50u);
    size_t addresses = 0, forwarders = 0;
    // Every tenth name keeps the test short under Wine, where each read of process memory is a
    // server round trip.
    for (uint32_t i = 0; i < exports->nameCount; i += 10) {
        uint8_t raw[4];
        char name[kMaxExportName + 1];
        ASSERT_TRUE(ReadRva(reader, h, PeLayout::Mapped, exports->namesRva + 4 * i, raw, 4));
        const uint32_t nameRva = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
        ASSERT_GT(ReadRvaText(reader, h, PeLayout::Mapped, nameRva, name, sizeof name), 0);
        SCOPED_TRACE(name);
        void* expected = Proc(module, name);
        EXPECT_EQ(ExportAddressChecked(module, name, false), expected);
        if (i % 70 == 0) {
            EXPECT_EQ(ExportAddressChecked(module, name, true), expected);
        }
        const ExportEntry entry = ExportEntryByName(reader, h, PeLayout::Mapped, *exports, name);
        if (!expected) { // a name whose address table entry is empty exports nothing
            EXPECT_EQ(entry.kind, ExportKind::None);
            continue;
        }
        if (entry.kind == ExportKind::Forwarder) {
            ++forwarders;
            continue;
        }
        ASSERT_EQ(entry.kind, ExportKind::Address);
        ++addresses;
        const std::string found = ExportNameOf(module, expected);
        ASSERT_FALSE(found.empty());
        const char* back =
            found[0] == '#' ? MAKEINTRESOURCEA(std::stoi(found.substr(1))) : found.c_str();
        EXPECT_EQ(Proc(module, back), expected) << found;
        EXPECT_EQ(ExportAddressOf(module, MAKEINTRESOURCEA(exports->ordinalBase + entry.index)),
                  expected);
    }
    EXPECT_GT(addresses, 0u);
    ::testing::Test::RecordProperty(std::string(moduleName) + " forwarders",
                                    static_cast<int>(forwarders));
}

TEST(PeExportLookup, SystemDllsAgreeWithGetProcAddress) {
    CheckSystemModule("kernel32.dll");
    CheckSystemModule("ntdll.dll");
    CheckSystemModule("user32.dll");
}

} // namespace
} // namespace qv
