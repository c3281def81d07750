// The send operation on fake services: the order of the routes and when each is tried, the
// failure message, the attachments (report copy, screenshot, extras, zip groups) in real
// temporary files, the progress areas, and the small rules (exception message, report path,
// PNG mode, Date of a file time).
#include "crashreport/ui/MailSend.h"
#include "tests/ui/FakeProgressAlert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The exception line follows a CR LF and ends with two spaces before its own CR LF. The rules
// below expect the extracted message without those spaces, and they need the CR LF in front of the
// key.
const char kReport[] = "header\r\nexception message : Division by zero.  \r\nmore & more\r\n";

// Reads in binary mode so that CR LF pairs come back unchanged. A file that cannot be opened gives
// an empty string, because nothing is inserted into the string stream.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The output stream is a temporary, so it is flushed and closed at the end of the statement,
// before any following line reads or copies the file.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Services that record every call and answer as told.
struct TFakeSend {
    // Answers the fake services return. online starts true so that routes are tried unless a case
    // turns it off.
    bool online = true, smtp = false, upload = false, link = false;
    TMapiResult mapi = TMapiResult::Failed;
    // Names of the service calls in the order they happen. Tests compare the whole list, so an
    // extra or reordered call fails them.
    std::vector<std::string> calls;
    std::vector<TSmtpMail> mails;
    std::vector<TUploadRequest> uploads;
    std::vector<TMapiMail> mapiMails;
    std::vector<std::string> linkBodies, failures, deleted;
    // The one progress window that createProgress hands out on every call. progressCreated counts
    // those calls.
    test::TFakeProgressAlert progress;
    int progressCreated = 0;
    fs::path folder;

    // The folder name includes the object's address, so two fakes alive at once, as in
    // TextsSenderAndRouteParameters, get separate folders.
    TFakeSend() {
        folder = fs::temp_directory_path() /
                 ("qv-mailsend-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(folder);
    }
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    ~TFakeSend() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Every lambda captures this, so the returned system must not outlive the fake, and the fake
    // must not be moved after the call.
    TSendSystem System() {
        TSendSystem s;
        // Folders end with the system's own separator, as the real services give them.
        s.tempFolder = (folder / "tmp" / "").string();
        s.executableFolder = (folder / "exe" / "").string();
        // Both folders are created here so that copies into tmp and reports placed in exe can be
        // written.
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "exe");
        // Counts each creation and records the title on the shared window, then returns that same
        // window every time.
        s.createProgress = [this](const std::string& title) -> IProgressAlert* {
            ++progressCreated;
            progress.title = title;
            return &progress;
        };
        // overwrite_existing lets a later copy replace an earlier one. With the error_code
        // overload, a failed copy returns false instead of throwing.
        s.copyFile = [](const std::string& from, const std::string& to) {
            std::error_code error;
            return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        };
        s.fileExists = [](const std::string& path) { return fs::exists(path); };
        // The path is recorded before removal, so the test sees every attempted deletion even if
        // the removal itself fails.
        s.deleteFile = [this](const std::string& path) {
            deleted.push_back(path);
            return fs::remove(path);
        };
        // Append mode adds the report after the existing content of the copy, giving "old\r\n" +
        // report. A missing file is created, so a copy can also hold the report alone.
        s.appendReport = [](const std::string& path, const std::string& report) {
            std::ofstream(path, std::ios::binary | std::ios::app) << report;
            return true;
        };
        // Replaces every occurrence of each placeholder. After each replacement the search starts
        // again from the beginning of the text.
        s.expand = [](std::string& text, std::string_view message, std::string_view report) {
            for (auto [name, value] : {std::pair{std::string("%exceptMsg%"), message},
                                       std::pair{std::string("%bugReport%"), report}})
                for (size_t at; (at = text.find(name)) != std::string::npos;)
                    text.replace(at, name.size(), value);
        };
        // Records whether dialling was allowed. A non-silent send is expected to ask with dialling
        // ("online dial"), a silent one without it.
        s.online = [this](bool mayDial) {
            calls.push_back(mayDial ? "online dial" : "online");
            return online;
        };
        // Records server and port. In server mode the expected call is "smtp :25", with an empty
        // server name.
        s.sendSmtp = [this](const TSmtpMail& mail, IProgressAlert*) {
            calls.push_back("smtp " + mail.server + ":" + std::to_string(mail.port));
            mails.push_back(mail);
            return smtp;
        };
        s.upload = [this](const TUploadRequest& request, IProgressAlert*) {
            calls.push_back("upload");
            uploads.push_back(request);
            return upload;
        };
        s.sendMapi = [this](const TMapiMail& mail) {
            calls.push_back("mapi");
            mapiMails.push_back(mail);
            return mapi;
        };
        // Only the body is kept, because the tests check only that the body carries the whole
        // report.
        s.openMailLink = [this](const std::string&, const std::string&, const std::string& body) {
            calls.push_back("link");
            linkBodies.push_back(body);
            return link;
        };
        // Records the failure text in order with the other calls, so the tests can check that the
        // message comes last.
        s.showFailure = [this](const std::string& text, TWindowHandle) {
            calls.push_back("failure");
            failures.push_back(text);
        };
        // A fixed computer name and file time make the Date and Message-ID of a mail exact, so
        // they can be compared as strings.
        s.computerName = [] { return std::string("pc"); };
        s.fileTimeNow = [] { return uint64_t{134100576000000000}; }; // 2025-12-13 00:00:00 UTC
        return s;
    }
};

