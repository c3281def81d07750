// ZIP archives: the record layout read back byte by byte here, and every archive listed for
// unzip -t and Python's zipfile (tests/support/check_artefacts.py).
#include "support/Compression.h"
#include "support/Crc32.h"
#include "support/FileAccess.h"
#include "support/ZipWriter.h"
#include "tests/support/Artefacts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

// Group name that puts this file's artefacts and checker entries in one folder and list; every
// path built below lies under it, which Relative relies on.
const char kGroup[] = "portable";

// Reads a little-endian unsigned value of 2 or 4 bytes starting at the given offset, taking the
// highest byte first and shifting it up; the bytes 50 4B 03 04 give 0x04034B50. b.at throws if a
// field would run past the end of the archive.
uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// A fresh folder for one test, with native separators on Windows so that entry names come
// from the part after the last backslash there.
std::string Folder(const std::string& name) {
    // Creates the folder if it is missing, so each test can write into it straight away.
    std::string dir = test::ArtefactPath(kGroup, name);
    std::filesystem::create_directories(dir);
#ifdef _WIN32
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir + "\\";
#else
    return dir + "/";
#endif
}

// Turns an artefact path into one relative to the group folder, with forward slashes, for the
// checker list; it assumes the path starts with that folder, and the extra 1 skips the separator
// after it.
std::string Relative(const std::string& path) {
    const std::string base = test::ArtefactDir(kGroup);
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p.substr(base.size() + 1);
}

// Adds one "zip" line for the checkers: the archive, then for each entry its stored name followed
// by the file it must match. entries and sources must be the same length, since sources is indexed
// by position in entries.
void ListForCheckers(const std::string& archive, const std::vector<std::string>& entries,
                     const std::vector<std::string>& sources) {
    std::vector<std::string> fields{"zip", Relative(archive)};
    for (size_t i = 0; i < entries.size(); ++i) {
        fields.push_back(entries[i]);
        fields.push_back(Relative(sources[i]));
    }
    test::AddCheck(kGroup, fields);
}

// True if the folder still holds any file ending in ".tmp", which would show that a write left its
// temporary file behind.
bool HasTemporaryFiles(const std::string& dir) {
    const auto names = test::FilesIn(dir);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.ends_with(".tmp"); });
}

// The name is whatever follows the last slash or backslash, whichever comes later; a path ending
// in a separator gives an empty name.
TEST(ZipEntryName, PartAfterTheLastSeparator) {
    const struct {
        std::string path, name;
    } cases[] = {
        {"c:\\tmp\\bugreport.txt", "bugreport.txt"},
        {"a/b/c.txt", "c.txt"},
        {"plain", "plain"},
        {"dir\\", ""},
        {"c:\\x/y\\z.png", "z.png"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].name, ZipEntryName(cases[i].path));
    }
}

