// The typed accessors of IBvSettings and IBvModuleSettings in their slot order, as X-macro
// lists: X(form, type, Name) with form PAIR (getter, then setter), GET or SET and type B
// (boolean), I (integer) or T (text). Each accessor calls the by-name read or write with its
// own name. The slots that are not plain accessors are declared between the groups in
// SettingsInterfaces.h.
#pragma once

// One line per run of slots reads better than the formatter's staircase.
// clang-format off

// 2. automatic actions
#define QV_SETTINGS_GROUP_AUTO(X)                                                                  \
    X(PAIR, B, AutoSave) X(PAIR, B, AutoSaveIfNotSent) X(PAIR, B, AutoSend) X(PAIR, B, AutoSendBox) \
    X(PAIR, B, AutoClip) X(PAIR, B, PauseThreads) X(PAIR, B, PlWaitBox) X(PAIR, B, AutoContinue)    \
    X(PAIR, I, AutoRestart) X(PAIR, I, AutoClose) X(PAIR, I, AutoDelay)

// 3. button visibility: the getters, then the setters
#define QV_SETTINGS_GROUP_BUTTONS(X)                                                               \
    X(GET, B, SendBtnVis) X(GET, B, SaveBtnVis) X(GET, B, PrintBtnVis) X(GET, B, ShowBtnVis)        \
    X(GET, B, ContinueBtnVis) X(GET, B, RestartBtnVis) X(GET, B, CloseBtnVis)                      \
    X(SET, B, SendBtnVis) X(SET, B, SaveBtnVis) X(SET, B, PrintBtnVis) X(SET, B, ShowBtnVis)        \
    X(SET, B, ContinueBtnVis) X(SET, B, RestartBtnVis) X(SET, B, CloseBtnVis)

// 4. dialog and delivery
#define QV_SETTINGS_GROUP_DELIVERY(X)                                                              \
    X(PAIR, I, FocusedBtn) X(PAIR, T, SendAssis) X(PAIR, T, SaveAssis) X(PAIR, T, PrintAssis)       \
    X(PAIR, B, AutoShowBugRep) X(PAIR, B, UglyBtns) X(PAIR, T, MailAddr) X(PAIR, B, SendInBackgr)   \
    X(PAIR, B, MailAsSmtpServer) X(PAIR, B, MailAsSmtpClient) X(PAIR, B, UploadViaHttp)            \
    X(PAIR, B, MailViaMapi) X(PAIR, B, MailViaMailto) X(PAIR, T, SmtpServer) X(PAIR, I, SmtpPort)   \
    X(PAIR, T, SmtpAccount) X(PAIR, T, SmtpPassword) X(PAIR, T, HttpServer) X(PAIR, I, HttpPort)    \
    X(PAIR, T, HttpAccount) X(PAIR, T, HttpPassword) X(PAIR, T, MailFrom)

// 6. attachments
#define QV_SETTINGS_GROUP_ATTACHMENTS(X)                                                           \
    X(PAIR, B, AttachBugRep) X(PAIR, B, AttachBugRepFile) X(PAIR, B, DelBugRepFile)                 \
    X(PAIR, T, BugRepSendAs) X(PAIR, T, BugRepZip) X(PAIR, I, ScrShotDepth)                        \
    X(PAIR, B, ScrShotAppOnly) X(PAIR, T, ScrShotSendAs) X(PAIR, T, ScrShotZip)

// 8. bug report file, duplicates and report content
#define QV_SETTINGS_GROUP_REPORT(X)                                                                \
    X(PAIR, T, BugRepFile) X(PAIR, B, AppendBugReps) X(PAIR, I, BugRepFileSize)                    \
    X(PAIR, B, NoDupExcepts) X(PAIR, B, NoDupFreezes) X(PAIR, I, DupExceptDef)                     \
    X(PAIR, I, DupFreezeDef) X(PAIR, B, ListThreads) X(PAIR, B, CpuRegs) X(PAIR, B, StackDump)      \
    X(PAIR, B, ShowDisAsm) X(PAIR, B, HideUglyItems) X(PAIR, B, ShowRelAddrs)                      \
    X(PAIR, B, ShowRelLines) X(PAIR, B, FormatDisAsm) X(PAIR, I, LimitDisAsm)

