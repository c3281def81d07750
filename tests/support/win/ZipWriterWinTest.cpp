// ZIP archives on Windows: attributes and local times from the file system, files open in
// other programs, and replacing an archive that exists.
#include "support/FileAccess.h"
#include "support/ZipWriter.h"
#include "tests/support/Artefacts.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace qv {
namespace {

const char kGroup[] = "win32";

std::string Folder(const std::string& name) {
    std::string dir = test::ArtefactPath(kGroup, name);
    CreateDirectoryA(dir.c_str(), nullptr);
    for (char& c : dir)
        if (c == '/') c = '\\';
    return dir + "\\";
}

uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

TEST(ZipWriterWin, AttributesAndLocalTimeOfEachFile) {
    const std::string dir = Folder("attributes");
    const std::string plain = dir + "plain.txt", readOnly = dir + "read-only.txt";
    test::WriteBytes(plain, "plain file");
    test::WriteBytes(readOnly, "read-only file");
    // A fixed write time: 2021-06-15 10:20:31 UTC.
    SYSTEMTIME utc{2021, 6, 2, 15, 10, 20, 31, 0};
    FILETIME written;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &written));
    HANDLE h =
        CreateFileA(plain.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
    ASSERT_TRUE(
        SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

    const std::string archive = dir + "attributes.zip";
    ASSERT_TRUE(WriteZip(archive, {plain, readOnly}));
    test::AddCheck(kGroup, {"zip", "attributes/attributes.zip", "plain.txt", "attributes/plain.txt",
                            "read-only.txt", "attributes/read-only.txt"});

    const std::string zip = test::ReadBytes(archive);
    FILETIME local;
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
    ASSERT_TRUE(FileTimeToDosDateTime(&local, &date, &time));
    EXPECT_EQ(time, Le(zip, 10, 2));
    EXPECT_EQ(date, Le(zip, 12, 2));
    size_t central = Le(zip, zip.size() - 6, 4);
    uint32_t attributes[2];
    for (int i = 0; i < 2; ++i) {
        attributes[i] = Le(zip, central + 38, 4);
        central += 46 + Le(zip, central + 28, 2);
    }
    EXPECT_EQ(GetFileAttributesA(plain.c_str()), attributes[0]);
    EXPECT_EQ(GetFileAttributesA(readOnly.c_str()), attributes[1]);
    EXPECT_NE(0u, attributes[1] & FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ZipWriterWin, FilesOpenElsewhereAreReadWhenSharedAndSkippedWhenLocked) {
    const std::string dir = Folder("sharing");
    const std::string shared = dir + "bugreport.txt", locked = dir + "locked.txt";
    test::WriteBytes(shared, "appended to by the reporter");
    test::WriteBytes(locked, "nobody else may read this");
    HANDLE writer = CreateFileA(shared.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE exclusive =
        CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    ASSERT_NE(INVALID_HANDLE_VALUE, exclusive);
    const std::string archive = dir + "sharing.zip";
    const bool written = WriteZip(archive, {locked, shared});
    CloseHandle(writer);
    CloseHandle(exclusive);
    ASSERT_TRUE(written);
    test::AddCheck(kGroup,
                   {"zip", "sharing/sharing.zip", "bugreport.txt", "sharing/bugreport.txt"});
}

TEST(ZipWriterWin, AnArchiveInUseIsNotDamaged) {
    const std::string dir = Folder("inuse");
    const std::string source = dir + "data.txt", archive = dir + "busy.zip";
    test::WriteBytes(source, "data");
    test::WriteBytes(archive, "an archive someone has open");
    HANDLE reader = CreateFileA(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_FALSE(WriteZip(archive, {source}));
    CloseHandle(reader);
    EXPECT_EQ("an archive someone has open", test::ReadBytes(archive));
    EXPECT_EQ(2u, test::FilesIn(dir.substr(0, dir.size() - 1)).size());
    EXPECT_TRUE(WriteZip(archive, {source}));
    test::AddCheck(kGroup, {"zip", "inuse/busy.zip", "data.txt", "inuse/data.txt"});
}

} // namespace
} // namespace qv