// Two recipients separated by a comma, the first with a display name. The MAPI test expects them
// split into two recipients. Subject and body both use the %exceptMsg% placeholder.
TSendSettings BaseSettings() {
    TSendSettings s;
    s.mailAddr = "Dev <dev@example.test>,ops@example.test";
    s.smtpServer = "relay.example.test";
    s.smtpPort = 587;
    s.smtpAccount = "acc";
    s.httpServer = "http://upload.example.test/bug";
    s.mailSubj = "Bug: %exceptMsg%";
    s.mailBody = "Body %exceptMsg%";
    s.sendFailMsg = "Sending failed.";
    s.sendBoxTitle = "Sending";
    return s;
}

TEST(MailSend, RoutesInOrderUntilOneSucceeds) {
    struct TCase {
        bool server, client, http, mapi, mailto, silent, online, smtp, upload, link;
        TMapiResult mapiResult;
        std::vector<std::string> calls;
        bool sent;
        TSendRoute route;
    };
    using R = TSendRoute;
    // Short aliases keep each row of the table on one or two lines.
    const TMapiResult F = TMapiResult::Failed, S = TMapiResult::Sent, A = TMapiResult::Aborted;
    // One case a row: switches, answers of the services, then the expected calls and result.
    // clang-format off
    const std::vector<TCase> cases = {
        // Server mode first, port 25, no server; only it is tried of the network routes.
        {true, true, true, false, false, false, true, true, true, false, F,
         {"online dial", "smtp :25"}, true, R::SmtpServer},
        {false, true, true, false, false, false, true, true, true, false, F,
         {"online dial", "smtp relay.example.test:587"}, true, R::SmtpClient},
        {false, false, true, false, false, false, true, false, true, false, F,
         {"online dial", "upload"}, true, R::Http},
        // A failed network route falls through to MAPI, then to the link, then the message.
        {false, true, false, true, true, false, true, false, false, true, F,
         {"online dial", "smtp relay.example.test:587", "mapi", "link"}, true, R::MailLink},
        {false, true, false, true, true, false, true, false, false, false, S,
         {"online dial", "smtp relay.example.test:587", "mapi"}, true, R::Mapi},
        {false, true, false, true, true, false, true, false, false, false, F,
         {"online dial", "smtp relay.example.test:587", "mapi", "link", "failure"}, false, R::None},
        // A MAPI abort ends the send: no link, no message.
        {false, false, false, true, true, false, true, false, false, true, A, {"mapi"}, false,
         R::None},
        // Offline: the route is not tried. Silent: no dialling, no link, no message.
        {false, true, false, false, false, false, false, true, false, false, F,
         {"online dial", "failure"}, false, R::None},
        {false, true, false, false, true, true, false, true, false, true, F, {"online"}, false,
         R::None},
        // Nothing switched on: the message only.
        {false, false, false, false, false, false, true, true, true, true, F, {"failure"}, false,
         R::None},
    };
    // clang-format on
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        // A fresh fake for each case keeps calls, mails and temporary files from leaking between
        // rows.
        TFakeSend fake;
        fake.online = c.online;
        fake.smtp = c.smtp;
        fake.upload = c.upload;
        fake.link = c.link;
        fake.mapi = c.mapiResult;
        TSendSettings settings = BaseSettings();
        settings.mailAsSmtpServer = c.server;
        settings.mailAsSmtpClient = c.client;
        settings.uploadViaHttp = c.http;
        settings.mailViaMapi = c.mapi;
        settings.mailViaMailto = c.mailto;
        TSendRequest request;
        request.report = kReport;
        request.silent = c.silent;
        const TSendResult result = RunSendOperation(request, settings, fake.System());
        EXPECT_EQ(fake.calls, c.calls) << "case " << i;
        EXPECT_EQ(result.sent, c.sent) << "case " << i;
        EXPECT_EQ(result.route, c.route) << "case " << i;
        // The expected abort flag is derived rather than tabled: it is true only when the MAPI
        // route is switched on and MAPI answers Aborted.
        EXPECT_EQ(result.aborted, c.mapiResult == A && c.mapi) << "case " << i;
    }
}

