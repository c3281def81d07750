#include "crashreport/pipeline/win/FileIntegrityWin.h"

#include "crashreport/diagnostics/image/PeChecksum.h"
#include "crashreport/diagnostics/image/win/ModuleOf.h"
#include "crashreport/pipeline/win/PipelineHandling.h"
#include "crashreport/pipeline/win/SettingsWin.h"

#include <cstdio>
#include <string>

namespace qv {

namespace {

// The file as the loader found it (wide name: the path may be in any language), mapped
// read-only: the sum reads every byte once and copies none.
TFileTestResult TestFile(const wchar_t* path) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return TFileTestResult::NotTested;
    TFileTestResult result = TFileTestResult::NotTested;
    LARGE_INTEGER size{};
    // An empty file cannot be mapped; a file beyond 2 GB is no 32-bit program's image.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 0x80000000LL) {
        if (HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
            if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
                switch (CheckFileIntegrity(static_cast<const uint8_t*>(view),
                                           static_cast<size_t>(size.QuadPart))) {
                case TFileIntegrity::Intact:
                    result = TFileTestResult::Intact;
                    break;
                case TFileIntegrity::Damaged:
                    result = TFileTestResult::Damaged;
                    break;
                case TFileIntegrity::NoChecksum:
                case TFileIntegrity::NotAnImage:
                    break;
                }
                UnmapViewOfFile(view);
            }
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
    return result;
}

void ShowBitFault(IBvSettings& settings, HMODULE module) {
    // The text of these settings with %modname% naming the damaged module: a settings object
    // for that module reads the same values (its own, else the primary ones).
    std::string message = settings.BitFaultMsg();
    std::string title = settings.TitleBar();
    if (module != static_cast<HMODULE>(settings.Module())) {
        if (TBvRef<TIBvSettings> forModule = SettingsForModule(module)) {
            message = forModule->BitFaultMsg();
            title = forModule->TitleBar();
        }
    }
    if (IsConsoleProgram()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        return;
    }
    MessageBoxA(nullptr, message.c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

} // namespace

TFileTestResult TestModuleFile(HMODULE module) {
    // Long paths: the loader may have found the program under a path beyond MAX_PATH.
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(module, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) return TFileTestResult::NotTested;
    return TestFile(path);
}

int RunFileIntegrityTest(IBvSettings& settings) {
    if (!settings.Valid() || !settings.Enabled() || !settings.CheckFileCrc()) return 0;
    HMODULE modules[2] = {ModuleOf(reinterpret_cast<const void*>(&TestModuleFile)),
                          static_cast<HMODULE>(settings.Module())};
    const int count = modules[1] && modules[1] != modules[0] ? 2 : 1;
    int damaged = 0;
    for (int i = 0; i < count; ++i) {
        if (!modules[i] || TestModuleFile(modules[i]) != TFileTestResult::Damaged) continue;
        ShowBitFault(settings, modules[i]);
        ++damaged;
    }
    return damaged;
}

} // namespace qv
