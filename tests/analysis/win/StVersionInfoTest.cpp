// The version-information reader against program files whose version resources are built
// here (every case of the loading steps), against the program's own file, and against the
// real Quorvane.exe; and the About window's version line made from it.
#include <gtest/gtest.h>

#include <string>

#include "analysis/win/StVersionInfo.h"
#include "analysis/win/fAbout.h"
#include "tests/analysis/win/VersionResource.h"

namespace {

using Status = TStVersionInfo::TStatus;
using versiontest::Version;

// Each fixture works in its own temporary folder named after the process ID. The destructor
// deletes every copied program before removing the folder, because RemoveDirectoryA only removes
// an empty one.
class StVersionInfoTest : public ::testing::Test {
protected:
    StVersionInfoTest() : info(nullptr) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "qv-version-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    ~StVersionInfoTest() override {
        for (const std::string& file : files)
            DeleteFileA(file.c_str());
        RemoveDirectoryA(folder.c_str());
    }

    // A copy of this test program with the given version resource (none when empty).
    std::string ProgramWith(const std::vector<std::uint8_t>& resource) {
        // The name comes from the count of copies so far (copy0.exe, copy1.exe, …), so each call
        // writes a new file.
        std::string target = folder + "\\copy" + std::to_string(files.size()) + ".exe";
        files.push_back(target);
        EXPECT_TRUE(versiontest::WriteProgramWithVersion(TStVersionInfo::ProgramFileName(), target,
                                                         resource));
        return target;
    }

    TStVersionInfo info;
    std::string folder;
    std::vector<std::string> files;
};

// Order must follow the TText enumeration, since the test at 726 reads Text(i) against entry i.
const std::vector<std::pair<std::string, std::string>> AllStrings = {
    {"Comments", "a comment"},           {"CompanyName", "Example Company"},
    {"FileDescription", "Example tool"}, {"FileVersion", "2.5.0.7"},
    {"InternalName", "example"},         {"LegalCopyright", "(c) nobody"},
    {"LegalTrademarks", "none"},         {"OriginalFilename", "example.exe"},
    {"ProductName", "Example"},          {"ProductVersion", "2.5"},
};

TEST_F(StVersionInfoTest, ReadsEveryValueOfAFullResource) {
    Version version;
    version.strings = AllStrings;
    ASSERT_TRUE(info.SetFileName(ProgramWith(versiontest::Resource(version))));
    ASSERT_EQ(Status::Ok, info.Status());
    // The prefix joins the translation's language and code page as eight lower-case hex digits,
    // whatever case the file's table key has (see the next test).
    EXPECT_EQ("StringFileInfo\\040904e4\\", info.StringTablePrefix());
    for (int i = 0; i < TStVersionInfo::TextCount; ++i)
        EXPECT_EQ(AllStrings[i].second, info.Text(static_cast<TStVersionInfo::TText>(i))) << i;
    EXPECT_EQ(0x0409, info.LanguageId());
    EXPECT_EQ(1252, info.CodePage());
    EXPECT_FALSE(info.Language().empty());
    EXPECT_EQ(0x00010002u, info.FileVersionMS());
    EXPECT_EQ(0x00030004u, info.FileVersionLS());
    EXPECT_EQ(0x00010002u, info.ProductVersionMS());
    EXPECT_EQ(0u, info.FileDate());
}

TEST_F(StVersionInfoTest, TranslationChoosesTheStringTable) {
    // German, Unicode code page; the table's key written in upper case in the file.
    Version version;
    version.language = 0x0407;
    version.codePage = 1200;
    version.stringTableKey = "040704B0";
    version.strings = {{"FileVersion", "3.1"}};
    ASSERT_TRUE(info.SetFileName(ProgramWith(versiontest::Resource(version))));
    ASSERT_EQ(Status::Ok, info.Status());
    EXPECT_EQ("StringFileInfo\\040704b0\\", info.StringTablePrefix());
    EXPECT_EQ("3.1", info.FileVersion());
}

struct LabelCase {
    const char* name;
    Version version;
    bool withResource;
    Status status;
    const char* label;
};