TEST(ZipWriter, TwoFilesLayout) {
    const std::string dir = Folder("two");
    const std::string a = dir + "a.txt", b = dir + "longer-name.bin";
    const std::string aData = "hello, archive\r\n", bData = test::NoiseBytes(10000, 1);
    test::WriteBytes(a, aData);
    test::WriteBytes(b, bData);
    const std::string archive = dir + "two.zip";
    ASSERT_TRUE(WriteZip(archive, {a, b}));
    ListForCheckers(archive, {"a.txt", "longer-name.bin"}, {a, b});

    // Walks the local headers one after another: 30 fixed bytes, the name, then the deflated data,
    // and no extra field.
    const std::string zip = test::ReadBytes(archive);
    const std::string names[] = {"a.txt", "longer-name.bin"};
    const std::string datas[] = {aData, bData};
    size_t local = 0;
    std::vector<size_t> localOffsets;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        localOffsets.push_back(local);
        // Fixed fields checked in order: version needed 20, no flags for these ASCII names, method
        // 8 (deflate), CRC-32 of the data, packed size, unpacked size, name length and a zero
        // extra-field length.
        EXPECT_EQ(0x04034B50u, Le(zip, local, 4));
        EXPECT_EQ(20u, Le(zip, local + 4, 2));
        EXPECT_EQ(0u, Le(zip, local + 6, 2));
        EXPECT_EQ(8u, Le(zip, local + 8, 2));
        EXPECT_EQ(Crc32(datas[i]), Le(zip, local + 14, 4));
        const uint32_t packed = Le(zip, local + 18, 4);
        EXPECT_EQ(datas[i].size(), Le(zip, local + 22, 4));
        EXPECT_EQ(names[i].size(), Le(zip, local + 26, 2));
        EXPECT_EQ(0u, Le(zip, local + 28, 2));
        EXPECT_EQ(names[i], zip.substr(local + 30, names[i].size()));
        std::string back(datas[i].size(), '\0');
        // Inflating exactly the packed bytes must give back the whole original data, proving the
        // packed size covers all of it.
        EXPECT_EQ(back.size(), UncompressBuffer(zip.data() + local + 30 + names[i].size(), packed,
                                                back.data(), back.size()));
        EXPECT_EQ(datas[i], back);
        local += 30 + names[i].size() + packed;
    }
    // The end record is 22 bytes with no comment, so it starts 22 bytes before the end of the
    // file.
    const size_t end = zip.size() - 22;
    EXPECT_EQ(0x06054B50u, Le(zip, end, 4));
    EXPECT_EQ(0u, Le(zip, end + 4, 4));
    EXPECT_EQ(2u, Le(zip, end + 8, 2));
    EXPECT_EQ(2u, Le(zip, end + 10, 2));
    // The central directory holds two 46-byte fixed parts (92 bytes) plus both names, and starts
    // right where the last local entry's data ends.
    EXPECT_EQ(92u + names[0].size() + names[1].size(), Le(zip, end + 12, 4));
    EXPECT_EQ(local, Le(zip, end + 16, 4));
    EXPECT_EQ(0u, Le(zip, end + 20, 2));
    // Each central record repeats the 24 bytes from the local header's version-needed through
    // name-length fields, has zero extra, comment, disk and internal-attribute fields, and sets
    // the archive attribute.
    size_t central = local;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0x02014B50u, Le(zip, central, 4));
        EXPECT_EQ(20u, Le(zip, central + 4, 2));
        EXPECT_EQ(zip.substr(localOffsets[i] + 4, 24), zip.substr(central + 6, 24));
        EXPECT_EQ(std::string(8, '\0'), zip.substr(central + 30, 8));
        EXPECT_NE(0u, Le(zip, central + 38, 4) & kAttributeArchive);
        EXPECT_EQ(localOffsets[i], Le(zip, central + 42, 4));
        EXPECT_EQ(names[i], zip.substr(central + 46, names[i].size()));
        central += 46 + names[i].size();
    }
    // The last central record must end exactly where the end record begins, so nothing lies
    // between them.
    EXPECT_EQ(end, central);
    EXPECT_FALSE(HasTemporaryFiles(dir));
}

TEST(ZipWriter, ShortNameListNamesTheRestByFile) {
    const std::string dir = Folder("names");
    const std::string report = dir + "bugreport.txt", log = dir + "other.log",
                      shot = dir + "shot.png";
    test::WriteBytes(report, "report body");
    test::WriteBytes(log, "log body");
    test::WriteBytes(shot, "");
    const std::string archive = dir + "names.zip";
    // The names list is shorter than the file list and its second name is empty; both the empty
    // name and the missing third one fall back to the file's own name. The empty shot.png is still
    // stored.
    ASSERT_TRUE(WriteZip(archive, {report, log, shot}, {"report.txt", ""}));
    ListForCheckers(archive, {"report.txt", "other.log", "shot.png"}, {report, log, shot});
    const std::string zip = test::ReadBytes(archive);
    // The first local name starts at offset 30; offset 10 of the end record holds the total entry
    // count.
    EXPECT_EQ("report.txt", zip.substr(30, 10));
    EXPECT_EQ(3u, Le(zip, zip.size() - 22 + 10, 2));
}

