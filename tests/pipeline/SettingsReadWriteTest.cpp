// Reading and writing settings by name: the fallback chain, kinds, case-sensitive names,
// placeholders in text reads, and the lists carried by settings.
#include "crashreport/pipeline/SettingsProcess.h"
#include "tests/pipeline/SettingsTestHost.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr uintptr_t kExe = 0x400000;
constexpr uintptr_t kDll = 0x10000000;

// The executable is both the main and the reporting module, so its settings are the primary ones
// and the DLL falls back to them.
class SettingsReadWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // Assistant3 is deliberately absent, so Assistant4 sits after a gap.
        const std::string exe = "Enabled B true\nNoSettings B false\nAutoSend B true\n"
                                "AutoRestart I 0\nFocusedBtn I 2\nTitleBar T \"%appname%\"\n"
                                "MailSubj T \"%appname% (%modname%) bug\"\n"
                                "Plugins T \"modules|processes|hardware\"\n"
                                "AddFields T \"a=1|b=2\"\nAddAttachs T \"log.txt\"\n"
                                "ScrShotDepth I 8\n"
                                "Assistant1 T \"SendAssistant|Send Assistant|ContactForm|"
                                "DetailsForm|ScrShotForm\"\n"
                                "Assistant2 T \"SaveAssistant|Save Assistant|ContactForm\"\n"
                                "Assistant4 T \"Unreachable|after an empty one|X\"\n";
        const std::string dll =
            "NoSettings B false\nAutoRestart I 5\nMailAddr T \"dll@example.org\"\n";
        host.AddModule(kExe, "C:\\Program Files\\Test\\app.exe", &exe);
        host.AddModule(kDll, "C:\\Program Files\\Test\\helper.dll", &dll);
        host.main = host.reporter = TFakeSettingsHost::Handle(kExe);
        // Settings are requested by module handle, and the handle comes from the fake host's base
        // address.
        exe_ = process.ForModule(host.main);
        dll_ = process.ForModule(TFakeSettingsHost::Handle(kDll));
    }

    // host must be declared before process: members are built in declaration order, and process is
    // constructed from host.
    TFakeSettingsHost host;
    TSettingsProcess process{host};
    TBvRef<TIBvSettings> exe_, dll_;
};

