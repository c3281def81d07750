// The module, process and hardware lists of the running system.
#include "crashreport/diagnostics/lists/win/HardwareList.h"
#include "crashreport/diagnostics/lists/win/ModuleList.h"
#include "crashreport/diagnostics/lists/win/ProcessList.h"
#include "crashreport/diagnostics/lists/win/ReportListsPlugins.h"
#include "support/TextUtils.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace qv {
namespace {

// Checks the module, process and hardware lists of the running system, and the report text built
// from each, plus the plugin table. Each test takes the enumerated entries and compares some of
// them with what the system reports for the test process. It then splits the matching plugin text
// with Lines and checks the layout against those entries. Lines splits on CRLF; empty text gives
// no lines, and a trailing CRLF would add a final empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (!text.empty()) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

// GetModuleFileNameA returns the number of characters copied, which serves as the length; a
// failure gives 0 and so an empty path.
std::string ModulePath(HMODULE module) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, n);
}

// Matches by load address, since the list stores handles as integers; the result is null when the
// module is absent.
const ModuleEntry* FindModule(const std::vector<ModuleEntry>& modules, HMODULE module) {
    for (const ModuleEntry& m : modules)
        if (m.handle == reinterpret_cast<uintptr_t>(module)) return &m;
    return nullptr;
}

TEST(ListsWin, Modules) {
    // Loading the test DLL puts a module without a version resource into the list.
    HMODULE dll = LoadLibraryA(QV_IMAGETOOLS_DLL);
    ASSERT_TRUE(dll);
    const std::vector<ModuleEntry> modules = EnumerateModules();
    // Strictly increasing handles mean the list is sorted by address and holds no module twice.
    for (size_t i = 1; i < modules.size(); ++i)
        EXPECT_LT(modules[i - 1].handle, modules[i].handle);
    for (HMODULE module : {GetModuleHandleA(nullptr), GetModuleHandleA("kernel32.dll"),
                           GetModuleHandleA("ntdll.dll"), dll}) {
        const std::string path = ModulePath(module);
        SCOPED_TRACE(path);
        const ModuleEntry* entry = FindModule(modules, module);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->directory + "\\" + entry->fileName, path);
    }
    EXPECT_FALSE(FindModule(modules, GetModuleHandleA("kernel32.dll"))->version.empty());
    EXPECT_EQ(FindModule(modules, dll)->version, ""); // no version resource
    EXPECT_EQ(FindModule(modules, GetModuleHandleA(nullptr))->fileName,
              "diagnostics_win32_tests.exe");

    // Every line of the section has its directory in the same column.
    const std::vector<std::string> lines = Lines(ModulesPluginText());
    // The plugin text must list the same modules, in the same order, as the enumeration just
    // taken.
    ASSERT_EQ(lines.size(), modules.size());
    // These widths follow the layout's rule of longest entry plus one, so the directory starts at
    // 9 + nameWidth + versionWidth on every line.
    size_t nameWidth = 0, versionWidth = 0;
    for (const ModuleEntry& m : modules) {
        nameWidth = std::max(nameWidth, m.fileName.size() + 1);
        versionWidth = std::max(versionWidth, m.version.size() + 1);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        char handle[9];
        std::snprintf(handle, sizeof handle, "%08X", modules[i].handle);
        EXPECT_EQ(lines[i].substr(0, 9), std::string(handle) + " ");
        EXPECT_EQ(lines[i].substr(9 + nameWidth + versionWidth), modules[i].directory);
    }
    FreeLibrary(dll);
}

TEST(ListsWin, Processes) {
    const std::vector<ProcessEntry> processes = EnumerateProcesses();
    ASSERT_FALSE(processes.empty());
    const ProcessEntry* self = nullptr;
    for (const ProcessEntry& p : processes)
        if (p.id == GetCurrentProcessId()) self = &p;
    ASSERT_TRUE(self);
    EXPECT_EQ(self->directory + "\\" + self->fileName, ModulePath(GetModuleHandleA(nullptr)));
    EXPECT_EQ(self->priority, static_cast<int32_t>(GetPriorityClass(GetCurrentProcess())));
    DWORD session = 0;
    // The session is compared only when the system can report it.
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        EXPECT_EQ(self->session, session);
    }
    // The section: one line per process, ids of equal width, the own process with its
    // priority text and directory.
    const std::vector<std::string> lines = Lines(ProcessesPluginText());
    ASSERT_GE(lines.size(), 2u);
    // The id column width comes from the first line, and every line must have its first blank at
    // that same place.
    const size_t idWidth = lines[0].find(' ');
    bool found = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(' '), idWidth) << line;
        char id[16];
        // The own id, zero-padded to that width and followed by a blank, marks the own line; that
        // line must show the normal priority and end with the directory.
        std::snprintf(id, sizeof id, "%0*lX ", static_cast<int>(idWidth), GetCurrentProcessId());
        if (line.rfind(id, 0) == 0) {
            found = true;
            EXPECT_NE(line.find(" normal "), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.size() - self->directory.size()), self->directory);
        }
    }
    EXPECT_TRUE(found);
}

TEST(ListsWin, Hardware) {
    const HardwareList hardware = EnumerateHardware();
    const std::vector<HardwareClass>& classes = hardware.Classes();
    ASSERT_FALSE(classes.empty()); // Wine lists its display, monitor, bus and input devices
    for (size_t i = 1; i < classes.size(); ++i)
        EXPECT_LE(CompareFolded(classes[i - 1].name, classes[i].name), 0);
    size_t devices = 0;
    for (const HardwareClass& c : classes) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.name.empty());
        ASSERT_FALSE(c.devices.empty());
        for (size_t i = 1; i < c.devices.size(); ++i)
            EXPECT_LE(CompareFolded(c.devices[i - 1].name, c.devices[i].name), 0);
        devices += c.devices.size();
    }
    const std::vector<std::string> lines = Lines(HardwarePluginText());
    EXPECT_EQ(lines.size(), classes.size() + devices);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "+ " + classes[0].name);
    // A device line may carry a driver suffix after its name, so only the prefix is checked.
    EXPECT_EQ(lines[1].rfind("  - " + classes[0].devices[0].name, 0), 0u);
}

TEST(ListsWin, PluginTable) {
    ASSERT_EQ(std::size(kReportListPlugins), 3u);
    EXPECT_STREQ(kReportListPlugins[0].info.name, "modules");
    EXPECT_STREQ(kReportListPlugins[1].info.name, "processes");
    EXPECT_STREQ(kReportListPlugins[2].info.name, "hardware");
    EXPECT_EQ(kReportListPlugins[0].text, &ModulesPluginText);
}

} // namespace
} // namespace qv