// Names come in Windows-1252 and are stored in UTF-8; exactly the non-ASCII ones carry the
// UTF-8 flag (bit 11), in the local header and, through its copy, in the central record, and
// are marked as made on NTFS (zipinfo garbles UTF-8 names of MS-DOS entries).
TEST(ZipWriter, NonAsciiNamesAreUtf8WithTheFlag) {
    const std::string dir = Folder("utf8");
    const std::string first = dir + "first.txt", second = dir + "second.txt";
    test::WriteBytes(first, "caf\xe9");
    test::WriteBytes(second, "plain");
    const std::string archive = dir + "names.zip";
    // "café ü.txt", "€ 5‰.log" in Windows-1252; the third keeps its ASCII file name.
    const std::vector<std::string> names{"caf\xe9 \xfc.txt", "\x80 5\x89.log"};
    const std::string utf8[] = {"caf\xc3\xa9 \xc3\xbc.txt", "\xe2\x82\xac 5\xe2\x80\xb0.log",
                                "second.txt"};
    ASSERT_TRUE(WriteZip(archive, {first, second, second}, names));
    ListForCheckers(archive, {utf8[0], utf8[1], utf8[2]}, {first, second, second});
    const std::string zip = test::ReadBytes(archive);
    size_t local = 0;
    // The central directory is found through its offset, stored 16 bytes into the end record.
    size_t central = Le(zip, zip.size() - 22 + 16, 4);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t flags = i < 2 ? 0x800 : 0;
        EXPECT_EQ(flags, Le(zip, local + 6, 2));
        EXPECT_EQ(utf8[i].size(), Le(zip, local + 26, 2));
        EXPECT_EQ(utf8[i], zip.substr(local + 30, utf8[i].size()));
        EXPECT_EQ(flags, Le(zip, central + 8, 2));
        // The version-made-by field is 0x0B14 for the UTF-8 entries and plain 20 for the ASCII
        // one.
        EXPECT_EQ(i < 2 ? 0x0B14u : 20u, Le(zip, central + 4, 2)); // made by NTFS or MS-DOS
        EXPECT_EQ(utf8[i], zip.substr(central + 46, utf8[i].size()));
        // Each local entry is skipped by its fixed part, its stored UTF-8 name and the packed size
        // read from its own header.
        local += 30 + utf8[i].size() + Le(zip, local + 18, 4);
        central += 46 + utf8[i].size();
    }
}

TEST(ZipWriter, UnreadableFilesAreSkipped) {
    const std::string dir = Folder("skip");
    const std::string present = dir + "present.txt";
    test::WriteBytes(present, "still here");
    const std::string archive = dir + "skip.zip";
    // Two missing files and a folder are skipped. Names pair with the input list by position, so
    // the present file, which is second, takes "second.txt".
    ASSERT_TRUE(WriteZip(archive, {dir + "missing-1.txt", present, dir + "missing-2.txt", dir},
                         {"first.txt", "second.txt"}));
    ListForCheckers(archive, {"second.txt"}, {present});
    // size - 12 is offset 10 of the 22-byte end record, the total entry count; only the present
    // file was stored.
    EXPECT_EQ(1u, Le(test::ReadBytes(archive), test::ReadBytes(archive).size() - 12, 2));
}

TEST(ZipWriter, NothingToStoreLeavesNoArchive) {
    const std::string dir = Folder("none");
    const std::string archive = dir + "none.zip";
    EXPECT_FALSE(WriteZip(archive, {dir + "missing.txt", dir + "gone.txt"}));
    EXPECT_FALSE(test::Exists(archive));
    EXPECT_FALSE(WriteZip(archive, {}));
    EXPECT_FALSE(test::Exists(archive));
    // No temporary file may remain after either failure.
    EXPECT_TRUE(test::FilesIn(dir).empty());
}

