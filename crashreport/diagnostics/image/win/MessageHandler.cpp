#include "crashreport/diagnostics/image/win/MessageHandler.h"

#include "crashreport/diagnostics/image/win/ModuleOf.h"

#include <atomic>
#include <new>
#include <vector>

namespace qv {

namespace {

struct HandlerEntry {
    UINT message;
    MessageHandler handler;
    uintptr_t key1;
    uintptr_t key2;
};

struct WindowEntry {
    DWORD threadId;
    HWND window;
    std::vector<HandlerEntry> handlers;
};

std::atomic<HANDLE> g_mutex{nullptr};
std::vector<WindowEntry>* g_windows = nullptr; // guarded by g_mutex
char g_mutexName[80] = {};                     // the name of the mutex in g_mutex

// System notifications among messages 16 to 127 that a hidden top-level window receives
// (mostly as broadcasts); messages above 535 (power, device, user and registered messages)
// all pass.
constexpr UINT kNotifications[] = {
    WM_QUERYENDSESSION, WM_SYSCOLORCHANGE, WM_ENDSESSION,  WM_SETTINGCHANGE, WM_DEVMODECHANGE,
    WM_ACTIVATEAPP,     WM_FONTCHANGE,     WM_TIMECHANGE,  WM_SPOOLERSTATUS, WM_COMPACTING,
    WM_POWER,           WM_COPYDATA,       WM_USERCHANGED, WM_DISPLAYCHANGE,
};
constexpr UINT kLastFilteredMessage = 535;

struct NotificationBits {
    uint64_t bits[2] = {};
    constexpr NotificationBits() {
        for (UINT m : kNotifications)
            bits[m / 64] |= uint64_t{1} << (m % 64);
    }
};
constexpr NotificationBits kNotificationBits;

bool SameHandler(const MessageHandler& a, const MessageHandler& b) {
    return a.proc == b.proc && a.object == b.object;
}

void AppendHex(std::string& text, uintptr_t value) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[2 * sizeof value];
    size_t n = 0;
    do {
        digits[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    text += '$';
    while (n > 0)
        text += digits[--n];
}

LRESULT CALLBACK HandlerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// "<prefix>$<current thread id>$<address of the window procedure>": unique per process and
// per copy of this code (two modules carrying it use different addresses).
std::string UniqueName(const char* prefix) {
    std::string name = prefix;
    AppendHex(name, GetCurrentThreadId());
    AppendHex(name, reinterpret_cast<uintptr_t>(&HandlerWindowProc));
    return name;
}

HANDLE ListMutex() {
    HANDLE mutex = g_mutex.load(std::memory_order_acquire);
    if (mutex) return mutex;
    const std::string name = UniqueName("ostToolsMsgHandlerMutex");
    HANDLE created = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!created) return nullptr;
    HANDLE expected = nullptr;
    if (!g_mutex.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        CloseHandle(created); // another thread created it first
        return expected;
    }
    lstrcpynA(g_mutexName, name.c_str(), sizeof g_mutexName);
    return created;
}

// Holds the list's mutex for its lifetime; Locked() is false when it could not be taken.
class ListLock {
public:
    ListLock() : mutex_(ListMutex()) {
        // An abandoned mutex (its owner thread ended) is owned now all the same.
        locked_ = mutex_ && WaitForSingleObject(mutex_, INFINITE) != WAIT_FAILED;
        if (locked_ && !g_windows) g_windows = new (std::nothrow) std::vector<WindowEntry>;
        locked_ = locked_ && g_windows;
    }
    ~ListLock() {
        if (mutex_ && locked_) ReleaseMutex(mutex_);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
    bool Locked() const { return locked_; }

private:
    HANDLE mutex_;
    bool locked_ = false;
};

WindowEntry* FindThread(DWORD threadId) {
    for (WindowEntry& entry : *g_windows)
        if (entry.threadId == threadId) return &entry;
    return nullptr;
}

WindowEntry* FindWindowEntry(HWND window) {
    for (WindowEntry& entry : *g_windows)
        if (entry.window == window) return &entry;
    return nullptr;
}

void RemoveWindowEntry(const WindowEntry* entry) {
    g_windows->erase(g_windows->begin() + (entry - g_windows->data()));
}

// A listed window can be gone (its thread ended, which destroys its windows) and its handle
// reused: it counts only while it exists and still belongs to the listed thread.
bool StillValid(const WindowEntry& entry) {
    return IsWindow(entry.window) &&
           GetWindowThreadProcessId(entry.window, nullptr) == entry.threadId;
}

HWND CreateHandlerWindow() {
    const std::string className = UniqueName("ostToolsMsgHandlerWindow");
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HandlerWindowProc;
    windowClass.hInstance = ModuleOf(reinterpret_cast<const void*>(&HandlerWindowProc));
    windowClass.lpszClassName = className.c_str();
    if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return CreateWindowExA(WS_EX_TOOLWINDOW, className.c_str(), "", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, windowClass.hInstance, nullptr);
}

void DestroyHandlerWindow(HWND window, DWORD threadId) {
    if (threadId == GetCurrentThreadId())
        DestroyWindow(window);
    else
        PostMessageA(window, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK HandlerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // Destroyed by a posted WM_CLOSE or by the thread's end: drop the entry if still listed.
        ListLock lock;
        if (lock.Locked())
            if (const WindowEntry* entry = FindWindowEntry(window)) RemoveWindowEntry(entry);
        return result;
    }
    if (!IsHandlerMessage(message)) return result;
    std::vector<HandlerEntry> handlers;
    {
        ListLock lock;
        if (!lock.Locked()) return result;
        if (const WindowEntry* entry = FindWindowEntry(window))
            for (const HandlerEntry& h : entry->handlers)
                if (h.message == message) handlers.push_back(h);
    }
    for (const HandlerEntry& h : handlers)
        h.handler.proc(h.handler.object, window, message, wParam, result, lParam);
    return result;
}

UINT FirstFreeMessage(const WindowEntry& entry) {
    for (UINT message = kFirstHandlerMessage;; ++message) {
        bool used = false;
        for (const HandlerEntry& h : entry.handlers)
            used = used || h.message == message;
        if (!used) return message;
    }
}

} // namespace

bool IsHandlerMessage(UINT message) {
    if (message > kLastFilteredMessage) return true;
    if (message < 16 || message > 127) return false;
    return (kNotificationBits.bits[message / 64] >> (message % 64)) & 1;
}

HWND HandlerWindowFor(DWORD threadId) {
    const DWORD current = GetCurrentThreadId();
    if (threadId == 0) threadId = current;
    {
        ListLock lock;
        if (!lock.Locked()) return nullptr;
        if (const WindowEntry* entry = FindThread(threadId)) {
            if (StillValid(*entry)) return entry->window;
            RemoveWindowEntry(entry);
        }
    }
    if (threadId != current) return nullptr;
    // Only this thread makes its own window, so no other can list one meanwhile.
    HWND window = CreateHandlerWindow();
    if (!window) return nullptr;
    ListLock lock;
    if (!lock.Locked()) {
        DestroyWindow(window);
        return nullptr;
    }
    g_windows->push_back({threadId, window, {}});
    return window;
}

UINT RegisterWindowMessageHandler(MessageHandler handler, UINT message, DWORD threadId,
                                  uintptr_t key1, uintptr_t key2) {
    if (!handler.proc || (message != 0 && !IsHandlerMessage(message))) return 0;
    if (threadId == 0) threadId = GetCurrentThreadId();
    if (!HandlerWindowFor(threadId)) return 0;
    ListLock lock;
    if (!lock.Locked()) return 0;
    WindowEntry* entry = FindThread(threadId);
    if (!entry) return 0; // its window went away just now
    if (message == 0) message = FirstFreeMessage(*entry);
    for (const HandlerEntry& h : entry->handlers)
        if (h.message == message && SameHandler(h.handler, handler) && h.key1 == key1 &&
            h.key2 == key2)
            return 0;
    entry->handlers.push_back({message, handler, key1, key2});
    return message;
}

void UnregisterWindowMessageHandler(MessageHandler handler, UINT message, DWORD threadId,
                                    uintptr_t key1, uintptr_t key2) {
    if (threadId == 0) threadId = GetCurrentThreadId();
    HWND emptied = nullptr;
    {
        ListLock lock;
        if (!lock.Locked()) return;
        WindowEntry* entry = FindThread(threadId);
        if (!entry) return;
        std::vector<HandlerEntry>& handlers = entry->handlers;
        for (size_t i = handlers.size(); i-- > 0;) {
            const HandlerEntry& h = handlers[i];
            if ((message == 0 || h.message == message) && SameHandler(h.handler, handler) &&
                h.key1 == key1 && h.key2 == key2)
                handlers.erase(handlers.begin() + static_cast<ptrdiff_t>(i));
        }
        if (!handlers.empty()) return;
        emptied = entry->window;
        RemoveWindowEntry(entry);
    }
    // Outside the lock: destroying sends WM_NCDESTROY, whose handling takes the lock itself.
    DestroyHandlerWindow(emptied, threadId);
}

std::string MessageHandlerMutexName() {
    return g_mutex.load() ? g_mutexName : "";
}

void ShutdownMessageHandlers() {
    if (!g_mutex.load()) return;
    std::vector<WindowEntry> windows;
    {
        ListLock lock;
        if (lock.Locked()) windows.swap(*g_windows);
    }
    // Unlisted first, so that their WM_NCDESTROY finds nothing to remove.
    for (const WindowEntry& entry : windows)
        DestroyHandlerWindow(entry.window, entry.threadId);
    {
        ListLock lock;
        if (lock.Locked()) {
            delete g_windows;
            g_windows = nullptr;
        }
    }
    if (HANDLE mutex = g_mutex.exchange(nullptr)) CloseHandle(mutex);
}

} // namespace qv
