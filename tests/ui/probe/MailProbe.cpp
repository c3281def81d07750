// mail_probe.exe: runs one real send operation (its own settings resource, changed by the
// options; Winsock SMTP with the MX lookup, simple MAPI, the mail link) for the peer tests of
// tests/ui/mail_peer.py and prints what happened, one fact a line:
//   result sent|failed   route NAME   aborted 0|1   failure TEXT   elapsed-ms N
//   sent-flag 0|1  saved-flag 0|1 (the exception object's, with --exception)
//   main-answered-before 0|1  main-paused-after 0|1 (with --paused-main)
//   area WEIGHT TEXT     current N position P
// Settings: --text NAME=VALUE  --bool NAME=0|1  --int NAME=N  --attach PATH|SENDAS|ZIP|FIELD
// Request:  --report FILE  --screenshot WIDTHxHEIGHT  --silent  --report-in-file  --background
//           --real-progress (the progress window itself instead of a recording one)
//           --exception (send through an exception object of the module's settings)
//           --saved (that object reads Saved: its report is in the bug-report file)
//           --paused-main (a worker pauses the application's threads as the reporter does and
//             sends while this main thread runs its message loop; the test mapi32.dll asks the
//             main thread for an answer through QV_MAPI_PING_THREAD / QV_MAPI_PING_EVENT)
// Switches: --smtp-wait-ms N  --dns SERVERS  --dns-port N  --dns-wait-ms N  --roots LIST
//           --server-port N (direct delivery)  --online-host HOST  --no-online-check
//   --link-handler FILE   the mail-link command of the prefix is this program, appending its
//                         command line to FILE (restored after)
// Other modes: --mx ADDRESS (prints "mx HOST"), --echo HOST (prints "echo 0|1"),
//   --dns-servers - (prints "dns-server ADDRESS" for each of the system's DNS servers),
//   --record-link FILE ... (the registered handler: appends its command line to FILE).
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/SettingsWin.h"
#include "crashreport/pipeline/win/ThreadPause.h"
#include "crashreport/ui/win/MailSendWin.h"
#include "crashreport/ui/win/WinsockMail.h"
#include "tests/ui/FakeProgressAlert.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kMailLinkKey[] = "mailto\\shell\\open\\command";

// The default value of a key under the classes root, changed for the life of the object and
// put back afterwards (or removed when there was none), since other tests share the prefix.
class TTemporaryCommand {
public:
    TTemporaryCommand(const char* path, const std::string& command) {
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        char buffer[4096];
        DWORD size = sizeof buffer;
        DWORD type = 0;
        if (RegQueryValueExA(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                             &size) == ERROR_SUCCESS)
            old_ = std::string(buffer, size);
        oldType_ = type;
        RegSetValueExA(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1));
    }
    ~TTemporaryCommand() {
        if (!key_) return;
        if (old_)
            RegSetValueExA(key_, nullptr, 0, oldType_, reinterpret_cast<const BYTE*>(old_->data()),
                           static_cast<DWORD>(old_->size()));
        else
            RegDeleteValueA(key_, nullptr);
        RegCloseKey(key_);
    }
    TTemporaryCommand(const TTemporaryCommand&) = delete;
    TTemporaryCommand& operator=(const TTemporaryCommand&) = delete;

private:
    HKEY key_ = nullptr;
    std::optional<std::string> old_;
    DWORD oldType_ = REG_SZ;
};

std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(text.substr(start, bar - start));
    parts.push_back(text.substr(start));
    return parts;
}

int RecordLink(const char* file) {
    // The whole command line as the process got it: the link is checked as the mail program
    // would see it, cut included.
    std::FILE* out = std::fopen(file, "ab");
    if (!out) return 1;
    const char* line = GetCommandLineA();
    std::fwrite(line, 1, std::strlen(line), out);
    std::fputc('\n', out);
    std::fclose(out);
    return 0;
}

const char* RouteName(qv::TSendRoute route) {
    switch (route) {
    case qv::TSendRoute::SmtpServer:
        return "smtp-server";
    case qv::TSendRoute::SmtpClient:
        return "smtp-client";
    case qv::TSendRoute::Http:
        return "http";
    case qv::TSendRoute::Mapi:
        return "mapi";
    case qv::TSendRoute::MailLink:
        return "mail-link";
    default:
        return "none";
    }
}

std::shared_ptr<const qv::PixelBuffer> TestScreenshot(const std::string& size) {
    int width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2) return nullptr;
    auto shot = std::make_shared<qv::PixelBuffer>();
    if (!shot->Create(width, height)) return nullptr;
    qv::Pixels pixels = shot->View();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels.TopRow(y) + x * 4;
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>((x + y) & 0xFF);
        }
    return shot;
}

