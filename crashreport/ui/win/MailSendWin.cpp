/*
 * Assembles the Win32 services of a send into a TSendSystem and runs RunSendOperation with them.
 * The services are the folders, copying and deleting files, the progress window, SMTP over Winsock
 * with its MX lookup, the HTTP upload, MAPI, the mail link and the failure message box. The send
 * runs either in the calling thread or on a thread started with _beginthreadex. For that thread,
 * the request, a settings snapshot, the system and the sent marker are moved into a heap package
 * that the thread owns and frees. Exceptions are caught at each entry point and in the thread, so
 * callers only see false.
 */
#include "crashreport/ui/win/MailSendWin.h"

#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/Placeholders.h"
#include "crashreport/pipeline/win/BugReportWin.h"
#include "crashreport/pipeline/win/SettingsWin.h"
#include "crashreport/ui/win/HttpUploadWin.h"
#include "crashreport/ui/win/MailLinkWin.h"
#include "crashreport/ui/win/MapiMailWin.h"
#include "crashreport/ui/win/ProgressAlertWin.h"
#include "crashreport/ui/win/WinsockMail.h"

#include <process.h>

#include <memory>
#include <new>

namespace qv {

namespace {

std::string FolderOf(const std::string& path) {
    // The trailing separator is kept: "C:\App\x.exe" gives "C:\App\", and a path without a
    // separator gives "".
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExecutableFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut, so the folder is left empty.
    return length == 0 || length >= MAX_PATH ? std::string() : FolderOf(path);
}

std::string TempFolder() {
    char path[MAX_PATH + 1];
    // When the buffer is too small, GetTempPathA returns the needed length, which exceeds
    // MAX_PATH; the folder is then left empty.
    const DWORD length = GetTempPathA(sizeof path, path);
    if (length == 0 || length > MAX_PATH) return {};
    std::string folder(path, length);
    // The folder always ends with a separator, so a file name can be appended directly.
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
}

bool DeleteWithAttributes(const std::string& path) {
    // Attributes such as read-only are cleared first so that DeleteFileA is not refused; a failure
    // to clear them is ignored.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path.c_str()) != 0;
}

// The exception's extended interface (a new reference), or null when it has none.
TBvRef<IBvExceptionEx> ExtendedOf(IBvException& exception) {
    void* ex = nullptr;
    // A successful QueryInterface that still returns null also counts as no extended interface.
    if (exception.QueryInterface(kIidBvExceptionEx, &ex) != kBvOk || !ex) return {};
    return TBvRef<IBvExceptionEx>::Adopt(static_cast<IBvExceptionEx*>(ex));
}

bool SendSmtpWin(const TSmtpMail& mail, IProgressAlert* progress) {
    // The socket and the file reader live in this frame for the whole session, and LookupMxWin
    // supplies the mail servers.
    TWinsockUploadSocket socket;
    TStdioUploadFiles files;
    TSmtpSystem system;
    system.socket = &socket;
    system.files = &files;
    system.lookupMx = LookupMxWin;
    return SendSmtpMail(mail, progress, system);
}

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    // size receives the length without the terminator; when the name cannot be read, "localhost"
    // is used for EHLO and HELO.
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string("localhost");
}

uint64_t FileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves into one count of 100-ns intervals since 1601.
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Holds everything the background thread needs, moved in, so it does not depend on the caller's
// objects after the thread starts.
struct TBackgroundSend {
    TSendRequest request;
    TSendSettings settings;
    TSendSystem system;
    std::function<void()> markSent;
};

TSendResult RunAndMark(const TSendRequest& request, const TSendSettings& settings,
                       const TSendSystem& system, const std::function<void()>& markSent) {
    TSendResult result = RunSendOperation(request, settings, system);
    // The marker runs only after a delivery, in the thread that made it.
    if (result.sent && markSent) markSent();
    return result;
}

unsigned __stdcall BackgroundSend(void* parameter) {
    // The thread takes ownership at once, so the package is freed even when the send throws.
    std::unique_ptr<TBackgroundSend> send(static_cast<TBackgroundSend*>(parameter));
    try {
        RunAndMark(send->request, send->settings, send->system, send->markSent);
    } catch (...) {
        // Out of memory in the background: the send simply did not happen.
    }
    // The exit code is always 0; the outcome of a background send is not reported back.
    return 0;
}

} // namespace