TEST(MailSend, TextsSenderAndRouteParameters) {
    TFakeSend fake;
    TSendSettings settings = BaseSettings();
    settings.mailAsSmtpClient = true;
    settings.smtpPassword = "pw";
    TSendRequest request;
    request.report = kReport;
    RunSendOperation(request, settings, fake.System());
    ASSERT_EQ(fake.mails.size(), 1u);
    const TSmtpMail& mail = fake.mails[0];
    // With no mailFrom set, the sender uses the first address of mailAddr without its display
    // name, under a fixed display name.
    EXPECT_EQ(mail.sender, "Brevanta <dev@example.test>");
    EXPECT_EQ(mail.subject, "Bug: Division by zero.");
    EXPECT_EQ(mail.body, "Body Division by zero.");
    EXPECT_EQ(mail.account, "acc");
    EXPECT_EQ(mail.password, "pw");
    EXPECT_EQ(mail.computerName, "pc");
    // Date and Message-ID both come from the fixed fileTimeNow, so any change in how they are
    // formatted shows up here.
    EXPECT_EQ(mail.date, "13 Dec 2025 00:00:00 UT");
    EXPECT_EQ(mail.messageId, "<01DC6BC36CA7C000@Brevanta>");

    // A second fake lives beside the first, which is why the constructor makes folder names
    // unique.
    TFakeSend http;
    settings = BaseSettings();
    settings.uploadViaHttp = true;
    settings.mailFrom = "Me <me@example.test>";
    settings.addFields = {{"Product", "Quorvane"}};
    RunSendOperation(request, settings, http.System());
    ASSERT_EQ(http.uploads.size(), 1u);
    EXPECT_EQ(http.uploads[0].server, "http://upload.example.test/bug");
    EXPECT_EQ(http.uploads[0].sender, "Me <me@example.test>");
    // Two fields: the configured field first, then MailFrom appended after it, carrying the
    // mailFrom value.
    ASSERT_EQ(http.uploads[0].fields.size(), 2u);
    EXPECT_EQ(http.uploads[0].fields[1].name, "MailFrom");
    EXPECT_EQ(http.uploads[0].fields[1].value, "Me <me@example.test>");
}

