// The slot order of the settings, fields and attachments interfaces, which modules built
// separately rely on. The lists below are written out in the documented order; each member's
// slot is read from its pointer-to-member (Itanium C++ ABI, which GCC uses on Linux and with
// mingw-w64: a virtual member's pointer holds 1 + its byte offset in the vtable).
#include "crashreport/pipeline/SettingsInterfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// Checks that the members of the settings, fields and attachments interfaces sit in the vtable
// slots the listed order expects. Each list entry pairs a member's name with the slot read from
// its pointer-to-member. ExpectConsecutive then requires the entries to fill slots 3, 4, 5 and so
// on without gaps. The settings list is built with macros that expand a property into its getter,
// its setter, or both. A single misplaced member therefore fails its own entry and every entry
// after it.
struct TSlot {
    const char* name;
    size_t slot;
};

// Copies only the first word of the member pointer, which is the field that holds 1 + the vtable
// byte offset. On a 64-bit build, slot 3 is offset 24, so raw is 25: 25 % 8 is 1, and (25 - 1) / 8
// gives 3 back. A non-virtual member holds a function address, which fails the remainder check.
template <class TMember> size_t SlotOf(TMember member) {
    uintptr_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    EXPECT_EQ(raw % sizeof(void*), 1u) << "not a virtual member";
    return (raw - 1) / sizeof(void*);
}

// Entry i must sit at slot i + 3, after the three slots below it, where IBvUnknown::QueryInterface
// (0) and Release (2) are checked to lie. A missing, extra or swapped member shifts every later
// entry, so the failure names the first wrong member and its index.
void ExpectConsecutive(const std::vector<TSlot>& slots) {
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].slot, i + 3) << slots[i].name << " (entry " << i << ")";
}

// Builds one entry from the stringized member name and its slot.
#define S(Interface, Member)                                                                       \
    TSlot {                                                                                        \
#Member, SlotOf(&Interface::Member)                                                        \
    }
// Getter then setter in two consecutive slots. Used where a property's pair sits together in the
// table.
#define P(Name) S(IBvSettings, Name), S(IBvSettings, Set##Name)
// Getter alone. Used where a group's getters all come before its setters, as with the button
// visibilities and texts.
#define G(Name) S(IBvSettings, Name)
// Setter alone, for the second half of such a group.
#define W(Name) S(IBvSettings, Set##Name)

