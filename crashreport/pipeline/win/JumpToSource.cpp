/*
 * Finds the development environment's main window, builds the class-name prefix from that window's
 * thread id, then walks every top-level window with EnumWindows. Each window whose class matches
 * is sent the registered jump message, and the answers are counted. TJumpSearch carries the
 * prefix, message, line and running count from JumpToSource into the OfferJump callback.
 */
#include "crashreport/pipeline/win/JumpToSource.h"

#include <windows.h>

#include <cstring>

namespace qv {

namespace {

struct TJumpSearch {
    std::string prefix;
    UINT message;
    const char* line;
    // Windows whose SendMessageTimeoutA succeeded, that is, windows that processed the message
    // within the timeout.
    int answered;
};

BOOL CALLBACK OfferJump(HWND window, LPARAM raw) {
    auto* search = reinterpret_cast<TJumpSearch*>(raw);
    char className[256] = {};
    // Windows whose class cannot be read or does not match are skipped. Returning TRUE in every
    // case keeps the enumeration going, so every matching window gets the message.
    if (!GetClassNameA(window, className, sizeof className) ||
        !IsIdeHandlerClass(className, search->prefix))
        return TRUE;
    DWORD_PTR result = 0;
    // The reply value left in result is never looked at; only whether the call succeeded counts.
    if (SendMessageTimeoutA(window, search->message, GetCurrentProcessId(),
                            reinterpret_cast<LPARAM>(search->line), SMTO_NORMAL, kIdeJumpTimeoutMs,
                            &result))
        ++search->answered;
    return TRUE;
}

} // namespace

std::string IdeHandlerClassPrefix(uint32_t threadId) {
    char text[48];
    wsprintfA(text, "ostToolsMsgHandlerWindow$%x", static_cast<unsigned>(threadId));
    return text;
}

bool IsIdeHandlerClass(const char* className, const std::string& prefix) {
    const size_t length = prefix.size();
    // The strlen check keeps className[length] inside the string. Example: prefix "...$1a" against
    // class "...$1a2b$..." matches for its length, but the character at that position is '2', so
    // it fails.
    return className && std::strlen(className) >= length &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, className, static_cast<int>(length),
                          prefix.c_str(), static_cast<int>(length)) == CSTR_EQUAL &&
           (className[length] == '\0' || className[length] == '$');
}

int JumpToSource(const char* callStackLine) {
    if (!callStackLine) return 0;
    HWND environment = FindWindowA(kIdeMainWindowClass, nullptr);
    if (!environment) return 0;
    const DWORD thread = GetWindowThreadProcessId(environment, nullptr);
    TJumpSearch search{IdeHandlerClassPrefix(thread), RegisterWindowMessageA(kIdeJumpMessage),
                       callStackLine, 0};
    // A thread id of 0 means the main window's thread could not be read; a message of 0 means
    // registration failed.
    if (!thread || !search.message) return 0;
    EnumWindows(&OfferJump, reinterpret_cast<LPARAM>(&search));
    return search.answered;
}

} // namespace qv