// A worker that pauses the application's threads (this main thread among them, as the reporter
// does from its handling thread), sends, and resumes them.
struct TPausedSend {
    std::function<void()> send;
    DWORD mainThread = 0;
    HANDLE pingEvent = nullptr;
    bool answeredBefore = false;
    bool pausedAfter = false;
};

// Whether the main thread answers a message within waitMs (its loop sets the event).
bool MainThreadAnswers(const TPausedSend& work, DWORD waitMs) {
    ResetEvent(work.pingEvent);
    PostThreadMessageA(work.mainThread, WM_APP, 0, 0);
    return WaitForSingleObject(work.pingEvent, waitMs) == WAIT_OBJECT_0;
}

DWORD WINAPI PausingWorker(void* parameter) {
    auto* work = static_cast<TPausedSend*>(parameter);
    qv::SuspendApplicationThreads(true, 0);
    // A paused thread never answers, so this check cannot pass by chance.
    work->answeredBefore = MainThreadAnswers(*work, 500);
    work->send();
    // The pause holds the main thread again once the mail client is done.
    work->pausedAfter = qv::ReleasePausedMainThread(true);
    if (work->pausedAfter) qv::ReleasePausedMainThread(false);
    qv::SuspendApplicationThreads(false, 0);
    PostThreadMessageA(work->mainThread, WM_QUIT, 0, 0);
    return 0;
}