TEST(SettingsSlots, IBvSettings) {
    const std::vector<TSlot> slots = {
        G(Module),
        P(AutoSave),
        P(AutoSaveIfNotSent),
        P(AutoSend),
        P(AutoSendBox),
        P(AutoClip),
        P(PauseThreads),
        P(PlWaitBox),
        P(AutoContinue),
        P(AutoRestart),
        P(AutoClose),
        P(AutoDelay),
        G(SendBtnVis),
        G(SaveBtnVis),
        G(PrintBtnVis),
        G(ShowBtnVis),
        G(ContinueBtnVis),
        G(RestartBtnVis),
        G(CloseBtnVis),
        W(SendBtnVis),
        W(SaveBtnVis),
        W(PrintBtnVis),
        W(ShowBtnVis),
        W(ContinueBtnVis),
        W(RestartBtnVis),
        W(CloseBtnVis),
        P(FocusedBtn),
        P(SendAssis),
        P(SaveAssis),
        P(PrintAssis),
        P(AutoShowBugRep),
        P(UglyBtns),
        P(MailAddr),
        P(SendInBackgr),
        P(MailAsSmtpServer),
        P(MailAsSmtpClient),
        P(UploadViaHttp),
        P(MailViaMapi),
        P(MailViaMailto),
        P(SmtpServer),
        P(SmtpPort),
        P(SmtpAccount),
        P(SmtpPassword),
        P(HttpServer),
        P(HttpPort),
        P(HttpAccount),
        P(HttpPassword),
        P(MailFrom),
        G(AdditionalFields),
        P(AttachBugRep),
        P(AttachBugRepFile),
        P(DelBugRepFile),
        P(BugRepSendAs),
        P(BugRepZip),
        P(ScrShotDepth),
        P(ScrShotAppOnly),
        P(ScrShotSendAs),
        P(ScrShotZip),
        G(AdditionalAttachments),
        P(BugRepFile),
        P(AppendBugReps),
        P(BugRepFileSize),
        P(NoDupExcepts),
        P(NoDupFreezes),
        P(DupExceptDef),
        P(DupFreezeDef),
        P(ListThreads),
        P(CpuRegs),
        P(StackDump),
        P(ShowDisAsm),
        P(HideUglyItems),
        P(ShowRelAddrs),
        P(ShowRelLines),
        P(FormatDisAsm),
        P(LimitDisAsm),
        P(PluginEnabled),
        G(VersionText),
        G(Assistant),
        P(TitleBar),
        P(ExceptMsg),
        P(FrozenMsg),
        P(BitFaultMsg),
        G(SendBtnTxt),
        G(SaveBtnTxt),
        G(PrintBtnTxt),
        G(ShowBtnTxt),
        G(ContinueBtnTxt),
        G(RestartBtnTxt),
        G(CloseBtnTxt),
        W(SendBtnTxt),
        W(SaveBtnTxt),
        W(PrintBtnTxt),
        W(ShowBtnTxt),
        W(ContinueBtnTxt),
        W(RestartBtnTxt),
        W(CloseBtnTxt),
        G(OkBtnTxt),
        G(DetailsBtnTxt),
        W(OkBtnTxt),
        W(DetailsBtnTxt),
        G(PlWaitTitle),
        G(PlWaitText),
        W(PlWaitTitle),
        W(PlWaitText),
        P(MailSubj),
        P(MailBody),
        P(SendBoxTitle),
        P(PrepAttMsg),
        P(MxLookMsg),
        P(ConnMsg),
        P(AuthMsg),
        P(SendMailMsg),
        P(FieldMsg),
        P(SendAttMsg),
        P(SendFinalMsg),
        P(SendFailMsg),
        G(Valid),
        G(Enabled),
        G(MinDebugInfo),
        G(NoSettings),
        G(CheckFileCrc),
        G(CheckFreeze),
        G(FreezeTimeout),
        G(F1Classes),
        G(F2Classes),
        W(F1Classes),
        W(F2Classes),
        G(F1NoBugRep),
        G(F2NoBugRep),
        G(GnNoBugRep),
        W(F1NoBugRep),
        W(F2NoBugRep),
        W(GnNoBugRep),
        G(F1NoScrShot),
        G(F2NoScrShot),
        G(GnNoScrShot),
        W(F1NoScrShot),
        W(F2NoScrShot),
        W(GnNoScrShot),
        G(F1NoSuspend),
        G(F2NoSuspend),
        G(GnNoSuspend),
        W(F1NoSuspend),
        W(F2NoSuspend),
        W(GnNoSuspend),
        G(F1NoHandlers),
        G(F2NoHandlers),
        G(GnNoHandlers),
        W(F1NoHandlers),
        W(F2NoHandlers),
        W(GnNoHandlers),
        G(F1ShowCfg),
        G(F2ShowCfg),
        G(GnShowCfg),
        W(F1ShowCfg),
        W(F2ShowCfg),
        W(GnShowCfg),
        G(F1Assis),
        G(F2Assis),
        G(GnAssis),
        W(F1Assis),
        W(F2Assis),
        W(GnAssis),
    };
    // 238 entries put the last one, GnAssis, at slot 240. This count catches a member dropped from
    // the end of the list, which the consecutive check alone would not notice.
    EXPECT_EQ(slots.size(), 238u);
    ExpectConsecutive(slots);
    // The module-settings identity shares the table.
    EXPECT_EQ(sizeof(IBvModuleSettings), sizeof(void*));
    // GnAssis is the last settings entry (slot 240), so both interfaces must place it in the same
    // slot.
    EXPECT_EQ(SlotOf(&IBvModuleSettings::GnAssis), SlotOf(&IBvSettings::GnAssis));
}

// Each of the three smaller interfaces also starts its own members at slot 3.
TEST(SettingsSlots, ByNameFieldsAndAttachments) {
    ExpectConsecutive({S(IBvSettingsByName, ReadBoolean), S(IBvSettingsByName, ReadInteger),
                       S(IBvSettingsByName, ReadText), S(IBvSettingsByName, ReadUnsigned),
                       S(IBvSettingsByName, FillFormCache), S(IBvSettingsByName, RestoreFormCache),
                       S(IBvSettingsByName, Reserved)});
    ExpectConsecutive({S(IBvFields, ItemCount), S(IBvFields, ItemName), S(IBvFields, RenameItem),
                       S(IBvFields, IndexOf), S(IBvFields, Content), S(IBvFields, SetContent),
                       S(IBvFields, Add), S(IBvFields, Insert), S(IBvFields, DeleteAt),
                       S(IBvFields, Delete), S(IBvFields, Clone), S(IBvFields, Lock),
                       S(IBvFields, Unlock)});
    ExpectConsecutive({S(IBvAttachments, Item), S(IBvAttachments, Add), S(IBvAttachments, Delete),
                       S(IBvAttachments, Clear), S(IBvAttachments, Clone), S(IBvAttachments, Lock),
                       S(IBvAttachments, Unlock)});
    // These two pin down the slots below 3 that ExpectConsecutive skips.
    EXPECT_EQ(SlotOf(&IBvUnknown::QueryInterface), 0u);
    EXPECT_EQ(SlotOf(&IBvUnknown::Release), 2u);
}

} // namespace
} // namespace qv