// Reads look first at the module's own record, then, for a module that is not primary, at the
// primary's record, then at the built-in table. If all three miss, the result is false, 0 or "".
TEST_F(SettingsReadWrite, FallbackChain) {
    struct Case {
        bool dll;
        const char* name;
        bool boolean;
        int32_t integer;
        const char* text;
    } cases[] = {
        {false, "Enabled", true, 0, ""},         // own record
        {false, "FreezeTimeout", false, 60, ""}, // built-in table
        {false, "NoSuchSetting", false, 0, ""},  // nowhere
        {false, "PrepAttMsg", false, 0, "Prepare attachments..."},
        {true, "AutoRestart", false, 5, ""}, // the DLL's own
        {true, "AutoSend", true, 0, ""},     // the primary's record
        {true, "Enabled", true, 0, ""},      // the primary's record
        {true, "MailAddr", false, 0, "dll@example.org"},
        {true, "FreezeTimeout", false, 60, ""}, // primary, then built-in
        {true, "NoSuchSetting", false, 0, ""},
        // Readers ignore the kind: a boolean read of an integer record gives its boolean byte,
        // an integer read of a built-in record kept as boolean its integer.
        {false, "FocusedBtn", false, 2, ""},
        {false, "DupExceptDef", false, 1, ""},
        {false, "AutoSend", true, 0, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Every case goes through all four readers, so each reader's view of a record of another
        // kind is checked too.
        TIBvSettings& settings = cases[i].dll ? *dll_ : *exe_;
        EXPECT_EQ(settings.ReadBoolean(cases[i].name), cases[i].boolean);
        EXPECT_EQ(settings.ReadInteger(cases[i].name), cases[i].integer);
        // ReadUnsigned is the same 32-bit value as ReadInteger, reinterpreted.
        EXPECT_EQ(settings.ReadUnsigned(cases[i].name), static_cast<uint32_t>(cases[i].integer));
        EXPECT_EQ(settings.ReadText(cases[i].name), cases[i].text);
    }
}

// The first write creates the record with its own kind, and later writes of another kind fail. For
// NewInteger, write(1) succeeds and creates the record; then text fails, integer succeeds and
// boolean fails. Afterwards the reads give "", 7 and false.
TEST_F(SettingsReadWrite, AbsentSettingIsCreatedWithTheKindOfItsFirstWrite) {
    struct Case {
        const char* name;
        int kind; // of the first write: 0 text, 1 integer, 2 boolean
    } cases[] = {{"NewText", 0}, {"NewInteger", 1}, {"NewBoolean", 2}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const char* name = cases[i].name;
        EXPECT_FALSE(exe_->ReadBoolean(name));
        EXPECT_EQ(exe_->ReadInteger(name), 0);
        EXPECT_EQ(exe_->ReadText(name), "");
        auto write = [&](int kind) {
            return kind == 0   ? exe_->WriteText(name, "t")
                   : kind == 1 ? exe_->WriteInteger(name, 7)
                               : exe_->WriteBoolean(name, true);
        };
        EXPECT_TRUE(write(cases[i].kind)); // creates the record with this kind
        for (int kind = 0; kind < 3; ++kind)
            EXPECT_EQ(write(kind), kind == cases[i].kind) << kind;
        EXPECT_EQ(exe_->ReadText(name), cases[i].kind == 0 ? "t" : "");
        EXPECT_EQ(exe_->ReadInteger(name), cases[i].kind == 1 ? 7 : 0);
        EXPECT_EQ(exe_->ReadBoolean(name), cases[i].kind == 2);
    }
}

TEST_F(SettingsReadWrite, WriteOfAnotherKindChangesNothing) {
    // AutoRestart is an integer record, so boolean and text writes return false and leave the
    // value at 0.
    EXPECT_FALSE(exe_->WriteBoolean("AutoRestart", true));
    EXPECT_EQ(exe_->AutoRestart(), 0);
    EXPECT_FALSE(exe_->ReadBoolean("AutoRestart"));
    EXPECT_FALSE(exe_->WriteText("AutoRestart", "1"));
    EXPECT_TRUE(exe_->SetAutoRestart(2));
    EXPECT_EQ(exe_->AutoRestart(), 2);
    // 0xFFFFFFFF is stored as the signed 32-bit value -1 and reads back unsigned unchanged.
    EXPECT_TRUE(exe_->WriteUnsigned("AutoRestart", 0xFFFFFFFFu));
    EXPECT_EQ(exe_->AutoRestart(), -1);
    EXPECT_EQ(exe_->ReadUnsigned("AutoRestart"), 0xFFFFFFFFu);
    // A built-in value is not a record of the module: the write creates one.
    EXPECT_TRUE(exe_->WriteInteger("FreezeTimeout", 5));
    EXPECT_EQ(exe_->FreezeTimeout(), 5);
}

TEST_F(SettingsReadWrite, WritesGoToTheModulesOwnRecordsOnly) {
    // A write never touches the primary's records. The DLL gets its own AutoSend record, and the
    // executable keeps true.
    EXPECT_TRUE(dll_->SetAutoSend(false)); // the DLL has no AutoSend: created there
    EXPECT_FALSE(dll_->AutoSend());
    EXPECT_TRUE(exe_->AutoSend());
    EXPECT_TRUE(dll_->SetMailAddr("other@example.org"));
    EXPECT_EQ(dll_->MailAddr(), "other@example.org");
    // The executable has no MailAddr record and the built-in entry has no text, so it reads "".
    EXPECT_EQ(exe_->MailAddr(), "");
}

TEST_F(SettingsReadWrite, NamesAreCaseSensitive) {
    const char* names[] = {"autosend", "AUTOSEND", "Autosend", "AutoSend "};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(exe_->ReadBoolean(name));
    }
    EXPECT_TRUE(exe_->ReadBoolean("AutoSend"));
    // The lower-case name creates a separate record, so AutoSend itself stays true.
    EXPECT_TRUE(exe_->WriteBoolean("autosend", false));
    EXPECT_TRUE(exe_->AutoSend());
}

// %appname% becomes the main module's file name, and %modname% becomes the file name of the module
// whose settings object reads the text.
TEST_F(SettingsReadWrite, TextReadsExpandPlaceholders) {
    EXPECT_EQ(exe_->TitleBar(), "app.exe");
    EXPECT_EQ(exe_->ReadText("TitleBar"), "app.exe");
    EXPECT_EQ(exe_->RawTextOf("TitleBar"), "%appname%");
    EXPECT_EQ(exe_->MailSubj(), "app.exe (app.exe) bug");
    // The DLL reads the primary's text with its own module name.
    EXPECT_EQ(dll_->MailSubj(), "app.exe (helper.dll) bug");
    EXPECT_EQ(dll_->BitFaultMsg(), "The file \"helper.dll\" seems to be corrupt!");
    EXPECT_TRUE(exe_->SetExceptMsg("%exceptMsg% at %time% %bugReport%"));
    // %time% is filled from the host's time, while %exceptMsg% and %bugReport% stay literal in
    // this read.
    EXPECT_EQ(exe_->ExceptMsg(), "%exceptMsg% at 09:05:03, 7ms %bugReport%");
}

