// The slot order of the exception interfaces, which modules built separately rely on: the
// members are listed in the documented order and each one's slot is read from its
// pointer-to-member (Itanium C++ ABI: a virtual member's pointer holds 1 + its byte offset in the
// vtable). IBvException's own slots follow the last slot of IBvSettings.
#include "crashreport/pipeline/ExceptionObject.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

struct TSlot {
    const char* name;
    size_t slot;
};

// Copies the pointer-to-member's first word. For a virtual member that word is 1 plus the vtable
// byte offset, so it leaves remainder 1 modulo the pointer size. With 8-byte pointers, offset 24
// gives raw 25 and slot (25 - 1) / 8 = 3.
template <class TMember> size_t SlotOf(TMember member) {
    uintptr_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    EXPECT_EQ(raw % sizeof(void*), 1u) << "not a virtual member";
    return (raw - 1) / sizeof(void*);
}

// Entry i must sit exactly at slot first + i, so a missing, extra or swapped member shows up as a
// shift from that entry on.
void ExpectConsecutive(const std::vector<TSlot>& slots, size_t first) {
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].slot, first + i) << slots[i].name << " (entry " << i << ")";
}

// Stringizes the member for failure messages; usable only where the name is not overloaded.
#define S(Member) TSlot{#Member, SlotOf(&IBvException::Member)}
// For overloaded members: the static_cast to a member-function type picks one overload, since the
// plain name alone is ambiguous.
#define O(Member, Type) TSlot{#Member, SlotOf(static_cast<Type>(&IBvException::Member))}

TEST(ExceptionSlots, IBvExceptionFollowsTheSettingsSlots) {
    using AddProc = void (QV_STDCALL IBvException::*)(TReportListenerProc, bool);
    using AddMethod = void (QV_STDCALL IBvException::*)(TReportListenerMethod, void*, bool);
    using RemoveProc = void (QV_STDCALL IBvException::*)(TReportListenerProc);
    using RemoveMethod = void (QV_STDCALL IBvException::*)(TReportListenerMethod, void*);
    // Listed in declaration order; overloads take consecutive slots in the order given here.
    const std::vector<TSlot> slots = {
        S(Phase),
        S(Continuable),
        S(SetContinuable),
        S(Kind),
        S(ExceptionObject),
        S(ExceptionClass),
        S(ExceptionMessage),
        S(ExceptionAddress),
        S(ExceptionThread),
        S(StackChecksum),
        S(SavedContext),
        S(Source),
        S(RelatedObject),
        S(PackageModule),
        S(ReportHeader),
        S(ReportSections),
        S(ReportText),
        S(SetReportText),
        S(GetReport),
        S(Screenshot),
        S(SetScreenshot),
        S(BeginChange),
        S(EndChange),
        O(AddReportListener, AddProc),
        O(AddReportListener, AddMethod),
        O(RemoveReportListener, RemoveProc),
        O(RemoveReportListener, RemoveMethod),
        S(MakeReport),
        S(SetMakeReport),
        S(MakeScreenshot),
        S(SetMakeScreenshot),
        S(CallHandlers),
        S(SetCallHandlers),
        S(AttachScreenshot),
        S(SetAttachScreenshot),
        S(ShowConfiguration),
        S(SetShowConfiguration),
        S(AssistantToShow),
        S(SetAssistantToShow),
        S(Show),
    };
    // Fixes the count at 40, so a member dropped from the list cannot go unnoticed.
    ASSERT_EQ(slots.size(), 40u);
    // The first IBvException slot must come directly after SetGnAssis.
    ExpectConsecutive(slots, SlotOf(&IBvSettings::SetGnAssis) + 1);
}

#define X(Member) TSlot{#Member, SlotOf(&IBvExceptionEx::Member)}

TEST(ExceptionSlots, IBvExceptionEx) {
    const std::vector<TSlot> slots = {
        X(CriticalListenerExists), X(WorkerThreadId), X(ChangePhase), X(Sent),
        X(SetSent),   X(Saved),   X(SetSaved),   X(FirstCompletion), X(FirstSaveTest),
        X(AutoSendHandle),
    };
    // IBvExceptionEx's own members are expected to start at slot 3 of its table.
    ExpectConsecutive(slots, 3);
}

// The object answers each identity with the matching table, and a call through the table of
// IBvException and of IBvSettings reaches the same object.
TEST(ExceptionSlots, IdentitiesOfTheObject) {
    // Each case pairs an interface id with the pointer QueryInterface must return. The
    // settings-type ids and kIidUnknown all answer with the IBvException view.
    TExceptionSettings settings;
    TBvRef<TIBvException> exception = settings.Create();
    ASSERT_TRUE(exception);
    struct TCase {
        const TBvGuid* iid;
        void* expected;
    } cases[] = {
        {&kIidBvException, static_cast<IBvException*>(exception.Get())},
        {&kIidBvExceptionEx, static_cast<IBvExceptionEx*>(exception.Get())},
        {&kIidBvSettings, static_cast<IBvException*>(exception.Get())},
        {&kIidBvModuleSettings, static_cast<IBvException*>(exception.Get())},
        {&kIidBvSettingsByName, static_cast<IBvSettingsByName*>(exception.Get())},
        {&kIidUnknown, static_cast<IBvException*>(exception.Get())},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        void* object = nullptr;
        ASSERT_EQ(exception->QueryInterface(*cases[i].iid, &object), kBvOk) << "case " << i;
        EXPECT_EQ(object, cases[i].expected) << "case " << i;
        // Each successful QueryInterface hands back a reference, released here.
        static_cast<IBvUnknown*>(object)->Release();
    }
    void* none = nullptr;
    // The fields interface is not among the object's identities.
    EXPECT_EQ(exception->QueryInterface(kIidBvFields, &none), kBvNoInterface);
    // Calls made through the IBvSettings view reach the exception's settings: the main module and
    // the program's filter 1 class list.
    IBvSettings* asSettings = static_cast<IBvException*>(exception.Get());
    EXPECT_EQ(asSettings->Module(), settings.host.main);
    EXPECT_EQ(asSettings->F1Classes(), "EDBEditError");
}

} // namespace
} // namespace qv
