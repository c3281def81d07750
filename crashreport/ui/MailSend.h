// The send operation: one delivery of a bug report to the developer. It gathers the attachments
// (a copy of the bug-report file with the current report, the screenshot as PNG, the extra
// files of the settings, optionally packed into zip archives), then tries the routes the
// settings switch on, in a fixed order, until one succeeds: SMTP as the recipient's mail server,
// SMTP through a relay, the HTTP upload, simple MAPI, the "mailto:" link, and otherwise tells
// the user that sending failed.
//
// The order and the rules run here, portably, on the services of TSendSystem;
// crashreport/ui/win/MailSendWin.h puts Win32 behind them (and the background thread), tests put
// fakes. Failures are results, never exceptions: RunSendOperation reports sent or not sent and
// which route delivered; every failing step of a route ends that route and the next one is
// tried. Temporary files (the report copy, "screenShot.png", the archives) stay in the temporary
// folder.
#pragma once

#include "crashreport/pipeline/SettingsInterfaces.h"
#include "crashreport/ui/HttpUpload.h"
#include "crashreport/ui/MailText.h"
#include "crashreport/ui/ProgressAlert.h"
#include "crashreport/ui/SmtpSession.h"
#include "support/Bitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The settings a send reads, taken once at its start (the background thread then works on
// its own copy). Texts are Windows-1252 with the placeholders of the settings expanded, except
// "%exceptMsg%" and "%bugReport%", which the send fills in.
struct TSendSettings {
    bool mailAsSmtpServer = false, mailAsSmtpClient = false, uploadViaHttp = false;
    bool mailViaMapi = false, mailViaMailto = false;
    bool sendInBackgr = false, autoSendBox = false;
    std::string mailAddr, mailFrom;
    std::string smtpServer, smtpAccount, smtpPassword;
    int32_t smtpPort = 25;
    std::string httpServer, httpAccount, httpPassword;
    int32_t httpPort = 80;
    bool attachBugRep = false, attachBugRepFile = false, delBugRepFile = false;
    std::string bugRepFile, bugRepSendAs, bugRepZip;
    int32_t scrShotDepth = 8;
    std::string scrShotSendAs, scrShotZip;
    struct TExtra {
        std::string file, sendAs, zip, field;
    };
    std::vector<TExtra> addAttachs;
    std::vector<TFormField> addFields;
    std::string mailSubj, mailBody, sendBoxTitle, sendFailMsg;
    TSmtpTexts texts; // PrepAttMsg ... SendFinalMsg
    std::string fieldMsg;
};

// Reads them from a settings object (the exception object's).
TSendSettings ReadSendSettings(IBvSettings& settings);

struct TSendRequest {
    std::string report; // the complete bug report text
    // The exception's screenshot, attached when present (the send saves a copy as PNG).
    std::shared_ptr<const PixelBuffer> screenshot;
    TWindowHandle parent = nullptr;
    bool silent = false;       // automatic sending: no dialogs
    bool inThread = false;     // running in the send's own background thread
    bool reportInFile = false; // the bug-report file already holds this report
};

// One attachment before packing: the file, the name the recipient sees, the archive it goes
// into ("" = none) and the upload's field name.
struct TSendAttachment {
    std::string file, sendAs, zip, field;
};

// The three parallel lists the routes take.
struct TSendLists {
    std::vector<std::string> files, sendAs, fieldNames;
};

enum class TMapiResult { Sent, Aborted, Failed };

// What simple MAPI is handed (MAPISendMail): primary recipients, subject, note, the files with
// their names (position -1), and whether the mail client may log on and show its dialog.
struct TMapiMail {
    std::vector<TMapiRecipient> recipients;
    std::string subject, note;
    std::vector<std::string> files, sendAs;
    bool dialog = true; // MAPI_LOGON_UI | MAPI_DIALOG; off only when silent with recipients
    TWindowHandle parent = nullptr;
};

enum class TSendRoute { None, SmtpServer, SmtpClient, Http, Mapi, MailLink };

struct TSendResult {
    bool sent = false;
    TSendRoute route = TSendRoute::None;
    bool aborted = false;      // the user cancelled the MAPI mail
    bool failureShown = false; // SendFailMsg was shown
};

// The services of one send; each may be left empty, which counts as "not available" (a route
// without its service fails, a missing message box shows nothing).
struct TSendSystem {
    std::string tempFolder;       // ends with a path separator
    std::string executableFolder; // ends with a path separator
    // A new progress window (one reference) with this title and the send glyph; null: none.
    std::function<IProgressAlert*(const std::string& title)> createProgress;
    std::function<bool(const std::string& from, const std::string& to)> copyFile;
    std::function<bool(const std::string& path)> fileExists;
    // Clears the file's attributes and deletes it.
    std::function<bool(const std::string& path)> deleteFile;
    // Appends the report to the file (the bug-report file writer).
    std::function<bool(const std::string& path, const std::string& report)> appendReport;
    // "%exceptMsg%" and "%bugReport%" (and any other placeholder) in text.
    std::function<void(std::string& text, std::string_view message, std::string_view report)>
        expand;
    std::function<bool(bool mayDial)> online;
    std::function<bool(const TSmtpMail& mail, IProgressAlert* progress)> sendSmtp;
    std::function<bool(const TUploadRequest& request, IProgressAlert* progress)> upload;
    std::function<TMapiResult(const TMapiMail& mail)> sendMapi;
    // Opens the mail program with the link of the recipients, subject and body.
    std::function<bool(const std::string& recipients, const std::string& subject,
                       const std::string& body)>
        openMailLink;
    std::function<void(const std::string& text, TWindowHandle parent)> showFailure;
    std::function<std::string()> computerName;
    // Now, in 100 ns units since 1 January 1601 (UTC).
    std::function<uint64_t()> fileTimeNow;
};

// The text after the first ":" of the report line that starts with CR LF "exception message ",
// up to its end, trimmed; "" when there is no such line.
std::string ExceptionMessageOf(std::string_view report);

// Where the bug-report file is: the name as set when it is at least 3 characters long and
// starts with "\" or has ":" second; otherwise in the executable's folder.
std::string BugReportFilePath(const std::string& name, const std::string& executableFolder);

// PNG colour mode of a ScrShotDepth: 4 -> 1, 51200 -> 2, 102400 -> 3, 204800 -> 4,
// 307200 -> 5, anything else -> 0.
int ScreenshotPngMode(int32_t depth);

// The send lists: entries without an archive as they are; the entries of one archive name
// (compared without regard to case) packed once into tempFolder + name, each member stored
// under its send-as name, and sent as that name with that field name, where the group's
// first entry stood. An archive that cannot be written is left out.
TSendLists BuildSendLists(const std::vector<TSendAttachment>& attachments,
                          const std::string& tempFolder);

// The Date header's value of a time in 100 ns units since 1601 (UTC).
std::string MailDateOfFileTime(uint64_t fileTime);

// The progress areas a send starts with (text, weight), for the route it will try first.
std::vector<std::pair<std::string, int64_t>> SendProgressAreas(const TSendSettings& settings,
                                                               bool attachments);

// Gathers the attachments and tries the routes (see the top of this file). After a successful
// send the bug-report file is deleted when it was copied and DelBugRepFile is set; marking the
// exception's report as sent is the caller's.
TSendResult RunSendOperation(const TSendRequest& request, const TSendSettings& settings,
                             const TSendSystem& system);

// Program-wide switches of the send (variables of the crash reporter, not settings): the port of
// direct delivery to the recipient's mail server (25; tests point it at a server of their own).
extern std::atomic<int32_t> SmtpServerModePort;

} // namespace qv