TSendSystem Win32SendSystem(IBvSettings& settings, IBvException* exception) {
    const TModuleHandle module = settings.Module();
    TSendSystem system;
    system.tempFolder = TempFolder();
    system.executableFolder = ExecutableFolder();
    // The lambdas capture the module by value, so the system can be used after settings is gone.
    system.createProgress = [module](const std::string& title) {
        return CreateProgressAlert(title.c_str(), module, "BVISEND32");
    };
    system.copyFile = [](const std::string& from, const std::string& to) {
        return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
    };
    system.fileExists = [](const std::string& path) {
        return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    system.deleteFile = DeleteWithAttributes;
    // The writer takes the object's settings (AppendBugReps, BugRepFileSize, the duplicate
    // rules); a foreign implementation of the interface has none it can read, so the primary
    // settings apply. The copy is not the bug-report file, so the object is not marked saved.
    TBvRef<TIBvException> writerObject(dynamic_cast<TIBvException*>(exception));
    // Each copy of the lambda holds its own reference to the object, so a system copied into a
    // background thread keeps it alive.
    system.appendReport = [writerObject](const std::string& path, const std::string& report) {
        return WriteBugReportFile(path, report, writerObject.Get(), true);
    };
    system.expand = [module](std::string& text, std::string_view message, std::string_view report) {
        ExpandPlaceholders(Win32SettingsProcess(), module, text, message, report);
    };
    system.online = MachineOnline;
    system.sendSmtp = SendSmtpWin;
    system.upload = [](const TUploadRequest& request, IProgressAlert* progress) {
        return UploadViaHttp(request, progress);
    };
    system.sendMapi = SendMapiMail;
    system.openMailLink = OpenMailLink;
    // The caption is read now and copied into the lambda, so the failure message does not read the
    // settings later.
    std::string caption = settings.SendBoxTitle();
    system.showFailure = [caption](const std::string& text, TWindowHandle parent) {
        MessageBoxA(static_cast<HWND>(parent), text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    };
    system.computerName = ComputerName;
    system.fileTimeNow = FileTimeNow;
    return system;
}

bool SendBugReport(const TSendRequest& request, IBvSettings& settings, bool background,
                   HANDLE* thread, std::function<void()> markSent, const TSendSystem* system,
                   TSendResult* result) {
    // *thread is cleared first, so it stays null on every path that starts no thread.
    if (thread) *thread = nullptr;
    try {
        // The settings are read before any thread starts; the thread works only on this snapshot.
        TSendSettings snapshot = ReadSendSettings(settings);
        TSendSystem own = system ? *system : Win32SendSystem(settings);
        // When the request already runs in a thread or the process is blocked, the send runs in
        // the calling thread even with background set.
        if (background && !request.inThread && !SendProcessBlocked()) {
            auto send = std::make_unique<TBackgroundSend>();
            send->request = request;
            send->request.inThread = true;
            // The background send gets no parent window, so the thread does not use the caller's
            // window.
            send->request.parent = nullptr;
            send->settings = std::move(snapshot);
            send->system = std::move(own);
            send->markSent = std::move(markSent);
            const uintptr_t handle =
                _beginthreadex(nullptr, 0, BackgroundSend, send.get(), 0, nullptr);
            // When the thread cannot be started, the package is still owned here and is freed on
            // return.
            if (handle == 0) return false;
            send.release(); // the thread owns it now
            if (thread)
                *thread = reinterpret_cast<HANDLE>(handle);
            else
                CloseHandle(reinterpret_cast<HANDLE>(handle));
            return true;
        }
        // *result is filled only by a send in the calling thread; a background send leaves it
        // untouched.
        const TSendResult outcome = RunAndMark(request, snapshot, own, markSent);
        if (result) *result = outcome;
        return outcome.sent;
    } catch (...) {
        return false; // out of memory
    }
}

bool SendExceptionBugReport(const TSendRequest& request, IBvException& exception, bool background,
                            HANDLE* thread, const TSendSystem* system, TSendResult* result) {
    if (thread) *thread = nullptr;
    try {
        TBvRef<IBvExceptionEx> extended = ExtendedOf(exception);
        TSendRequest own = request;
        // The flag is false when the object has no extended interface.
        own.reportInFile = extended && extended->Saved();
        // The marker holds the object, so a background send keeps it alive to the end.
        std::function<void()> markSent;
        // The lambda holds its own reference to the object, so SetSent still reaches it when the
        // send ends after this call returns.
        if (extended) markSent = [extended] { extended->SetSent(true); };
        if (system)
            return SendBugReport(own, exception, background, thread, std::move(markSent), system,
                                 result);
        // The system is built with &exception so that the report writer uses this object's
        // settings. SendBugReport copies the system before any thread starts, so this local may
        // end with the call.
        const TSendSystem win32 = Win32SendSystem(exception, &exception);
        return SendBugReport(own, exception, background, thread, std::move(markSent), &win32,
                             result);
    } catch (...) {
        return false; // out of memory
    }
}

} // namespace qv
