/*
 * Carries out one bug-report send: RunSendOperation gives a TSendRun the request, a settings
 * snapshot from ReadSendSettings and the system seams. Run expands subject and body, opens the
 * progress window and gathers the report copy, screenshot and extra files into send lists, zipping
 * groups. It tries the first network route switched on: SMTP server mode, SMTP client or HTTP
 * upload. On failure it falls back to MAPI, then a mail link, then a failure message, and it
 * deletes the report file only after a send.
 */
#include "crashreport/ui/MailSend.h"

#include "support/FileAccess.h"
#include "support/Png.h"
#include "support/TextUtils.h"
#include "support/ZipWriter.h"

#include <algorithm>

namespace qv {

// Read at send time for SMTP server mode; the client route uses the configured smtpPort instead.
std::atomic<int32_t> SmtpServerModePort{25};

namespace {

// The report line that holds the exception message.
constexpr std::string_view kMessageLine = "\r\nexception message ";

// Holds a progress window for the length of the send and closes it on every way out.
class TProgressHolder {
public:
    // Reset closes and releases the window and clears the pointer, so the destructor after an
    // explicit Reset does nothing.
    ~TProgressHolder() { Reset(); }
    void Reset() {
        if (!window_) return;
        window_->Close();
        window_->Release();
        window_ = nullptr;
    }
    void Adopt(IProgressAlert* window) { window_ = window; }
    IProgressAlert* Get() const { return window_; }

private:
    IProgressAlert* window_ = nullptr;
};

// UTC date and time of a count of 100 ns units since 1601 (proleptic Gregorian calendar; days
// to civil date after Howard Hinnant's algorithm, shifted to 1601).
} // namespace

// Worked example: fileTime 0 gives days 584694, era 4, dayOfEra 306, yearOfEra 0, dayOfYear 306,
// monthIndex 10, day 1, month 1 and year 1601, so 1601-01-01 00:00:00.
std::string MailDateOfFileTime(uint64_t fileTime) {
    const int64_t seconds = static_cast<int64_t>(fileTime / 10000000);
    // 1601-01-01 to 1970-01-01 is 134774 days.
    int64_t days = seconds / 86400 - 134774;
    const int64_t daySeconds = seconds % 86400;
    // Days now count from 0000-03-01, putting each leap day at the end of its year.
    days += 719468;
    // An era is 400 Gregorian years of 146097 days; the negative branch rounds toward minus
    // infinity.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // monthIndex 0 is March and 11 is February; (153 * monthIndex + 2) / 5 is the day of the year
    // on which that month starts.
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February of a March-based year fall in the next civil year.
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return MailDateText(year, month, day, static_cast<int>(daySeconds / 3600),
                        static_cast<int>(daySeconds / 60 % 60), static_cast<int>(daySeconds % 60));
}

namespace {

class TSendRun {
public:
    TSendRun(const TSendRequest& request, const TSendSettings& settings, const TSendSystem& system)
        : request_(request), settings_(settings), system_(system) {}

    TSendResult Run();

private:
    // When none of these is on, OpenProgress and GatherAttachments do nothing.
    bool AnyProgressRoute() const {
        return settings_.mailAsSmtpServer || settings_.mailAsSmtpClient ||
               settings_.uploadViaHttp || settings_.mailViaMapi;
    }
    void Texts();
    void OpenProgress();
    void GatherAttachments();
    void AddReportCopy();
    void AddScreenshot();
    // A missing online check counts as offline; the check is told whether the send is not silent.
    bool Online() const { return system_.online && system_.online(!request_.silent); }
    bool NetworkRoute();
    TSmtpMail SmtpMail() const;
    TMapiMail MapiMail() const;