// Outcomes the rows expect: an Ok status whose FileVersion text is absent or empty gives "Version
// " with a trailing space, while every non-Ok status gives the fallback "Version 1". A fresh
// reader for each label keeps the fixture's reader from affecting the label.
TEST_F(StVersionInfoTest, StatusAndAboutLineForEveryShapeOfResource) {
    Version full;
    full.strings = {{"FileVersion", "1.0.2.11"}, {"ProductName", "Quorvane"}};
    Version noFileVersion;
    noFileVersion.strings = {{"ProductName", "Quorvane"}};
    Version emptyFileVersion;
    emptyFileVersion.strings = {{"FileVersion", ""}};
    Version noStringTable;
    noStringTable.stringTableKey = "";
    Version noTranslation;
    noTranslation.translation = false;
    noTranslation.strings = {{"FileVersion", "1.0"}};
    const LabelCase cases[] = {
        {"full", full, true, Status::Ok, "Version 1.0.2.11"},
        {"no FileVersion string", noFileVersion, true, Status::Ok, "Version "},
        {"empty FileVersion", emptyFileVersion, true, Status::Ok, "Version "},
        {"no string table", noStringTable, true, Status::Ok, "Version "},
        {"no translation", noTranslation, true, Status::NoTranslation, "Version 1"},
        {"no resource", {}, false, Status::NoVersionInfo, "Version 1"},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = ProgramWith(c.withResource ? versiontest::Resource(c.version)
                                                      : std::vector<std::uint8_t>{});
        // SetFileName returns true whenever the file exists, even without a resource. Only a
        // missing file returns false (next test).
        EXPECT_TRUE(info.SetFileName(file));
        EXPECT_EQ(c.status, info.Status());
        if (c.status != Status::Ok) {
            EXPECT_EQ("", info.FileVersion());
        }
        TStVersionInfo fresh(nullptr);
        EXPECT_EQ(c.label, VersionLabelText(fresh, file));
    }
}

TEST_F(StVersionInfoTest, MissingFileFailsWhenNamed) {
    std::string missing = folder + "\\renamed-away.exe";
    EXPECT_FALSE(info.SetFileName(missing));
    EXPECT_EQ(Status::FileNotFound, info.Status());
    EXPECT_EQ("", info.FileVersion());
    EXPECT_EQ("Version 1", VersionLabelText(info, missing));
}

TEST_F(StVersionInfoTest, ChangingTheFileReloads) {
    Version version;
    version.strings = {{"FileVersion", "9.9"}};
    std::string withVersion = ProgramWith(versiontest::Resource(version));
    std::string without = ProgramWith({});
    ASSERT_TRUE(info.SetFileName(withVersion));
    EXPECT_EQ("9.9", info.FileVersion());
    ASSERT_TRUE(info.SetFileName(without));
    EXPECT_EQ(Status::NoVersionInfo, info.Status());
    EXPECT_EQ("", info.FileVersion());
    ASSERT_TRUE(info.SetFileName(withVersion));
    EXPECT_EQ("9.9", info.FileVersion());
}

TEST_F(StVersionInfoTest, EmptyNameMeansTheRunningProgram) {
    std::string self = TStVersionInfo::ProgramFileName();
    ASSERT_GT(self.size(), 4u);
    EXPECT_EQ(".exe", self.substr(self.size() - 4));
    EXPECT_EQ(GetFileAttributesA(self.c_str()) != INVALID_FILE_ATTRIBUTES, true);
    // This test program carries no version resource.
    EXPECT_TRUE(info.SetFileName(""));
    // The empty name is kept as given, although the running program's file is the one read.
    EXPECT_EQ("", info.FileName());
    EXPECT_EQ(Status::NoVersionInfo, info.Status());
}

TEST_F(StVersionInfoTest, QuorvaneExeSaysItsVersion) {
    // Literal concatenation, so QV_BINARY_DIR must expand to a string literal.
    std::string program = QV_BINARY_DIR "/Quorvane.exe";
    ASSERT_TRUE(info.SetFileName(program));
    ASSERT_EQ(Status::Ok, info.Status());
    EXPECT_EQ("1.0.2.11", info.FileVersion());
    EXPECT_EQ("Quorvane", info.ProductName());
    EXPECT_EQ(0x00010000u, info.FileVersionMS());
    EXPECT_EQ(0x0002000Bu, info.FileVersionLS());
    TStVersionInfo fresh(nullptr);
    EXPECT_EQ("Version 1.0.2.11", VersionLabelText(fresh, program));
}

} // namespace
