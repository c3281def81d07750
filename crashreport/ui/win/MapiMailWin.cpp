#include "crashreport/ui/win/MapiMailWin.h"

#include "crashreport/pipeline/win/ThreadPause.h"
#include "crashreport/ui/win/WinsockMail.h"

#include <windows.h>
#include <mapi.h>

#include <vector>

namespace qv {

namespace {

// Lifts the topmost state of a window for the length of the call.
class TNotTopmost {
public:
    explicit TNotTopmost(HWND window) {
        if (window && IsWindow(window) && (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
            window_ = window;
            SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
    }
    ~TNotTopmost() {
        if (window_ && IsWindow(window_))
            SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    TNotTopmost(const TNotTopmost&) = delete;
    TNotTopmost& operator=(const TNotTopmost&) = delete;

private:
    HWND window_ = nullptr;
};

// Lets a main thread that the reporter's pause holds run while the mail client's dialog is open
// (a client may need the application's message loop, e.g. for a parent window it was given),
// and pauses it again afterwards. A main thread already running is left as it is.
class TMainThreadReleased {
public:
    TMainThreadReleased() : released_(ReleasePausedMainThread(true)) {}
    ~TMainThreadReleased() {
        if (released_) ReleasePausedMainThread(false);
    }
    TMainThreadReleased(const TMainThreadReleased&) = delete;
    TMainThreadReleased& operator=(const TMainThreadReleased&) = delete;

private:
    bool released_;
};

char* Text(const std::string& text) {
    return const_cast<char*>(text.c_str());
}

} // namespace

TMapiResult SendMapiMail(const TMapiMail& mail) {
    if (SendProcessBlocked()) return TMapiResult::Failed;
    HMODULE library = LoadLibraryA("mapi32.dll");
    if (!library) return TMapiResult::Failed;
    auto sendMail = reinterpret_cast<LPMAPISENDMAIL>(
        reinterpret_cast<void*>(GetProcAddress(library, "MAPISendMail")));
    if (!sendMail) {
        FreeLibrary(library);
        return TMapiResult::Failed;
    }
    std::vector<MapiRecipDesc> recipients(mail.recipients.size());
    for (size_t i = 0; i < recipients.size(); ++i) {
        recipients[i] = MapiRecipDesc{};
        recipients[i].ulRecipClass = MAPI_TO;
        recipients[i].lpszName = Text(mail.recipients[i].name);
        recipients[i].lpszAddress = Text(mail.recipients[i].address);
    }
    std::vector<MapiFileDesc> files(mail.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        files[i] = MapiFileDesc{};
        files[i].nPosition = static_cast<ULONG>(-1);
        files[i].lpszPathName = Text(mail.files[i]);
        files[i].lpszFileName = i < mail.sendAs.size() ? Text(mail.sendAs[i]) : nullptr;
    }
    MapiMessage message{};
    message.lpszSubject = Text(mail.subject);
    message.lpszNoteText = Text(mail.note);
    message.nRecipCount = static_cast<ULONG>(recipients.size());
    message.lpRecips = recipients.empty() ? nullptr : recipients.data();
    message.nFileCount = static_cast<ULONG>(files.size());
    message.lpFiles = files.empty() ? nullptr : files.data();
    const FLAGS flags = mail.dialog ? MAPI_LOGON_UI | MAPI_DIALOG : 0;
    HWND parent = static_cast<HWND>(mail.parent);
    ULONG result;
    {
        TNotTopmost lifted(parent);
        TMainThreadReleased mainThreadRuns;
        result = sendMail(0, reinterpret_cast<ULONG_PTR>(parent), &message, flags, 0);
    }
    FreeLibrary(library);
    if (result == SUCCESS_SUCCESS) return TMapiResult::Sent;
    return result == MAPI_USER_ABORT ? TMapiResult::Aborted : TMapiResult::Failed;
}

} // namespace qv