// AddFields holds name=content pairs joined by '|', and each change to the list is written
// straight back into the record.
TEST_F(SettingsReadWrite, AdditionalFieldsWriteBackIntoTheSetting) {
    TBvRef<IBvFields> fields = TBvRef<IBvFields>::Adopt(exe_->AdditionalFields());
    ASSERT_EQ(fields->ItemCount(), 2);
    EXPECT_EQ(fields->ItemName(0), "a");
    EXPECT_EQ(fields->Content("b"), "2");
    // Content that is only whitespace removes the item, leaving only "b".
    fields->SetContent("a", "  \t ");
    EXPECT_EQ(fields->ItemCount(), 1);
    EXPECT_EQ(exe_->RawTextOf("AddFields"), "b=2");
    // Content is trimmed before it is stored, so " 3 " becomes "3".
    fields->Add("c", " 3 ");
    EXPECT_EQ(exe_->RawTextOf("AddFields"), "b=2|c=3");
    // The same list on every request.
    TBvRef<IBvFields> again = TBvRef<IBvFields>::Adopt(exe_->AdditionalFields());
    EXPECT_EQ(again.Get(), fields.Get());
    // Once the settings object is gone, the list no longer writes back.
    TBvRef<TIBvSettings> other = process.ForModule(host.main);
    // After exe_ is released, the list keeps changing in memory (three items), but the settings
    // text stays "b=2|c=3".
    exe_.Reset();
    fields->SetContent("d", "4");
    EXPECT_EQ(fields->ItemCount(), 3);
    EXPECT_EQ(other->RawTextOf("AddFields"), "b=2|c=3");
}

// Each AddAttachs entry is file>sendAs>zip>field, and entries are joined by '|'. An entry with
// only a path gets its file name as sendAs and that name without extension as field.
TEST_F(SettingsReadWrite, AdditionalAttachmentWithOnlyAPath) {
    TBvRef<IBvAttachments> attachments =
        TBvRef<IBvAttachments>::Adopt(exe_->AdditionalAttachments());
    std::string file, sendAs, zip, field;
    ASSERT_TRUE(attachments->Item(0, file, sendAs, zip, field));
    EXPECT_EQ(file, "log.txt");
    EXPECT_EQ(sendAs, "log.txt");
    EXPECT_EQ(zip, "");
    EXPECT_EQ(field, "log");
    EXPECT_FALSE(attachments->Item(1, file, sendAs, zip, field));
    // An empty sendAs and field are derived from the path: "trace.log" and "trace".
    attachments->Add("C:\\data\\trace.log", "", "logs.zip", "");
    EXPECT_EQ(exe_->RawTextOf("AddAttachs"),
              "log.txt>log.txt>>log|C:\\data\\trace.log>trace.log>logs.zip>trace");
    // Deletion matches the name without regard to case.
    EXPECT_TRUE(attachments->Delete("LOG.TXT"));
    EXPECT_EQ(exe_->RawTextOf("AddAttachs"), "C:\\data\\trace.log>trace.log>logs.zip>trace");
}