TEST(MailSend, MapiMailAndMailLinkContents) {
    for (bool silent : {false, true}) {
        TFakeSend fake;
        fake.mapi = TMapiResult::Sent;
        TSendSettings settings = BaseSettings();
        settings.mailViaMapi = true;
        TSendRequest request;
        request.report = kReport;
        request.silent = silent;
        RunSendOperation(request, settings, fake.System());
        ASSERT_EQ(fake.mapiMails.size(), 1u);
        const TMapiMail& mail = fake.mapiMails[0];
        ASSERT_EQ(mail.recipients.size(), 2u);
        EXPECT_EQ(mail.recipients[0].name, "Dev");
        // Each recipient address is prefixed with "SMTP:", and a display name is split off into
        // name.
        EXPECT_EQ(mail.recipients[0].address, "SMTP:dev@example.test");
        EXPECT_EQ(mail.recipients[1].address, "SMTP:ops@example.test");
        EXPECT_EQ(mail.note, "Body Division by zero.");
        // The MAPI dialog is requested exactly when the send is not silent.
        EXPECT_EQ(mail.dialog, !silent) << silent;
    }
    // Only the link: no progress window, the whole report as body.
    TFakeSend fake;
    fake.link = true;
    TSendSettings settings = BaseSettings();
    settings.mailViaMailto = true;
    TSendRequest request;
    request.report = kReport;
    EXPECT_TRUE(RunSendOperation(request, settings, fake.System()).sent);
    // With only the link route on, no progress window is created, and the link body is the raw
    // report rather than the expanded mailBody.
    EXPECT_EQ(fake.progressCreated, 0);
    EXPECT_EQ(fake.linkBodies, std::vector<std::string>{kReport});
}

TEST(MailSend, AttachmentsReportCopyScreenshotAndZipGroups) {
    TFakeSend fake;
    TSendSystem system = fake.System();
    // An existing report file with older content. Its temporary copy should keep that content and
    // append the new report after it.
    const fs::path reportFile = fake.folder / "exe" / "bugreport.txt";
    WriteFile(reportFile, "old report\r\n");
    const fs::path a = fake.folder / "a.log", b = fake.folder / "b.log", c = fake.folder / "c.bin";
    WriteFile(a, "aaa");
    WriteFile(b, "bbb");
    WriteFile(c, "ccc");
    TSendSettings settings = BaseSettings();
    settings.mailAsSmtpClient = true;
    settings.attachBugRep = settings.attachBugRepFile = settings.delBugRepFile = true;
    // A relative name resolves against executableFolder, and the test writes the file there to
    // match.
    settings.bugRepFile = "bugreport.txt"; // relative: the executable's folder
    settings.bugRepSendAs = "report.txt";
    settings.bugRepZip = "Pack.zip";
    settings.scrShotSendAs = "shot.png";
    // Each entry gives the source path, the name to send it as, a zip group, and a fourth value.
    // "pack.ZIP" matches the report's "Pack.zip" group without regard to case, while "other.zip"
    // forms a group of its own.
    settings.addAttachs = {{a.string(), "first.log", "", "F"},
                           {b.string(), "second.log", "pack.ZIP", "S"},
                           {c.string(), "third.bin", "other.zip", "T"}};
    // A small real pixel buffer, so that the screenshot is actually encoded and can be checked by
    // its signature.
    auto shot = std::make_shared<PixelBuffer>();
    ASSERT_TRUE(shot->Create(8, 4));
    TSendRequest request;
    request.report = kReport;
    request.screenshot = shot;
    fake.smtp = true;
    ASSERT_TRUE(RunSendOperation(request, settings, system).sent);
    const TSmtpMail& mail = fake.mails.at(0);
    // The report's group stands first (with the second extra packed into it), then the
    // screenshot, the plain extra and the other archive.
    const std::string tmp = system.tempFolder;
    // The report's group comes first and keeps the spelling "Pack.zip" from bugRepZip. Then come
    // the screenshot, the plain extra sent from its own path, and the other archive in the
    // temporary folder.
    EXPECT_EQ(mail.files, (std::vector<std::string>{tmp + "Pack.zip", tmp + "screenShot.png",
                                                    a.string(), tmp + "other.zip"}));
    EXPECT_EQ(mail.sendAs,
              (std::vector<std::string>{"Pack.zip", "shot.png", "first.log", "other.zip"}));
    EXPECT_EQ(ReadFile(tmp + "bugreport.txt"), std::string("old report\r\n") + kReport);
    // Bytes 1 to 3 of a PNG file are "PNG", and a zip archive starts with "PK". Only the format is
    // checked, not the content.
    EXPECT_EQ(ReadFile(tmp + "screenShot.png").substr(1, 3), "PNG");
    EXPECT_EQ(ReadFile(tmp + "Pack.zip").substr(0, 2), "PK");
    // Copied and sent: the bug-report file is deleted.
    EXPECT_FALSE(fs::exists(reportFile));
    // The recorded path is the resolved absolute path of the report file, not the relative
    // bugRepFile.
    EXPECT_EQ(fake.deleted, std::vector<std::string>{reportFile.string()});
}