    const TSendRequest& request_;
    const TSendSettings& settings_;
    const TSendSystem& system_;
    TSendResult result_;
    std::string sender_, subject_, body_;
    TProgressHolder progress_;
    std::vector<TSendAttachment> attachments_;
    TSendLists lists_;
    // Set only when the report file was copied and delBugRepFile is on; Run deletes it only after
    // a successful send.
    std::string fileToDelete_;
};

void TSendRun::Texts() {
    sender_ = MailSender(settings_.mailFrom, settings_.mailAddr);
    // The exception message is taken once for both texts; without expand, subject and body go out
    // as set.
    const std::string message = ExceptionMessageOf(request_.report);
    subject_ = settings_.mailSubj;
    body_ = settings_.mailBody;
    if (system_.expand) {
        system_.expand(subject_, message, request_.report);
        system_.expand(body_, message, request_.report);
    }
}

void TSendRun::OpenProgress() {
    if (!AnyProgressRoute() || !system_.createProgress) return;
    progress_.Adopt(system_.createProgress(settings_.sendBoxTitle));
    IProgressAlert* window = progress_.Get();
    if (!window) return;
    const bool attachments =
        settings_.attachBugRep || request_.screenshot || !settings_.addAttachs.empty();
    for (const auto& [text, weight] : SendProgressAreas(settings_, attachments))
        window->AddArea(text.c_str(), weight);
    // The window shows unless the send is silent with autoSendBox off; a send in a thread gets no
    // parent window.
    if (!request_.silent || settings_.autoSendBox)
        window->Show(request_.inThread ? nullptr : request_.parent, false);
}

void TSendRun::AddReportCopy() {
    // The report is copied under its own name into the temp folder; a failed copy is deleted, and
    // the original is marked for deletion only after a good copy.
    const std::string file = BugReportFilePath(settings_.bugRepFile, system_.executableFolder);
    const std::string copy = system_.tempFolder + FileNamePart(file);
    if (settings_.attachBugRepFile && system_.copyFile) {
        if (system_.copyFile(file, copy)) {
            if (settings_.delBugRepFile) fileToDelete_ = file;
        } else if (system_.deleteFile) {
            system_.deleteFile(copy);
        }
    }
    // The report text is appended unless the copy came from a report file that already holds it;
    // the copy is attached only if it exists afterwards.
    if (!(settings_.attachBugRepFile && request_.reportInFile) && system_.appendReport)
        system_.appendReport(copy, request_.report);
    if (system_.fileExists && system_.fileExists(copy))
        attachments_.push_back({copy, settings_.bugRepSendAs, settings_.bugRepZip, "BugReport"});
}

void TSendRun::AddScreenshot() {
    // PngText may turn the pixels grey in place, so it works on a copy.
    const PixelBuffer& shot = *request_.screenshot;
    PixelBuffer copy;
    // An empty screenshot or a failed buffer gives no attachment; the fixed file name in the temp
    // folder is replaced on each send.
    if (shot.Empty() || !copy.Create(shot.Width(), shot.Height())) return;
    ConstPixels from = shot.View();
    std::copy(from.bits, from.bits + from.ByteSize(), copy.View().bits);
    const std::string png = PngText(copy.View(), ScreenshotPngMode(settings_.scrShotDepth));
    const std::string path = system_.tempFolder + "screenShot.png";
    if (!png.empty() && WriteFileReplacing(path, png))
        attachments_.push_back({path, settings_.scrShotSendAs, settings_.scrShotZip, "ScreenShot"});
}

void TSendRun::GatherAttachments() {
    if (!AnyProgressRoute()) return;
    if (settings_.attachBugRep) AddReportCopy();
    if (request_.screenshot) AddScreenshot();
    // Extra files follow the report and screenshot, and BuildSendLists keeps this order.
    for (const TSendSettings::TExtra& extra : settings_.addAttachs)
        attachments_.push_back({extra.file, extra.sendAs, extra.zip, extra.field});
    lists_ = BuildSendLists(attachments_, system_.tempFolder);
}

TSmtpMail TSendRun::SmtpMail() const {
    TSmtpMail mail;
    mail.recipients = settings_.mailAddr;
    mail.sender = sender_;
    mail.subject = subject_;
    mail.body = body_;
    mail.files = lists_.files;
    mail.sendAs = lists_.sendAs;
    mail.computerName = system_.computerName ? system_.computerName() : std::string();
    // A missing clock gives time 0, which dates the mail 1601-01-01; the same value feeds the
    // message id.
    const uint64_t now = system_.fileTimeNow ? system_.fileTimeNow() : 0;
    mail.date = MailDateOfFileTime(now);
    mail.messageId = MailMessageId(now);
    mail.texts = settings_.texts;
    return mail;
}

bool TSendRun::NetworkRoute() {
    IProgressAlert* window = progress_.Get();
    // Only the first route switched on is tried; its route is recorded before its checks, and Run
    // sets it back to None on failure.
    if (settings_.mailAsSmtpServer) {
        result_.route = TSendRoute::SmtpServer;
        if (settings_.mailAddr.empty() || !Online() || !system_.sendSmtp) return false;
        TSmtpMail mail = SmtpMail();
        mail.port = SmtpServerModePort.load();
        return system_.sendSmtp(mail, window);
    }
    if (settings_.mailAsSmtpClient) {
        result_.route = TSendRoute::SmtpClient;
        if (settings_.mailAddr.empty() || settings_.smtpServer.empty() || !Online() ||
            !system_.sendSmtp)
            return false;
        TSmtpMail mail = SmtpMail();
        mail.server = settings_.smtpServer;
        mail.port = settings_.smtpPort;
        mail.account = settings_.smtpAccount;
        mail.password = settings_.smtpPassword;
        return system_.sendSmtp(mail, window);
    }
    if (settings_.uploadViaHttp) {
        result_.route = TSendRoute::Http;
        if (settings_.httpServer.empty() || !Online() || !system_.upload) return false;
        TUploadRequest upload;
        upload.server = settings_.httpServer;
        upload.port = settings_.httpPort;
        upload.account = settings_.httpAccount;
        upload.password = settings_.httpPassword;
        upload.sender = sender_;
        upload.fields = settings_.addFields;
        upload.fields.push_back({"MailFrom", sender_});
        upload.files = lists_.files;
        upload.sendAs = lists_.sendAs;
        upload.fieldNames = lists_.fieldNames;
        upload.texts.connMsg = settings_.texts.connMsg;
        upload.texts.fieldMsg = settings_.fieldMsg;
        upload.texts.sendAttMsg = settings_.texts.sendAttMsg;
        upload.texts.sendFinalMsg = settings_.texts.sendFinalMsg;
        // UploadViaHttp expects the areas cleared with only the preparation area left, so the
        // areas set up by OpenProgress are replaced here.
        if (window) {
            window->ClearAreas();
            window->AddArea(settings_.texts.prepAttMsg.c_str(), 1000);
        }
        return system_.upload(upload, window);
    }
    return false;
}

TMapiMail TSendRun::MapiMail() const {
    TMapiMail mail;
    for (const std::string& entry : MailRecipients(settings_.mailAddr))
        mail.recipients.push_back(MapiRecipient(entry));
    mail.subject = subject_;
    mail.note = body_;
    mail.files = lists_.files;
    mail.sendAs = lists_.sendAs;
    // The mail dialog is skipped only in a silent send that has recipients.
    mail.dialog = !(request_.silent && !mail.recipients.empty());
    mail.parent = request_.inThread ? nullptr : request_.parent;
    return mail;
}

TSendResult TSendRun::Run() {
    Texts();
    OpenProgress();
    GatherAttachments();
    result_.sent = NetworkRoute();
    if (!result_.sent) result_.route = TSendRoute::None;
    // The progress window is closed before any MAPI dialog or mail link.
    progress_.Reset();
    if (!result_.sent && settings_.mailViaMapi && system_.sendMapi) {
        const TMapiResult mapi = system_.sendMapi(MapiMail());
        // An abort ends the run at once: no mail link, no failure message, no deletion.
        if (mapi == TMapiResult::Aborted) {
            result_.aborted = true;
            return result_;
        }
        if (mapi == TMapiResult::Sent) {
            result_.sent = true;
            result_.route = TSendRoute::Mapi;
        }
    }
    // The mail link is tried only in a send that is not silent.
    if (!result_.sent && settings_.mailViaMailto && !request_.silent && system_.openMailLink &&
        system_.openMailLink(settings_.mailAddr, subject_, request_.report)) {
        result_.sent = true;
        result_.route = TSendRoute::MailLink;
    }
    if (!result_.sent && !request_.silent) {
        if (system_.showFailure)
            system_.showFailure(settings_.sendFailMsg,
                                request_.inThread ? nullptr : request_.parent);
        // failureShown is set even when no showFailure is provided.
        result_.failureShown = true;
    }
    if (result_.sent && !fileToDelete_.empty() && system_.deleteFile)
        system_.deleteFile(fileToDelete_);
    return result_;
}

} // namespace

TSendSettings ReadSendSettings(IBvSettings& s) {
    TSendSettings t;
    t.mailAsSmtpServer = s.MailAsSmtpServer();
    t.mailAsSmtpClient = s.MailAsSmtpClient();
    t.uploadViaHttp = s.UploadViaHttp();
    t.mailViaMapi = s.MailViaMapi();
    t.mailViaMailto = s.MailViaMailto();
    t.sendInBackgr = s.SendInBackgr();
    t.autoSendBox = s.AutoSendBox();
    t.mailAddr = s.MailAddr();
    t.mailFrom = s.MailFrom();
    t.smtpServer = s.SmtpServer();
    t.smtpPort = s.SmtpPort();
    t.smtpAccount = s.SmtpAccount();
    t.smtpPassword = s.SmtpPassword();
    t.httpServer = s.HttpServer();
    t.httpPort = s.HttpPort();
    t.httpAccount = s.HttpAccount();
    t.httpPassword = s.HttpPassword();
    t.attachBugRep = s.AttachBugRep();
    t.attachBugRepFile = s.AttachBugRepFile();
    t.delBugRepFile = s.DelBugRepFile();
    t.bugRepFile = s.BugRepFile();
    t.bugRepSendAs = s.BugRepSendAs();
    t.bugRepZip = s.BugRepZip();
    t.scrShotDepth = s.ScrShotDepth();
    t.scrShotSendAs = s.ScrShotSendAs();
    t.scrShotZip = s.ScrShotZip();
    // Items are read under the lock until Item returns false; extra is reused, and each push_back
    // copies it.
    if (TBvRef<IBvAttachments> list = TBvRef<IBvAttachments>::Adopt(s.AdditionalAttachments())) {
        list->Lock();
        TSendSettings::TExtra extra;
        for (int32_t i = 0; list->Item(i, extra.file, extra.sendAs, extra.zip, extra.field); ++i)
            t.addAttachs.push_back(extra);
        list->Unlock();
    }
    if (TBvRef<IBvFields> fields = TBvRef<IBvFields>::Adopt(s.AdditionalFields())) {
        fields->Lock();
        // Fields are taken by index, and each one's content is looked up by its name.
        for (int32_t i = 0; i < fields->ItemCount(); ++i) {
            const std::string name = fields->ItemName(i);
            t.addFields.push_back({name, fields->Content(name.c_str())});
        }
        fields->Unlock();
    }
    t.mailSubj = s.MailSubj();
    t.mailBody = s.MailBody();
    t.sendBoxTitle = s.SendBoxTitle();
    t.sendFailMsg = s.SendFailMsg();
    t.texts.prepAttMsg = s.PrepAttMsg();
    t.texts.mxLookMsg = s.MxLookMsg();
    t.texts.connMsg = s.ConnMsg();
    t.texts.authMsg = s.AuthMsg();
    t.texts.sendMailMsg = s.SendMailMsg();
    t.texts.sendAttMsg = s.SendAttMsg();
    t.texts.sendFinalMsg = s.SendFinalMsg();
    t.fieldMsg = s.FieldMsg();
    return t;
}

std::string ExceptionMessageOf(std::string_view report) {
    const size_t line = report.find(kMessageLine);
    if (line == std::string_view::npos) return {};
    // A report holding "\r\nexception message : Access violation\r\n" gives "Access violation":
    // the CR LF is skipped, the line cut at the next CR or LF, and the text after its first colon
    // trimmed. No colon gives empty text.
    std::string_view rest = report.substr(line + 2);
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return {};
    return TrimmedCopy(rest.substr(colon + 1));
}

std::string BugReportFilePath(const std::string& name, const std::string& executableFolder) {
    // A leading backslash or a colon at index 1 marks the name absolute, but only from 3
    // characters on: "C:\r.txt" stays as it is, "bug.txt" gets the executable folder in front.
    const bool absolute = name.size() >= 3 && (name[0] == '\\' || name[1] == ':');
    return absolute ? name : executableFolder + name;
}

int ScreenshotPngMode(int32_t depth) {
    struct TMode {
        int32_t depth;
        int mode;
    };
    static constexpr TMode kModes[] = {
        {4, 1}, {51200, 2}, {102400, 3}, {204800, 4}, {307200, 5},
    };
    // A depth not in the table gives mode 0.
    for (const TMode& entry : kModes)
        if (entry.depth == depth) return entry.mode;
    return 0;
}

TSendLists BuildSendLists(const std::vector<TSendAttachment>& attachments,
                          const std::string& tempFolder) {
    TSendLists lists;
    // packed marks entries already put into an archive, so each zip group is written once, at the
    // place of its first member.
    std::vector<bool> packed(attachments.size(), false);
    for (size_t i = 0; i < attachments.size(); ++i) {
        const TSendAttachment& entry = attachments[i];
        if (entry.zip.empty()) {
            lists.files.push_back(entry.file);
            lists.sendAs.push_back(entry.sendAs);
            lists.fieldNames.push_back(entry.field);
            continue;
        }
        if (packed[i]) continue;
        std::vector<std::string> files, names;
        for (size_t j = i; j < attachments.size(); ++j) {
            // Zip names compare without case, so "r.zip" and "R.ZIP" entries share one archive
            // named after the first.
            if (packed[j] || !SameTextFolded(attachments[j].zip, entry.zip)) continue;
            packed[j] = true;
            files.push_back(attachments[j].file);
            names.push_back(attachments[j].sendAs);
        }
        const std::string archive = tempFolder + entry.zip;
        // If the archive cannot be written, the whole group is left out of the lists.
        if (!WriteZip(archive, files, names)) continue;
        lists.files.push_back(archive);
        lists.sendAs.push_back(entry.zip);
        // The archive goes under the zip name, which is also its field name.
        lists.fieldNames.push_back(entry.zip);
    }
    return lists;
}

std::vector<std::pair<std::string, int64_t>> SendProgressAreas(const TSendSettings& settings,
                                                               bool attachments) {
    // Example: SMTP server mode with attachments gives seven areas: preparation, MX lookup,
    // connect, authentication (200), mail, attachments and final. MAPI or a mail link alone gives
    // only the preparation area.
    std::vector<std::pair<std::string, int64_t>> areas{{settings.texts.prepAttMsg, 100}};
    const bool smtp = settings.mailAsSmtpServer || settings.mailAsSmtpClient;
    if (!smtp && !settings.uploadViaHttp) return areas;
    if (settings.mailAsSmtpServer) areas.emplace_back(settings.texts.mxLookMsg, 100);
    areas.emplace_back(settings.texts.connMsg, 100);
    if (smtp) {
        areas.emplace_back(settings.texts.authMsg, 200);
        areas.emplace_back(settings.texts.sendMailMsg, 100);
    } else {
        areas.emplace_back(settings.fieldMsg, 100);
    }
    if (attachments) areas.emplace_back(settings.texts.sendAttMsg, 100);
    areas.emplace_back(settings.texts.sendFinalMsg, 100);
    return areas;
}

TSendResult RunSendOperation(const TSendRequest& request, const TSendSettings& settings,
                             const TSendSystem& system) {
    return TSendRun(request, settings, system).Run();
}

} // namespace qv