void RunWithPausedMainThread(TPausedSend& work) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE); // the queue exists before the worker
    work.mainThread = GetCurrentThreadId();
    const std::string eventName = "QvMailProbePing" + std::to_string(GetCurrentProcessId());
    work.pingEvent = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    SetEnvironmentVariableA("QV_MAPI_PING_THREAD", std::to_string(work.mainThread).c_str());
    SetEnvironmentVariableA("QV_MAPI_PING_EVENT", eventName.c_str());
    HANDLE worker = CreateThread(nullptr, 0, PausingWorker, &work, 0, nullptr);
    // The pause point is passed explicitly: the compiler may keep GetMessageA's import address
    // in a register across the loop, past the redirection of the import.
    while (worker) {
        qv::PauseHereIfRequested();
        if (GetMessageA(&message, nullptr, 0, 0) <= 0) break;
        if (message.message == WM_APP) SetEvent(work.pingEvent);
    }
    if (worker) {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
    }
    CloseHandle(work.pingEvent);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--record-link") == 0) return RecordLink(argv[2]);
    qv::TBvRef<qv::TIBvSettings> settings = qv::SettingsForModule(GetModuleHandleA(nullptr));
    qv::TSendRequest request;
    bool background = false;
    bool realProgress = false;
    bool useException = false, saved = false, pausedMain = false;
    std::string linkHandlerFile;
    std::vector<std::string> attachments;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--silent") {
            request.silent = true;
            continue;
        }
        if (option == "--report-in-file") {
            request.reportInFile = true;
            continue;
        }
        if (option == "--background") {
            background = true;
            continue;
        }
        if (option == "--real-progress") {
            realProgress = true;
            continue;
        }
        if (option == "--exception" || option == "--saved" || option == "--paused-main") {
            (option == "--exception" ? useException
             : option == "--saved"   ? saved
                                     : pausedMain) = true;
            continue;
        }
        if (option == "--no-online-check") {
            qv::MailOnlineCheck = false;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "mail_probe: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        const size_t equals = value.find('=');
        const std::string name = value.substr(0, equals);
        const std::string setting = equals == std::string::npos ? "" : value.substr(equals + 1);
        if (option == "--mx") {
            std::printf("mx %s\n", qv::LookupMxWin(value).c_str());
            // Options before --mx set the switches; the lookup is the whole run.
            return 0;
        }
        if (option == "--dns-servers") {
            for (const std::string& server : qv::SystemDnsServers())
                std::printf("dns-server %s\n", server.c_str());
            return 0;
        }
        if (option == "--echo") {
            std::printf("echo %d\n", qv::IcmpEchoAnswered(value) ? 1 : 0);
            return 0;
        }
        if (option == "--text")
            settings->WriteText(name.c_str(), setting.c_str());
        else if (option == "--bool")
            settings->WriteBoolean(name.c_str(), setting == "1");
        else if (option == "--int")
            settings->WriteInteger(name.c_str(), std::atoi(setting.c_str()));
        else if (option == "--attach")
            attachments.push_back(value);
        else if (option == "--report") {
            std::ifstream in(value, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            request.report = text.str();
        } else if (option == "--screenshot")
            request.screenshot = TestScreenshot(value);
        else if (option == "--smtp-wait-ms")
            qv::SmtpReplyWaitMs = std::atoi(value.c_str());
        else if (option == "--dns-wait-ms")
            qv::DnsReplyWaitMs = std::atoi(value.c_str());
        else if (option == "--dns-port")
            qv::MailDnsPort = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (option == "--server-port")
            qv::SmtpServerModePort = std::atoi(value.c_str());
        else if (option == "--dns")
            qv::MailDnsServersOverride = value;
        else if (option == "--roots")
            qv::MailDnsRootServers = qv::SplitDnsServerList(value);
        else if (option == "--online-host")
            qv::MailOnlineHost = value;
        else if (option == "--link-handler")
            linkHandlerFile = value;
        else {
            std::fprintf(stderr, "mail_probe: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (!attachments.empty()) {
        qv::TBvRef<qv::IBvAttachments> list =
            qv::TBvRef<qv::IBvAttachments>::Adopt(settings->AdditionalAttachments());
        for (const std::string& entry : attachments) {
            std::vector<std::string> parts = SplitBars(entry);
            parts.resize(4);
            list->Add(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str());
        }
    }

    // Made after the options, so its private copy holds the settings they wrote.
    qv::TBvRef<qv::TIBvException> exception;
    if (useException) {
        qv::TExceptionCreateParams params;
        params.process = &qv::Win32SettingsProcess();
        params.module = GetModuleHandleA(nullptr);
        exception = qv::CreateException(params);
        if (!exception) {
            std::fprintf(stderr, "mail_probe: no exception object\n");
            return 2;
        }
        exception->SetSaved(saved);
    }
    qv::TSendSystem system = exception ? qv::Win32SendSystem(*exception, exception.Get())
                                       : qv::Win32SendSystem(*settings);
    qv::test::TFakeProgressAlert progress;
    if (!realProgress)
        system.createProgress = [&](const std::string& title) -> qv::IProgressAlert* {
            progress.title = title;
            return &progress;
        };
    std::vector<std::string> failures;
    system.showFailure = [&](const std::string& text, qv::TWindowHandle) {
        failures.push_back(text);
    };

    qv::TSendResult result;
    bool sent = false;
    bool marked = false;
    auto start = std::chrono::steady_clock::now();
    {
        std::optional<TTemporaryCommand> handler;
        if (!linkHandlerFile.empty()) {
            char self[MAX_PATH];
            GetModuleFileNameA(nullptr, self, MAX_PATH);
            handler.emplace(kMailLinkKey, std::string("\"") + self + "\" --record-link \"" +
                                              linkHandlerFile + "\" %1");
        }
        HANDLE thread = nullptr;
        auto send = [&] {
            if (exception)
                sent = qv::SendExceptionBugReport(request, *exception, background, &thread, &system,
                                                  &result);
            else
                sent = qv::SendBugReport(
                    request, *settings, background, &thread, [&] { marked = true; }, &system,
                    &result);
        };
        TPausedSend paused;
        if (pausedMain) {
            paused.send = send;
            RunWithPausedMainThread(paused);
            std::printf("main-answered-before %d\n", paused.answeredBefore ? 1 : 0);
            std::printf("main-paused-after %d\n", paused.pausedAfter ? 1 : 0);
        } else {
            send();
        }
        if (thread) {
            std::printf("background-returned %s\n", sent ? "true" : "false");
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            sent = exception ? exception->Sent() : marked; // the thread's own outcome
        }
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    std::printf("result %s\n", sent ? "sent" : "failed");
    std::printf("marked %d\n", marked ? 1 : 0);
    if (exception) {
        std::printf("sent-flag %d\n", exception->Sent() ? 1 : 0);
        std::printf("saved-flag %d\n", exception->Saved() ? 1 : 0);
    }
    std::printf("route %s\n", RouteName(result.route));
    std::printf("aborted %d\n", result.aborted ? 1 : 0);
    for (const std::string& text : failures)
        std::printf("failure %s\n", text.c_str());
    std::printf("elapsed-ms %lld\n", static_cast<long long>(elapsed.count()));
    std::printf("title %s\n", progress.title.c_str());
    for (const auto& area : progress.areas)
        std::printf("area %lld %s\n", static_cast<long long>(area.weight), area.text.c_str());
    std::printf("current %d position %d\n", progress.current, progress.position);
    return 0;
}