// 12. dialog messages
#define QV_SETTINGS_GROUP_MESSAGES(X)                                                              \
    X(PAIR, T, TitleBar) X(PAIR, T, ExceptMsg) X(PAIR, T, FrozenMsg) X(PAIR, T, BitFaultMsg)

// 13. button and please-wait texts: getters, then setters, in three runs
#define QV_SETTINGS_GROUP_BUTTON_TEXTS(X)                                                          \
    X(GET, T, SendBtnTxt) X(GET, T, SaveBtnTxt) X(GET, T, PrintBtnTxt) X(GET, T, ShowBtnTxt)        \
    X(GET, T, ContinueBtnTxt) X(GET, T, RestartBtnTxt) X(GET, T, CloseBtnTxt)                      \
    X(SET, T, SendBtnTxt) X(SET, T, SaveBtnTxt) X(SET, T, PrintBtnTxt) X(SET, T, ShowBtnTxt)        \
    X(SET, T, ContinueBtnTxt) X(SET, T, RestartBtnTxt) X(SET, T, CloseBtnTxt)                      \
    X(GET, T, OkBtnTxt) X(GET, T, DetailsBtnTxt) X(SET, T, OkBtnTxt) X(SET, T, DetailsBtnTxt)       \
    X(GET, T, PlWaitTitle) X(GET, T, PlWaitText) X(SET, T, PlWaitTitle) X(SET, T, PlWaitText)

// 14. mail texts and progress messages
#define QV_SETTINGS_GROUP_MAIL_TEXTS(X)                                                            \
    X(PAIR, T, MailSubj) X(PAIR, T, MailBody) X(PAIR, T, SendBoxTitle) X(PAIR, T, PrepAttMsg)       \
    X(PAIR, T, MxLookMsg) X(PAIR, T, ConnMsg) X(PAIR, T, AuthMsg) X(PAIR, T, SendMailMsg)           \
    X(PAIR, T, FieldMsg) X(PAIR, T, SendAttMsg) X(PAIR, T, SendFinalMsg) X(PAIR, T, SendFailMsg)

// 15. read-only switches (after the validity getter; MinDebugInfo between Enabled and these)
#define QV_SETTINGS_GROUP_ENABLED(X) X(GET, B, Enabled)
#define QV_SETTINGS_GROUP_CHECKS(X)                                                                \
    X(GET, B, NoSettings) X(GET, B, CheckFileCrc) X(GET, B, CheckFreeze) X(GET, I, FreezeTimeout)

// 16. filter class lists
#define QV_SETTINGS_GROUP_CLASSES(X)                                                               \
    X(GET, T, F1Classes) X(GET, T, F2Classes) X(SET, T, F1Classes) X(SET, T, F2Classes)

// 17. filter properties: per property the F1, F2 and Gn getters, then their setters
#define QV_SETTINGS_FILTER(X, type, Property)                                                      \
    X(GET, type, F1##Property) X(GET, type, F2##Property) X(GET, type, Gn##Property)                \
    X(SET, type, F1##Property) X(SET, type, F2##Property) X(SET, type, Gn##Property)
#define QV_SETTINGS_GROUP_FILTERS(X)                                                               \
    QV_SETTINGS_FILTER(X, B, NoBugRep) QV_SETTINGS_FILTER(X, B, NoScrShot)                         \
    QV_SETTINGS_FILTER(X, B, NoSuspend) QV_SETTINGS_FILTER(X, B, NoHandlers)                       \
    QV_SETTINGS_FILTER(X, I, ShowCfg) QV_SETTINGS_FILTER(X, T, Assis)
// clang-format on