TEST(MailSend, ReportCopyRules) {
    struct TCase {
        bool fileExists, attachFile, reportInFile, sent;
        // reportInFile means the file already contains this report, so nothing is appended. The
        // file is deleted only when it exists, is attached and the mail was sent.
        std::string copy; // the temporary copy's content, "-" for none
        bool fileDeleted;
    };
    const std::vector<TCase> cases = {
        {true, true, false, true, std::string("old\r\n") + kReport, true},
        {true, true, true, true, "old\r\n", true}, // the file holds this report already
        {true, true, false, false, std::string("old\r\n") + kReport, false}, // not sent: kept
        {true, false, false, true, kReport, false}, // the file is not attached
        {false, true, true, true, "-", false},      // nothing to copy, nothing written
        {false, true, false, true, kReport, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        TFakeSend fake;
        // The SMTP answer decides whether the send counts as sent, which controls whether the
        // report file is deleted.
        fake.smtp = c.sent;
        TSendSystem system = fake.System();
        const fs::path file = fake.folder / "exe" / "bugreport.txt";
        if (c.fileExists) WriteFile(file, "old\r\n");
        TSendSettings settings = BaseSettings();
        settings.mailAsSmtpClient = true;
        settings.attachBugRep = true;
        settings.attachBugRepFile = c.attachFile;
        settings.delBugRepFile = true;
        settings.bugRepFile = "bugreport.txt";
        settings.bugRepSendAs = "bugreport.txt";
        TSendRequest request;
        request.report = kReport;
        request.reportInFile = c.reportInFile;
        // Silent, so a failed send neither dials nor shows the failure message, and only the copy
        // and deletion rules remain under test.
        request.silent = true;
        RunSendOperation(request, settings, system);
        const std::string copy = system.tempFolder + "bugreport.txt";
        EXPECT_EQ(fs::exists(copy) ? ReadFile(copy) : "-", c.copy) << "case " << i;
        // Only an existing file can be deleted, so when there is no file the expected value is
        // false.
        EXPECT_EQ(c.fileExists && !fs::exists(file), c.fileDeleted) << "case " << i;
        // sendSmtp records the mail even when it answers false, so mails[0] exists in every case.
        // It carries one attachment exactly when a copy was made.
        const size_t files = fake.mails.at(0).files.size();
        EXPECT_EQ(files, c.copy == "-" ? 0u : 1u) << "case " << i;
    }
}

TEST(MailSend, ProgressWindowAreasAndVisibility) {
    struct TCase {
        bool server, client, http, mapi, attachments;
        // Pairs of area text and weight. In the first three cases Auth weighs 200 and every other
        // area 100.
        std::vector<std::pair<std::string, int64_t>> areas;
    };
    const std::vector<TCase> cases = {
        {true,
         false,
         false,
         false,
         true,
         {{"Prep", 100},
          {"Mx", 100},
          {"Conn", 100},
          {"Auth", 200},
          {"Mail", 100},
          {"Att", 100},
          {"Final", 100}}},
        {false,
         true,
         true,
         false,
         false,
         {{"Prep", 100}, {"Conn", 100}, {"Auth", 200}, {"Mail", 100}, {"Final", 100}}},
        {false,
         false,
         true,
         false,
         true,
         {{"Prep", 100}, {"Conn", 100}, {"Field", 100}, {"Att", 100}, {"Final", 100}}},
        {false, false, false, true, true, {{"Prep", 100}}},
    };
    // The settings are shared by all cases. Only the switches change, so texts and fieldMsg stay
    // fixed.
    TSendSettings settings;
    settings.texts = {"Prep", "Mx", "Conn", "Auth", "Mail", "Att", "Final"};
    settings.fieldMsg = "Field";
    for (size_t i = 0; i < cases.size(); ++i) {
        settings.mailAsSmtpServer = cases[i].server;
        settings.mailAsSmtpClient = cases[i].client;
        settings.uploadViaHttp = cases[i].http;
        settings.mailViaMapi = cases[i].mapi;
        // SMTP routes add Conn, Auth and Mail, and server mode adds Mx as well. HTTP alone adds
        // Field instead of Auth and Mail. Att appears only with attachments, and MAPI alone leaves
        // just Prep.
        EXPECT_EQ(SendProgressAreas(settings, cases[i].attachments), cases[i].areas)
            << "case " << i;
    }
    // Shown unless silent without AutoSendBox; titled SendBoxTitle.
    for (int i = 0; i < 3; ++i) {
        TFakeSend fake;
        test::TFakeProgressAlert window;
        TSendSystem system = fake.System();
        // The lambda captures window by reference. That is safe here because the window outlives
        // RunSendOperation in each iteration.
        system.createProgress = [&](const std::string&) -> IProgressAlert* { return &window; };
        TSendSettings s = BaseSettings();
        s.mailViaMapi = true;
        s.autoSendBox = i == 2;
        TSendRequest request;
        request.silent = i >= 1;
        RunSendOperation(request, s, system);
        // Case 0 is not silent and shows the window. Case 1 is silent and shows nothing. Case 2 is
        // silent, but autoSendBox still shows the window.
        EXPECT_EQ(window.shows, i == 1 ? 0 : 1) << "case " << i;
    }
}

TEST(MailSend, SmallRules) {
    EXPECT_EQ(ExceptionMessageOf(kReport), "Division by zero.");
    // The key must follow a CR LF, so a report that starts with it gives an empty message. A line
    // without the colon also gives an empty message.
    EXPECT_EQ(ExceptionMessageOf("exception message : at the start, no CR LF"), "");
    EXPECT_EQ(ExceptionMessageOf("x\r\nexception message without colon\r\n"), "");
    // Drive and UNC paths are kept as they are. Everything else is prefixed with the folder, even
    // a leading backslash, which gives "X\\\\a". An empty name gives the folder alone.
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"C:\\r.txt", "C:\\r.txt"},
        {"\\\\srv\\r.txt", "\\\\srv\\r.txt"},
        {"r.txt", "X\\r.txt"},
        {"\\a", "X\\\\a"},
        {"ab", "X\\ab"},
        {"", "X\\"}};
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(BugReportFilePath(paths[i].first, "X\\"), paths[i].second) << "case " << i;
    // Pairs of input and expected mode. 8, zero and a negative input all give mode 0.
    const std::vector<std::pair<int32_t, int>> modes = {
        {4, 1}, {51200, 2}, {102400, 3}, {204800, 4}, {307200, 5}, {8, 0}, {0, 0}, {-1, 0}};
    for (size_t i = 0; i < modes.size(); ++i)
        EXPECT_EQ(ScreenshotPngMode(modes[i].first), modes[i].second) << "case " << i;
    // File times count 100-nanosecond ticks, so zero is the start of the epoch. The last case adds
    // 863990000000 ticks, which is 86399 seconds, one second short of a day, to the fixed time,
    // giving 23:59:59. Another row checks a leap day.
    const std::vector<std::pair<uint64_t, std::string>> dates = {
        {0, "1 Jan 1601 00:00:00 UT"},
        {116444736000000000, "1 Jan 1970 00:00:00 UT"},
        {125962560000000000, "29 Feb 2000 00:00:00 UT"},
        {134100576000000000 + 863990000000, "13 Dec 2025 23:59:59 UT"}};
    for (size_t i = 0; i < dates.size(); ++i)
        EXPECT_EQ(MailDateOfFileTime(dates[i].first), dates[i].second) << "case " << i;
}

} // namespace
} // namespace qv
