// The process's view of the settings, as one module's code sees it: settings objects for a
// module or a code address, the primary settings, the version placeholders, the assistant
// form cache and the hooks the assistant forms install. One instance per module that carries
// the crash reporter (on Windows: win/SettingsWin.h), over the host that provides the system.
#pragma once

#include "crashreport/pipeline/Settings.h"
#include "crashreport/pipeline/SettingsHost.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// Installed by the assistant forms: builds an assistant for a settings object (a new
// reference, or null), and fills the form cache from an assistant or an assistant from it.
using TAssistantFactory = IBvUnknown* (*)(IBvSettings* context,
                                          const TAssistantDefinition& definition);
using TFormCacheHook = void (*)(IBvUnknown* assistant, TSettingsProcess& process);

class TSettingsProcess {
public:
    explicit TSettingsProcess(TSettingsHost& host) : host_(host) {}
    ~TSettingsProcess() { ReleasePrimary(); }
    TSettingsProcess(const TSettingsProcess&) = delete;
    TSettingsProcess& operator=(const TSettingsProcess&) = delete;

    TSettingsHost& Host() { return host_; }

    // A new settings object for the module (invalid when the module has no settings).
    TBvRef<TIBvSettings> ForModule(TModuleHandle module);
    // The settings that apply to a code address: those of the module image that holds it,
    // unless that is the crash reporter's own module or has no settings or says NoSettings;
    // then the primary settings; failing those, the crash reporter's module's own (maybe
    // invalid) object.
    TBvRef<TIBvSettings> ForAddress(const void* address);

    // The primary settings, determined on first use: the crash reporter's own module's; else
    // (none, or NoSettings) the package "BrevantaIde_.bpl"'s; else the first module image of
    // the address space with settings whose NoSettings is false. Empty while being determined.
    TBvRef<TIBvSettings> Primary();
    // Drops the primary settings (shut-down); the next use determines them again.
    void ReleasePrimary();
    // The primary object for a by-name fallback, without a reference of its own: valid until
    // ReleasePrimary. Null while being determined or when there is none.
    TSettingsCore* PrimaryCore();

    // %appversion% / %modversion% of a module: the settings' version text, else the file
    // version, else "?".
    std::string VersionPlaceholder(TModuleHandle module);

    // The assistant form cache: remembered field values for the life of the process.
    bool CachedFormValue(const std::string& name, std::string& value);
    void CacheFormValue(const std::string& name, const std::string& value);

    void SetAssistantHooks(TAssistantFactory factory, TFormCacheHook fill, TFormCacheHook restore);
    IBvUnknown* BuildAssistant(IBvSettings* context, const TAssistantDefinition& definition);
    void FillFormCache(IBvUnknown* assistant);
    void RestoreFormCache(IBvUnknown* assistant);

private:
    TBvRef<TIBvSettings> DeterminePrimary();

    TSettingsHost& host_;
    std::recursive_mutex primaryLock_;
    bool determining_ = false;
    std::atomic<bool> determined_{false};
    TBvRef<TIBvSettings> primary_;
    std::atomic<TIBvSettings*> primaryPointer_{nullptr};

    std::mutex cacheLock_;
    std::vector<std::pair<std::string, std::string>> formCache_;
    std::atomic<TAssistantFactory> assistantFactory_{nullptr};
    std::atomic<TFormCacheHook> fillHook_{nullptr};
    std::atomic<TFormCacheHook> restoreHook_{nullptr};
};

// The settings process of this module's code: on Windows the Win32 one (created on first use),
// elsewhere the one installed with SetDefaultSettingsProcess (null when none).
TSettingsProcess* DefaultSettingsProcess();
// Installs a process (tests); null returns to the platform's own.
void SetDefaultSettingsProcess(TSettingsProcess* process);

// The package whose settings apply when the crash reporter's own module has none.
inline constexpr char kIdePackageName[] = "BrevantaIde_.bpl";

} // namespace qv
