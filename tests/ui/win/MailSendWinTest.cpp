// The send operation of an exception object on Win32: the object's Saved flag decides whether the
// report is appended to the bug-report copy, a delivery marks the object Sent (also from the
// background thread, which holds the object meanwhile), and the Win32 services append through
// the bug-report file writer under the object's settings.
#include "crashreport/ui/win/MailSendWin.h"

#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/ReportFile.h"
#include "crashreport/pipeline/ReportText.h"
#include "crashreport/pipeline/win/SettingsWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

const char kReport[] = "date/time         : 2026-12-13\r\n"
                       "exception class   : EAccessViolation\r\n"
                       "exception message : Access violation.\r\n"
                       "callstack crc     : $0012ABCD, $00A1B2C3, $DEADBEEF\r\n"
                       "\r\n"
                       "main thread:\r\n"
                       "  0040112A x\r\n";

TBvRef<TIBvException> NewException() {
    TExceptionCreateParams params;
    params.process = &Win32SettingsProcess();
    params.module = GetModuleHandleA(nullptr);
    TBvRef<TIBvException> exception = CreateException(params);
    if (!exception) return exception;
    // One route, attempted at once; nothing that would open a window.
    exception->WriteBoolean("MailAsSmtpClient", true);
    exception->WriteText("SmtpServer", "127.0.0.1");
    exception->WriteText("MailAddr", "dev@example.test");
    exception->WriteBoolean("MailViaMapi", false);
    exception->WriteBoolean("MailViaMailto", false);
    exception->WriteBoolean("AttachBugRep", true);
    exception->WriteBoolean("AttachBugRepFile", true); // the fakes copy nothing
    return exception;
}

fs::path Folder(const char* name) {
    const fs::path folder = fs::temp_directory_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A send system whose SMTP route delivers or not; appended reports are recorded.
struct TFakeRoute {
    bool delivers = true;
    std::vector<std::string> appended;
    std::function<void()> duringSend;

    TSendSystem System(const fs::path& folder) {
        TSendSystem system;
        system.tempFolder = folder.string() + "\\";
        system.executableFolder = system.tempFolder;
        system.appendReport = [this](const std::string&, const std::string& report) {
            appended.push_back(report);
            return true;
        };
        system.online = [](bool) { return true; };
        system.sendSmtp = [this](const TSmtpMail&, IProgressAlert*) {
            if (duringSend) duringSend();
            return delivers;
        };
        return system;
    }
};

TEST(MailSendWin, SavedDecidesTheAppendAndDeliveryMarksSent) {
    struct TCase {
        bool saved, delivers;
        size_t appended;
    };
    const TCase cases[] = {
        {false, true, 1},
        {true, true, 0}, // the file holds this report: the copy gets it no second time
        {false, false, 1},
        {true, false, 0},
    };
    const fs::path folder = Folder("qv-mailsendwin-flags");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        TBvRef<TIBvException> exception = NewException();
        ASSERT_TRUE(exception) << "case " << i;
        exception->SetSaved(c.saved);
        TFakeRoute route;
        route.delivers = c.delivers;
        const TSendSystem system = route.System(folder);
        TSendRequest request;
        request.report = kReport;
        request.silent = true;
        request.reportInFile = !c.saved; // the object's flag decides, not this one
        TSendResult result;
        const bool sent =
            SendExceptionBugReport(request, *exception, false, nullptr, &system, &result);
        EXPECT_EQ(sent, c.delivers) << "case " << i;
        EXPECT_EQ(result.route, c.delivers ? TSendRoute::SmtpClient : TSendRoute::None)
            << "case " << i;
        EXPECT_EQ(exception->Sent(), c.delivers) << "case " << i;
        EXPECT_EQ(exception->Saved(), c.saved) << "case " << i;
        EXPECT_EQ(route.appended.size(), c.appended) << "case " << i;
    }
    fs::remove_all(folder);
}

TEST(MailSendWin, BackgroundSendHoldsTheObjectAndMarksIt) {
    const fs::path folder = Folder("qv-mailsendwin-background");
    TBvRef<TIBvException> exception = NewException();
    ASSERT_TRUE(exception);
    TFakeRoute route;
    uint32_t referencesDuring = 0;
    IBvException* object = exception.Get();
    route.duringSend = [&] {
        object->AddRef();
        referencesDuring = object->Release();
    };
    const TSendSystem system = route.System(folder);
    TSendRequest request;
    request.report = kReport;
    request.silent = true;
    HANDLE thread = nullptr;
    ASSERT_TRUE(SendExceptionBugReport(request, *exception, true, &thread, &system));
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_TRUE(exception->Sent());
    // Ours and the thread's (at least); afterwards ours alone.
    EXPECT_GE(referencesDuring, 2u);
    object->AddRef();
    EXPECT_EQ(object->Release(), 1u);
    fs::remove_all(folder);
}

TEST(MailSendWin, CopyGetsTheReportThroughTheBugReportFileWriter) {
    // The object's duplicate rule decides: with NoDupExcepts the second save replaces the first
    // and carries on its count, without it both stay.
    struct TCase {
        bool noDuplicates;
        size_t reports;
        std::string count;
    };
    const TCase cases[] = {{true, 1, "2"}, {false, 2, ""}};
    const fs::path folder = Folder("qv-mailsendwin-writer");
    for (size_t i = 0; i < std::size(cases); ++i) {
        TBvRef<TIBvException> exception = NewException();
        ASSERT_TRUE(exception) << "case " << i;
        exception->WriteBoolean("NoDupExcepts", cases[i].noDuplicates);
        exception->WriteBoolean("AppendBugReps", true);
        const TSendSystem system = Win32SendSystem(*exception, exception.Get());
        const std::string copy = (folder / ("copy" + std::to_string(i) + ".txt")).string();
        ASSERT_TRUE(system.appendReport(copy, kReport)) << "case " << i;
        ASSERT_TRUE(system.appendReport(copy, kReport)) << "case " << i;
        const std::string content = ReadAll(copy);
        EXPECT_TRUE(content.ends_with(kReportSeparator)) << "case " << i;
        const std::vector<std::string> reports = SplitReportFile(content);
        ASSERT_EQ(reports.size(), cases[i].reports) << "case " << i;
        EXPECT_EQ(ExtractHeaderItem(reports.back(), "count"), cases[i].count) << "case " << i;
        EXPECT_FALSE(exception->Saved()) << "case " << i; // a copy is not the bug-report file
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace qv