// Enabling a name that is already listed, in any case, changes nothing; enabling a new one appends
// it. Disabling removes the name case-insensitively, and disabling an absent name still returns
// true.
TEST_F(SettingsReadWrite, PluginsEnableAndDisable) {
    struct Step {
        const char* name;
        bool enable;
        const char* list; // afterwards
    } steps[] = {
        {"modules", true, "modules|processes|hardware"},
        {"MODULES", true, "modules|processes|hardware"},
        {"processes", false, "modules|hardware"},
        {"processes", false, "modules|hardware"},
        {"Modules", false, "hardware"},
        {"extra", true, "hardware|extra"},
        {"hardware", false, "extra"},
        {"extra", false, ""},
        {"modules", true, "modules"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(exe_->SetPluginEnabled(steps[i].name, steps[i].enable));
        EXPECT_EQ(exe_->RawTextOf("Plugins"), steps[i].list);
        EXPECT_EQ(exe_->PluginEnabled(steps[i].name), steps[i].enable);
    }
    // Only whole names count: "module" is not enabled by "modules".
    EXPECT_FALSE(exe_->PluginEnabled("module"));
}

TEST_F(SettingsReadWrite, AssistantsByName) {
    TAssistantDefinition definition;
    // Assistants are found by their first field without regard to case. The caption and form list
    // come from the remaining '|' fields.
    ASSERT_TRUE(exe_->FindAssistant("sendassistant", definition));
    EXPECT_EQ(definition.name, "SendAssistant");
    EXPECT_EQ(definition.caption, "Send Assistant");
    EXPECT_EQ(definition.forms,
              (std::vector<std::string>{"ContactForm", "DetailsForm", "ScrShotForm"}));
    // With a screenshot depth of 0 the screenshot form is dropped from the definition.
    EXPECT_TRUE(exe_->SetScrShotDepth(0));
    ASSERT_TRUE(exe_->FindAssistant("SendAssistant", definition));
    EXPECT_EQ(definition.forms, (std::vector<std::string>{"ContactForm", "DetailsForm"}));
    ASSERT_TRUE(exe_->FindAssistant("SaveAssistant", definition));
    EXPECT_EQ(definition.forms, (std::vector<std::string>{"ContactForm"}));
    // The search stops at the first missing AssistantN, so Assistant4 is never reached.
    EXPECT_FALSE(exe_->FindAssistant("Unreachable", definition)); // Assistant3 is empty
    EXPECT_FALSE(exe_->FindAssistant("Send", definition));
    // Without a factory hook no assistant can be built, even for a defined name.
    EXPECT_EQ(exe_->Assistant("SendAssistant"), nullptr); // no assistant factory installed
}

TEST_F(SettingsReadWrite, AssistantFactoryAndFormCacheHooks) {
    // These are static so the captureless hook lambdas can reach them.
    static TAssistantDefinition built;
    static int fills = 0;
    process.SetAssistantHooks(
        [](IBvSettings* context, const TAssistantDefinition& definition) -> IBvUnknown* {
            built = definition;
            // The caller adopts the returned pointer, so the hook must hand over a reference of
            // its own.
            context->AddRef(); // stands in for the assistant
            return context;
        },
        [](IBvUnknown*, TSettingsProcess& p) {
            ++fills;
            p.CacheFormValue("name", "Ann");
        },
        [](IBvUnknown*, TSettingsProcess&) {});
    TBvRef<IBvUnknown> assistant = TBvRef<IBvUnknown>::Adopt(exe_->Assistant("SaveAssistant"));
    ASSERT_TRUE(assistant);
    EXPECT_EQ(built.caption, "Save Assistant");
    // FillFormCache passes the assistant to the fill hook, which stores values through the
    // process's form cache.
    exe_->FillFormCache(assistant.Get());
    EXPECT_EQ(fills, 1);
    std::string value;
    EXPECT_TRUE(process.CachedFormValue("name", value));
    EXPECT_EQ(value, "Ann");
    // An unknown assistant name returns null without calling the factory.
    EXPECT_EQ(exe_->Assistant("Missing"), nullptr);
}

TEST_F(SettingsReadWrite, VersionTextAndMinDebugInfo) {
    EXPECT_EQ(exe_->VersionText(), "");
    // VersionVar is an offset into the module's own texts. VersionText is "" until that offset
    // names a stored text.
    host.Module(kExe).texts[0x1234] = "2.5 beta";
    EXPECT_TRUE(exe_->WriteInteger("VersionVar", 0x1234));
    EXPECT_EQ(exe_->VersionText(), "2.5 beta");
    // VersionVar is an offset into the module itself: the DLL does not borrow the primary's.
    EXPECT_EQ(dll_->VersionText(), "");
    EXPECT_FALSE(exe_->MinDebugInfo());
    EXPECT_TRUE(exe_->WriteText("MinDebugInfo", "x"));
    // MinDebugInfo has no built-in entry and reads false until a record of that name exists.
    EXPECT_TRUE(exe_->MinDebugInfo());
}

// Each successful query adds a reference, which is released right after the check.
TEST_F(SettingsReadWrite, QueryInterfaceAnswersTheSettingsIdentities) {
    void* object = nullptr;
    EXPECT_EQ(exe_->QueryInterface(kIidBvSettings, &object), kBvOk);
    EXPECT_EQ(object, static_cast<IBvSettings*>(exe_.Get()));
    static_cast<IBvUnknown*>(object)->Release();
    EXPECT_EQ(exe_->QueryInterface(kIidBvModuleSettings, &object), kBvOk);
    // The settings and module-settings identities return the same pointer.
    EXPECT_EQ(object, static_cast<IBvSettings*>(exe_.Get())); // one table for both
    static_cast<IBvUnknown*>(object)->Release();
    EXPECT_EQ(exe_->QueryInterface(kIidBvSettingsByName, &object), kBvOk);
    auto* byName = static_cast<IBvSettingsByName*>(object);
    EXPECT_TRUE(byName->ReadBoolean("Enabled"));
    byName->Release();
    // An identity the object does not serve returns kBvNoInterface and sets the output to null.
    EXPECT_EQ(exe_->QueryInterface(kIidBvFields, &object), kBvNoInterface);
    EXPECT_EQ(object, nullptr);
    // A null output pointer returns kBvPointer.
    EXPECT_EQ(exe_->QueryInterface(kIidBvSettings, nullptr), kBvPointer);
}

} // namespace
} // namespace qv
