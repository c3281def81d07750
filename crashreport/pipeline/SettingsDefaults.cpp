#include "crashreport/pipeline/SettingsDefaults.h"

#include "crashreport/pipeline/SettingsRecords.h"

#include <cstring>

namespace qv {

namespace {

// The flag goes into boolValue as 0 or 1; intValue stays 0.
constexpr TDefaultSetting B(const char* name, bool value) {
    return {name, kKindBoolean, static_cast<uint8_t>(value), 0, nullptr};
}
constexpr TDefaultSetting I(const char* name, int32_t value) {
    return {name, kKindInteger, 0, value, nullptr};
}
// An integer setting that the table keeps as kind boolean.
constexpr TDefaultSetting BI(const char* name, int32_t value) {
    // boolValue stays 0 and the number lives in intValue, so a reader that takes intValue gets the
    // right value regardless of the kind.
    return {name, kKindBoolean, 0, value, nullptr};
}
// Without a value the text is null, which the record type treats as the empty text.
constexpr TDefaultSetting T(const char* name, const char* value = nullptr) {
    return {name, kKindText, 0, 0, value};
}

constexpr TDefaultSetting kDefaults[] = {
    // General and checks
    B("Enabled", false),
    B("NoSettings", true),
    B("CheckFileCrc", true),
    B("CheckFreeze", false),
    I("FreezeTimeout", 60),
    I("VersionVar", 0),
    // Automatic actions
    B("AutoSave", true),
    B("AutoSaveIfNotSent", true),
    B("AutoSend", false),
    B("AutoSendBox", false),
    B("AutoClip", true),
    B("PauseThreads", false),
    B("PlWaitBox", true),
    B("AutoContinue", false),
    I("AutoRestart", 0),
    I("AutoClose", 0),
    I("AutoDelay", 60),
    B("AutoShowBugRep", false),
    // Dialog buttons and assistants
    B("SendBtnVis", true),
    B("SaveBtnVis", false),
    B("PrintBtnVis", false),
    B("ShowBtnVis", true),
    B("ContinueBtnVis", true),
    B("RestartBtnVis", true),
    B("CloseBtnVis", true),
    BI("FocusedBtn", 0),
    B("UglyBtns", false),
    T("SendAssis"),
    T("SaveAssis"),
    T("PrintAssis"),
    // Delivery
    T("MailAddr"),
    T("MailFrom"),
    B("SendInBackgr", true),
    B("MailAsSmtpServer", false),
    B("MailAsSmtpClient", false),
    B("UploadViaHttp", false),
    B("MailViaMapi", true),
    B("MailViaMailto", true),
    T("SmtpServer"),
    I("SmtpPort", 25),
    T("SmtpAccount"),
    T("SmtpPassword"),
    T("HttpServer"),
    I("HttpPort", 80),
    T("HttpAccount"),
    T("HttpPassword"),
    T("MailSubj", "bug report"),
    T("MailBody", "please find the bug report attached"),
    // Attachments
    B("AttachBugRep", true),
    B("AttachBugRepFile", true),
    B("DelBugRepFile", true),
    T("BugRepSendAs", "bugreport.txt"),
    T("BugRepZip"),
    I("ScrShotDepth", 0),
    B("ScrShotAppOnly", true),
    T("ScrShotSendAs", "screenshot.png"),
    T("ScrShotZip"),
    T("AddAttachs"),
    T("AddFields"),
    // Bug report file and duplicates
    T("BugRepFile", "bugreport.txt"),
    B("AppendBugReps", true),
    I("BugRepFileSize", 100000),
    B("NoDupExcepts", true),
    B("NoDupFreezes", true),
    BI("DupExceptDef", 1),
    BI("DupFreezeDef", 2),
    // Report content
    B("ListThreads", true),
    B("CpuRegs", true),
    B("StackDump", true),
    B("ShowDisAsm", true),
    B("HideUglyItems", false),
    B("ShowRelAddrs", true),
    B("ShowRelLines", true),
    B("FormatDisAsm", false),
    I("LimitDisAsm", 5),
    T("Plugins", "modules|processes|hardware"),
    // Exception filters
    T("F1Classes"),
    B("F1NoBugRep", false),
    B("F1NoScrShot", false),
    B("F1NoHandlers", false),
    B("F1NoSuspend", false),
    BI("F1ShowCfg", 0),
    T("F1Assis"),
    T("F2Classes"),
    B("F2NoBugRep", false),
    B("F2NoScrShot", false),
    B("F2NoHandlers", false),
    B("F2NoSuspend", false),
    BI("F2ShowCfg", 0),
    T("F2Assis"),
    B("GnNoBugRep", false),
    B("GnNoScrShot", false),
    B("GnNoHandlers", false),
    B("GnNoSuspend", false),
    BI("GnShowCfg", 0),
    T("GnAssis"),
    // Texts
    T("TitleBar", "%appname%"),
    T("ExceptMsg", "An error occurred in the application."),
    T("FrozenMsg", "The application seems to be frozen."),
    T("BitFaultMsg", "The file \"%modname%\" seems to be corrupt!"),
    T("SendBtnTxt", "send bug report"),
    T("SaveBtnTxt", "save bug report"),
    T("PrintBtnTxt", "print bug report"),
    T("ShowBtnTxt", "show bug report"),
    T("ContinueBtnTxt", "continue application"),
    T("RestartBtnTxt", "restart application"),
    T("CloseBtnTxt", "close application"),
    T("OkBtnTxt", "&OK"),
    T("DetailsBtnTxt", "&Details"),
    T("PlWaitTitle", "Information"),
    T("PlWaitText", "Please wait a moment..."),
    T("SendBoxTitle", "Sending bug report..."),
    T("PrepAttMsg", "Prepare attachments..."),
    T("MxLookMsg", "Searching for mail server..."),
    T("ConnMsg", "Connecting to server..."),
    T("AuthMsg", "Authentication..."),
    T("SendMailMsg", "Sending mail..."),
    T("FieldMsg", "Setting fields..."),
    T("SendAttMsg", "Sending attachments..."),
    T("SendFinalMsg", "Finalizing..."),
    T("SendFailMsg", "Sorry, sending the bug report didn't work."),
};

// Fails the build when the table size changes without this count changing too.
static_assert(sizeof(kDefaults) / sizeof(kDefaults[0]) == 121);

} // namespace

const TDefaultSetting* DefaultSettings(size_t& count) {
    // The count goes out through the reference; the pointer refers to static storage and stays
    // valid for the life of the program.
    count = sizeof(kDefaults) / sizeof(kDefaults[0]);
    return kDefaults;
}

// Linear, case-sensitive comparison over all 121 entries; the first entry with an equal name wins.
const TDefaultSetting* FindDefaultSetting(const char* name) {
    for (const TDefaultSetting& setting : kDefaults)
        if (std::strcmp(setting.name, name) == 0) return &setting;
    return nullptr;
}

} // namespace qv
