/*
 * Chooses which module's settings object serves a request and keeps the process-wide primary
 * choice. ForModule builds settings objects. ForAddress and DeterminePrimary pick among them:
 * first the caller's module, then the reporter, a loaded IDE package and finally every image
 * module. Primary computes the choice once under a recursive lock and publishes its pointer
 * through atomics, so later readers skip the lock; ReleasePrimary resets it so the next call
 * chooses again. The process also owns a mutex-guarded form-value cache and the atomically stored
 * assistant hooks.
 */
#include "crashreport/pipeline/SettingsProcess.h"

#include <new>

namespace qv {

namespace {

// An installed process takes precedence over the platform's own one.
std::atomic<TSettingsProcess*> installedProcess{nullptr};

// Valid settings that do not say NoSettings.
bool Usable(const TBvRef<TIBvSettings>& settings) {
    return settings && settings->IsValid() && !settings->BooleanOf("NoSettings");
}

} // namespace

#ifdef _WIN32
// win/SettingsWin.cpp: the process of this module's code on Windows.
TSettingsProcess& Win32SettingsProcess();
#endif

// On platforms other than Windows there is no default, so the result is null until a process is
// installed.
TSettingsProcess* DefaultSettingsProcess() {
    if (TSettingsProcess* process = installedProcess.load()) return process;
#ifdef _WIN32
    return &Win32SettingsProcess();
#else
    return nullptr;
#endif
}

void SetDefaultSettingsProcess(TSettingsProcess* process) {
    installedProcess.store(process);
}

TBvRef<TIBvSettings> TSettingsProcess::ForModule(TModuleHandle module) {
    // A failed allocation yields an empty reference instead of an exception.
    return TBvRef<TIBvSettings>::Adopt(new (std::nothrow) TIBvSettings(*this, module));
}

TBvRef<TIBvSettings> TSettingsProcess::ForAddress(const void* address) {
    const TModuleHandle module = host_.ModuleOfAddress(address);
    const TModuleHandle reporter = host_.ReporterModule();
    // An address outside any module, or inside the reporter itself, goes straight to the primary.
    if (module && module != reporter) {
        TBvRef<TIBvSettings> own = ForModule(module);
        if (own && own->IsValid()) {
            // A module that says NoSettings defers to a usable primary, and otherwise to the
            // reporter.
            if (!own->BooleanOf("NoSettings")) return own;
            TBvRef<TIBvSettings> primary = Primary();
            if (Usable(primary)) return primary;
            return ForModule(reporter);
        }
    }
    TBvRef<TIBvSettings> primary = Primary();
    // In this path a valid primary is accepted even when it says NoSettings.
    if (primary && primary->IsValid()) return primary;
    return ForModule(reporter);
}

TBvRef<TIBvSettings> TSettingsProcess::DeterminePrimary() {
    TBvRef<TIBvSettings> choice = ForModule(host_.ReporterModule());
    if (!Usable(choice)) {
        if (TModuleHandle package = host_.LoadedModule(kIdePackageName)) {
            TBvRef<TIBvSettings> settings = ForModule(package);
            // A valid package is taken even with NoSettings; if the scan below finds nothing
            // usable, that choice is still returned.
            if (settings && settings->IsValid()) choice = settings;
        }
    }
    if (!Usable(choice)) {
        std::vector<TModuleHandle> modules;
        host_.ImageModules(modules);
        // Modules are tried in address order; the first usable one wins.
        for (TModuleHandle module : modules) {
            TBvRef<TIBvSettings> settings = ForModule(module);
            if (Usable(settings)) {
                choice = settings;
                break;
            }
        }
    }
    // May be unusable, e.g. the reporter's invalid settings when no candidate qualified.
    return choice;
}

TBvRef<TIBvSettings> TSettingsProcess::Primary() {
    // Fast path without the lock once a choice is published.
    if (determined_.load()) return TBvRef<TIBvSettings>(primaryPointer_.load());
    std::lock_guard<std::recursive_mutex> guard(primaryLock_);
    // The lock is recursive, so a re-entering call on the same thread gets this far and returns
    // empty rather than starting a second determination.
    if (determining_) return {}; // asked while the candidates are being read: there is none yet
    if (!determined_.load()) {
        determining_ = true;
        primary_ = DeterminePrimary();
        // The pointer is stored before determined_, so a reader that sees determined_ set also
        // finds the pointer.
        primaryPointer_.store(primary_.Get());
        determining_ = false;
        determined_.store(true);
    }
    return primary_;
}

TSettingsCore* TSettingsProcess::PrimaryCore() {
    if (!determined_.load()) Primary();
    // Null when the determination did not finish, as in the re-entrant case.
    return determined_.load() ? primaryPointer_.load() : nullptr;
}

void TSettingsProcess::ReleasePrimary() {
    TBvRef<TIBvSettings> released;
    {
        std::lock_guard<std::recursive_mutex> guard(primaryLock_);
        determined_.store(false);
        primaryPointer_.store(nullptr);
        // The reference is moved out so the object is released only after the lock is dropped,
        // when released goes out of scope.
        released = std::move(primary_);
    }
}

std::string TSettingsProcess::VersionPlaceholder(TModuleHandle module) {
    std::string text;
    if (TBvRef<TIBvSettings> settings = ForModule(module)) text = settings->ModuleVersionText();
    if (text.empty()) text = host_.FileVersion(module);
    // Falls back from the settings' version text to the file version, then to "?".
    return text.empty() ? "?" : text;
}

bool TSettingsProcess::CachedFormValue(const std::string& name, std::string& value) {
    std::lock_guard<std::mutex> guard(cacheLock_);
    for (const auto& item : formCache_)
        if (item.first == name) {
            value = item.second;
            return true;
        }
    return false;
}

void TSettingsProcess::CacheFormValue(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(cacheLock_);
    // Updating in place keeps each name at most once in the list.
    for (auto& item : formCache_)
        if (item.first == name) {
            item.second = value;
            return;
        }
    formCache_.emplace_back(name, value);
}

void TSettingsProcess::SetAssistantHooks(TAssistantFactory factory, TFormCacheHook fill,
                                         TFormCacheHook restore) {
    assistantFactory_.store(factory);
    fillHook_.store(fill);
    restoreHook_.store(restore);
}

IBvUnknown* TSettingsProcess::BuildAssistant(IBvSettings* context,
                                             const TAssistantDefinition& definition) {
    const TAssistantFactory factory = assistantFactory_.load();
    // Without an installed factory there is no assistant.
    return factory ? factory(context, definition) : nullptr;
}

void TSettingsProcess::FillFormCache(IBvUnknown* assistant) {
    if (const TFormCacheHook hook = fillHook_.load(); hook && assistant) hook(assistant, *this);
}

void TSettingsProcess::RestoreFormCache(IBvUnknown* assistant) {
    if (const TFormCacheHook hook = restoreHook_.load(); hook && assistant) hook(assistant, *this);
}

} // namespace qv
