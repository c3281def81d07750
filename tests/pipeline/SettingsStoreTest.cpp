// The process-wide store: one parsed entry per module shared by its settings objects, freed
// with the last of them; the block's life; the two internal-error messages.
#include "crashreport/pipeline/SettingsProcess.h"
#include "crashreport/pipeline/SettingsStream.h"
#include "tests/pipeline/SettingsTestHost.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Tests TSettingsProcess against the fake host. ForModule gives a reference-counted settings
// object for a module handle. All objects of one module share one parsed entry, kept in a
// process-wide block that the host hands out and counts. The tests follow entry and block counts
// as objects come and go, write through one object and read through another, and check that
// Reread, a private copy, a missing resource, a failing block and a bad value type each behave as
// expected. kExe is the settings text given to the modules that have a resource.
const std::string kExe = "Enabled B true\nNoSettings B false\nAutoRestart I 3\n";

// Both modules get the same text, so any difference later comes from writes and sharing alone.
TEST(SettingsStore, ObjectsOfOneModuleShareOneEntryUntilTheLastGoes) {
    TFakeSettingsHost host;
    host.AddModule(0x400000, "C:\\app\\app.exe", &kExe);
    host.AddModule(0x10000000, "C:\\app\\plugin.dll", &kExe);
    host.main = host.reporter = TFakeSettingsHost::Handle(0x400000);
    TSettingsProcess process(host);
    {
        // The first object for a module creates the block and parses the resource into a new
        // entry. The second object for the same module finds that entry.
        TBvRef<TIBvSettings> first = process.ForModule(host.main);
        TBvRef<TIBvSettings> second = process.ForModule(host.main);
        TBvRef<TIBvSettings> other = process.ForModule(TFakeSettingsHost::Handle(0x10000000));
        EXPECT_TRUE(first->IsValid());
        // One entry per module, two modules.
        EXPECT_EQ(host.EntryCount(), 2);
        // Each object holds its own block reference, so the use count follows objects (3), not
        // entries (2).
        EXPECT_EQ(host.BlockUseCount(), 3);
        EXPECT_TRUE(first->WriteInteger("AutoRestart", 9));
        EXPECT_EQ(second->IntegerOf("AutoRestart"), 9); // same records
        EXPECT_EQ(other->IntegerOf("AutoRestart"), 3);
        // The plugin's only object goes, and its entry goes with it.
        other.Reset();
        EXPECT_EQ(host.EntryCount(), 1);
        first.Reset();
        // second still uses the main module's entry, so that entry stays.
        EXPECT_EQ(host.EntryCount(), 1);
        EXPECT_EQ(second->IntegerOf("AutoRestart"), 9);
    }
    // Leaving the scope drops the last reference and frees the block. The fake's ReleaseBlock also
    // fails if any entry were left in it.
    EXPECT_FALSE(host.BlockExists());
    // The block was made once, although three objects referenced it.
    EXPECT_EQ(host.blockCreations, 1);
    // A new object parses the resource again: the write was only in memory.
    EXPECT_EQ(process.ForModule(host.main)->IntegerOf("AutoRestart"), 3);
    EXPECT_TRUE(host.messages.empty());
}

// Without a resource, the object is invalid and never asks for the block.
TEST(SettingsStore, ModuleWithoutResourceHasInvalidSettingsAndNoBlock) {
    TFakeSettingsHost host;
    host.AddModule(0x400000, "C:\\app\\app.exe");
    host.main = host.reporter = TFakeSettingsHost::Handle(0x400000);
    TSettingsProcess process(host);
    TBvRef<TIBvSettings> settings = process.ForModule(host.main);
    EXPECT_FALSE(settings->IsValid());
    EXPECT_FALSE(settings->Valid());
    EXPECT_EQ(host.blockCreations, 0);
    // An invalid object refuses writes, and its getters return the built-in values (Enabled false,
    // FreezeTimeout 60).
    EXPECT_FALSE(settings->WriteBoolean("Enabled", true));
    EXPECT_FALSE(settings->Enabled()); // built-in
    EXPECT_EQ(settings->FreezeTimeout(), 60);
}

// ReferenceBlock returns null here, so no entry can be stored, even though the resource parses.
TEST(SettingsStore, BlockFailureShowsItsMessageOnceAndUsesTheBuiltInTable) {
    TFakeSettingsHost host;
    host.AddModule(0x400000, "C:\\app\\app.exe", &kExe);
    host.main = host.reporter = TFakeSettingsHost::Handle(0x400000);
    host.blockFails = true;
    TSettingsProcess process(host);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TBvRef<TIBvSettings> settings = process.ForModule(host.main);
        EXPECT_FALSE(settings->IsValid());
        EXPECT_FALSE(settings->Enabled());
        // AutoRestart is 0, the built-in value, not the 3 in kExe: nothing from the resource is
        // used.
        EXPECT_EQ(settings->AutoRestart(), 0);
    }
    // Three failed attempts give one message, not three.
    EXPECT_EQ(host.messages, std::vector<std::string>{"internal error (opening settings buffer)"});
}

