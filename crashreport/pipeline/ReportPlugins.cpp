// The process-wide registry of bug-report plug-ins.
#include "crashreport/pipeline/ExceptionHandlers.h"

#include <mutex>

namespace qv {

#ifdef _WIN32
// diagnostics/lists/win/ReportListsPlugins.cpp: registers the module, process and hardware lists.
void RegisterReportListPlugins();
#endif

namespace {

// Function-local statics, so the lock and the list exist on first use whatever the static
// initialization order. The lock is recursive because EnsureBuiltIns holds it while the
// registration calls back into Append, which locks again.
std::recursive_mutex& PluginLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::vector<TReportPlugin>& Plugins() {
    static std::vector<TReportPlugin> plugins;
    return plugins;
}

// The built-in lists register themselves before the registry is first used, in the order of the
// default Plugins setting.
void EnsureBuiltIns() {
    // Under the (recursive) lock, so the registration's own AddReportPlugin calls pass.
    static bool done = false;
    // The flag is tested and set under the lock, so concurrent first calls register only once.
    // Setting it before registering makes the nested Append calls return from EnsureBuiltIns at
    // once instead of recursing.
    std::lock_guard<std::recursive_mutex> guard(PluginLock());
    if (done) return;
    done = true;
#ifdef _WIN32
    RegisterReportListPlugins();
#endif
}

void Append(TReportPlugin plugin) {
    // Built-ins are registered first, so they precede any plug-in a caller adds.
    EnsureBuiltIns();
    std::lock_guard<std::recursive_mutex> guard(PluginLock());
    Plugins().push_back(std::move(plugin));
}

// Only ASCII A-Z are folded and other bytes must match exactly. Example: "Modules" and "modules"
// match; names of different length fail at once.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

void AddReportPlugin(const char* name, const char* description, TReportPluginProc proc,
                     bool ownSection) {
    // A null name or proc is ignored. A null description becomes "". Exceptions such as
    // std::bad_alloc are swallowed, so registering never throws into the caller.
    if (!name || !proc) return;
    try {
        Append({name, description ? description : "", proc, nullptr, ownSection});
    } catch (...) {
    }
}

void AddReportPlugin(const char* name, const char* description,
                     TReportPluginExceptionProc proc, bool ownSection) {
    if (!name || !proc) return;
    try {
        Append({name, description ? description : "", nullptr, proc, ownSection});
    } catch (...) {
    }
}

bool RemoveReportPlugin(const char* name) {
    if (!name) return false;
    EnsureBuiltIns();
    std::lock_guard<std::recursive_mutex> guard(PluginLock());
    std::vector<TReportPlugin>& plugins = Plugins();
    // Case-sensitive here, unlike FindReportPlugin. Only the first entry with that name is erased;
    // duplicates stay.
    for (auto plugin = plugins.begin(); plugin != plugins.end(); ++plugin)
        if (plugin->name == name) {
            plugins.erase(plugin);
            return true;
        }
    return false;
}

std::vector<TReportPlugin> ReportPlugins() {
    EnsureBuiltIns();
    std::lock_guard<std::recursive_mutex> guard(PluginLock());
    // Returns a copy, so callers can iterate without holding the lock.
    return Plugins();
}

bool FindReportPlugin(const std::string& name, TReportPlugin& plugin) {
    EnsureBuiltIns();
    std::lock_guard<std::recursive_mutex> guard(PluginLock());
    // Case-insensitive; the first match in registration order wins.
    for (const TReportPlugin& entry : Plugins())
        if (SameNameIgnoringCase(entry.name, name)) {
            plugin = entry;
            return true;
        }
    return false;
}

std::string ReportPluginText(const TReportPlugin& plugin, IBvException* exception) {
    try {
        // The exception procedure wins when both are set. With neither set, the text is empty.
        // Anything a plug-in throws becomes kPluginInternalError.
        if (plugin.exceptionProc) return plugin.exceptionProc(exception);
        if (plugin.proc) return plugin.proc();
        return std::string();
    } catch (...) {
        return kPluginInternalError;
    }
}

} // namespace qv