TEST(ZipWriter, FailureKeepsTheOldArchiveAndSuccessReplacesIt) {
    const std::string dir = Folder("replace");
    const std::string archive = dir + "old.zip", source = dir + "new.txt";
    test::WriteBytes(archive, "previous archive");
    // A failed write must leave the existing archive's bytes untouched; the later success replaces
    // them.
    EXPECT_FALSE(WriteZip(archive, {dir + "missing.txt"}));
    EXPECT_EQ("previous archive", test::ReadBytes(archive));
    test::WriteBytes(source, "new content");
    EXPECT_TRUE(WriteZip(archive, {source}));
    ListForCheckers(archive, {"new.txt"}, {source});
    EXPECT_FALSE(HasTemporaryFiles(dir));
}

TEST(ZipWriter, ArchiveInAMissingFolderFails) {
    const std::string dir = Folder("nofolder");
    test::WriteBytes(dir + "x.txt", "x");
    // The archive's own folder is missing, so nothing can be created there.
    EXPECT_FALSE(WriteZip(dir + "no-such-folder/x.zip", {dir + "x.txt"}));
}

// Date packs (year - 1980) << 9 | month << 5 | day, time packs hour << 11 | minute << 5 | second /
// 2, so 59 seconds becomes 29. Years before 1980 clamp to 0x21 (1 January, midnight) and those
// past the 7-bit year range clamp to the latest stamp, with 29 for the seconds.
TEST(FileAccess, DosStampRange) {
    const struct {
        int y, mo, d, h, mi, s;
        uint16_t date, time;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x21, 0},
        {2024, 2, 29, 13, 45, 59, (44 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29},
        {1979, 12, 31, 23, 59, 59, 0x21, 0},
        {2200, 6, 1, 1, 2, 3, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const FileStamp stamp = DosStamp(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(c.date, stamp.dosDate);
        EXPECT_EQ(c.time, stamp.dosTime);
    }
}

TEST(FileAccess, ReplacingFileCommitsOrLeavesTheTargetAlone) {
    const std::string dir = Folder("replacing");
    const std::string target = dir + "target.bin";
    test::WriteBytes(target, "old");
    {
        // Writes go somewhere other than the target until the file is committed; leaving the scope
        // without committing keeps "old" and leaves only target.bin in the folder. Position counts
        // the 17 bytes written.
        ReplacingFile file(target);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.Write("new, half written"));
        EXPECT_EQ(17u, file.Position());
        EXPECT_EQ("old", test::ReadBytes(target));
    }
    EXPECT_EQ("old", test::ReadBytes(target));
    EXPECT_EQ(std::vector<std::string>{"target.bin"}, test::FilesIn(dir));
    EXPECT_TRUE(WriteFileReplacing(target, "new"));
    EXPECT_EQ("new", test::ReadBytes(target));
    EXPECT_TRUE(WriteFileReplacing(dir + "fresh.bin", ""));
    EXPECT_TRUE(test::Exists(dir + "fresh.bin"));
    EXPECT_FALSE(ReplacingFile(dir + "missing/x.bin").IsOpen());
    // A missing parent folder makes both the open and the one-call write fail.
    EXPECT_FALSE(WriteFileReplacing(dir + "missing/x.bin", "x"));
    EXPECT_FALSE(HasTemporaryFiles(dir));

    std::string bytes;
    FileStamp stamp;
    EXPECT_TRUE(ReadWholeFile(target, bytes, &stamp));
    EXPECT_EQ("new", bytes);
    // The top 7 bits of the date are years since 1980, so this checks that a stamp was read back
    // for the freshly written file.
    EXPECT_GE(stamp.dosDate >> 9, 2024 - 1980);
    EXPECT_FALSE(ReadWholeFile(dir + "missing.bin", bytes));
    // A failed read leaves the output string empty rather than holding the previous contents.
    EXPECT_EQ("", bytes);
    EXPECT_TRUE(RemoveFile(target));
    // The second removal fails because the file is already gone.
    EXPECT_FALSE(RemoveFile(target));
}

} // namespace
} // namespace qv