TEST(SettingsStore, UnknownValueTypeShowsItsMessageOnceAndKeepsTheEarlierSettings) {
    TFakeSettingsHost host;
    host.AddModule(0x400000, "C:\\app\\app.exe");
    host.main = host.reporter = TFakeSettingsHost::Handle(0x400000);
    TSettingsStreamWriter writer;
    writer.Boolean("Enabled", true);
    writer.Integer("AutoRestart", 4);
    // Type byte 0x0B is not a known value type, so parsing stops there. Enabled and AutoRestart
    // are kept, and AutoClose is never read.
    writer.Raw("Broken", 0x0B, {1, 2, 3});
    writer.Integer("AutoClose", 5);
    host.SetResource(0x400000, writer.Finish());
    TSettingsProcess process(host);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TBvRef<TIBvSettings> settings = process.ForModule(host.main);
        TBvRef<TIBvSettings> again = process.ForModule(host.main);
        EXPECT_TRUE(settings->Enabled());
        EXPECT_EQ(settings->AutoRestart(), 4);
        EXPECT_EQ(settings->AutoClose(), 0); // after the bad property: built-in
        // Rereading parses the same bad stream again. It shows no second message, and the other
        // object of the module sees the same records.
        settings->Reread();
        EXPECT_EQ(again->AutoRestart(), 4);
    }
    // The type byte is shown in hex after "$": 0x0B gives "$b".
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Internal error: Invalid settings resource ($b)."});
}

// Reread through any object of a module replaces the shared records that every object of the
// module reads.
TEST(SettingsStore, RereadReplacesTheRecordsOfEveryObjectOfTheModule) {
    TFakeSettingsHost host;
    host.AddModule(0x400000, "C:\\app\\app.exe", &kExe);
    host.main = host.reporter = TFakeSettingsHost::Handle(0x400000);
    TSettingsProcess process(host);
    TBvRef<TIBvSettings> settings = process.ForModule(host.main);
    TBvRef<TIBvSettings> other = process.ForModule(host.main);
    EXPECT_TRUE(settings->WriteInteger("AutoRestart", 8));
    EXPECT_TRUE(settings->WriteText("Custom", "x"));
    other->Reread();
    EXPECT_EQ(settings->AutoRestart(), 3);
    // Custom exists only as an in-memory write, so after the reread its text is empty.
    EXPECT_EQ(settings->RawTextOf("Custom"), "");
}

// UsePrivateCopy detaches one object from the shared entry. Writes then go one way only, in
// neither direction between the copy and the shared records.
TEST(SettingsStore, PrivateCopyKeepsWritesToItself) {
    TFakeSettingsHost host;
    host.AddModule(0x400000, "C:\\app\\app.exe", &kExe);
    host.main = host.reporter = TFakeSettingsHost::Handle(0x400000);
    TSettingsProcess process(host);
    TBvRef<TIBvSettings> shared = process.ForModule(host.main);
    TBvRef<TIBvSettings> exception = process.ForModule(host.main);
    ASSERT_TRUE(exception->UsePrivateCopy());
    EXPECT_TRUE(exception->WriteInteger("AutoRestart", 7));
    EXPECT_TRUE(exception->WriteBoolean("PauseThreads", true));
    EXPECT_EQ(exception->AutoRestart(), 7);
    EXPECT_TRUE(exception->PauseThreads());
    EXPECT_EQ(shared->AutoRestart(), 3);
    EXPECT_FALSE(shared->PauseThreads());
    EXPECT_TRUE(shared->WriteInteger("AutoRestart", 5));
    EXPECT_EQ(exception->AutoRestart(), 7);
}

// The passwords come back from the getters as they were written in the settings text, both after
// the first parse and after Reread. The empty one stays empty.
TEST(SettingsStore, StoredPasswordsAreDecipheredWhenParsed) {
    TFakeSettingsHost host;
    const std::string text = "SmtpServer T \"mail.example.org\"\nSmtpAccount T \"alice\"\n"
                             "SmtpPassword T \"open sesame\"\nHttpPassword T \"\"\n";
    host.AddModule(0x400000, "C:\\app\\app.exe", &text);
    host.main = host.reporter = TFakeSettingsHost::Handle(0x400000);
    TSettingsProcess process(host);
    TBvRef<TIBvSettings> settings = process.ForModule(host.main);
    EXPECT_EQ(settings->SmtpPassword(), "open sesame");
    EXPECT_EQ(settings->HttpPassword(), "");
    settings->Reread();
    EXPECT_EQ(settings->SmtpPassword(), "open sesame");
}

} // namespace
} // namespace qv
