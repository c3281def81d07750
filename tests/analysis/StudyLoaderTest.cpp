// The study file format and the load command's outcomes.
#include "analysis/StudyData.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Windows-style path passed as the data set's path to every parse; ok outcomes must echo it in
// FilePath, and kReadError embeds it, so the two constants change together.
const std::string kPath = "C:\\data\\trial.txt";
// Message every ReadError outcome carries: "Error reading values from " plus kPath plus a full
// stop.
const std::string kReadError = "Error reading values from C:\\data\\trial.txt.";
const std::string kZero = "You cannot have studies with a variance of zero.";

// One table row: the text, the expected status, and the expected values. Effects and variances are
// compared only for Ok rows, so every other row leaves them empty.
struct LoadCase {
    const char* name;
    std::string text;
    LoadStatus status;
    std::vector<double> effects; // when Ok
    std::vector<double> variances;
};

// Sixty-four '1' digits, the longest token the loader accepts. On its own it reads as 1.11…e63 (64
// digits, so exponent 63). With "22" appended it has 66 characters and is refused whole.
const std::string kLong64(64, '1');

// The rows pin the reading rules. The first line is dropped as a header up to an LF only. The
// study count comes from the lines after it. The values are then read as one stream of tokens
// across lines, so a short line borrows from the next one and the last studies read past the end
// as 0.0, which shows up as ZeroVariance. Example: "h\n\n0.5 0.04\n0.3 0.09\n" counts three lines,
// hence three studies, but has only four numbers, so study 3 gets 0.0.
const LoadCase kCases[] = {
    {"LF line ends",
     "Effect Variance\n0.5 0.04\n0.3 0.09\n",
     LoadStatus::Ok,
     {0.5, 0.3},
     {0.04, 0.09}},
    {"CR LF line ends",
     "Effect Variance\r\n0.5 0.04\r\n0.3 0.09\r\n",
     LoadStatus::Ok,
     {0.5, 0.3},
     {0.04, 0.09}},
    {"no terminator after the last study",
     "h\n0.5 0.04\n0.3 0.09",
     LoadStatus::Ok,
     {0.5, 0.3},
     {0.04, 0.09}},
    {"CR alone: the header skip takes the whole file",
     "h\r0.5 0.04\r0.3 0.09\r",
     LoadStatus::ZeroVariance,
     {},
     {}},
    {"empty line after the last study counts a study",
     "h\n0.5 0.04\n\n",
     LoadStatus::ZeroVariance,
     {},
     {}},
    {"empty lines between studies are skipped by the reading",
     "h\n\n0.5 0.04\n0.3 0.09\n",
     LoadStatus::ZeroVariance,
     {},
     {}},
    {"extra columns are ignored",
     "h\n0.5 0.04 Smith 1999\n0.3 0.09 x y z\n",
     LoadStatus::Ok,
     {0.5, 0.3},
     {0.04, 0.09}},
    {"tabs and spaces alike",
     "h\n\t0.5\t 0.04\t\n 0.3\t\t0.09\n",
     LoadStatus::Ok,
     {0.5, 0.3},
     {0.04, 0.09}},
    {"comma is no decimal point", "h\n0,5 0.04\n", LoadStatus::ReadError, {}, {}},
    {"comma in the variance", "h\n0.5 0,04\n", LoadStatus::ReadError, {}, {}},
    {"header only, no terminator", "Effect Variance", LoadStatus::Ok, {}, {}},
    {"header only with terminator", "Effect Variance\r\n", LoadStatus::Ok, {}, {}},
    {"empty file", "", LoadStatus::ReadError, {}, {}},
    {"first line is discarded even with numbers",
     "0.9 0.01\n0.5 0.04\n",
     LoadStatus::Ok,
     {0.5},
     {0.04}},
    {"one number per line takes the variance from the next line",
     "h\n0.5\n0.04 9\n0.3 0.09\n",
     LoadStatus::ZeroVariance,
     {},
     {}},
    {"stream reading across lines", "h\n0.5\n0.04\n", LoadStatus::ZeroVariance, {}, {}},
    {"variance at the end of the file reads 0.0", "h\n0.5", LoadStatus::ZeroVariance, {}, {}},
    {"lone CR inside a skipped line", "h\n1 0.1\r2 0.2\n", LoadStatus::ZeroVariance, {}, {}},
    {"number forms",
     "h\n+0.5 4e-2\n.5 5.\n-1.5E+1 2.5e-1\n",
     LoadStatus::Ok,
     {0.5, 0.5, -15},
     {0.04, 5, 0.25}},
    {"negative variance", "h\n0.5 -0.04\n", LoadStatus::NegativeVariance, {}, {}},
    {"zero variance", "h\n0.5 0.04\n0.3 0\n", LoadStatus::ZeroVariance, {}, {}},
    {"negative zero variance", "h\n0.5 -0.0\n", LoadStatus::ZeroVariance, {}, {}},
    {"variance whose weight overflows", "h\n0.5 1e-310\n", LoadStatus::TinyVariance, {}, {}},
    {"variance underflowing to zero", "h\n0.5 1e-400\n", LoadStatus::ZeroVariance, {}, {}},
    {"effect underflowing to zero", "h\n1e-400 0.5\n", LoadStatus::Ok, {0}, {0.5}},
    {"number beyond the double range", "h\n1e400 0.5\n", LoadStatus::ReadError, {}, {}},
    {"token of 64 characters",
     "h\n" + kLong64 + " 0.5\n",
     LoadStatus::Ok,
     {1.111111111111111111111111111111111111111111111111111111111111111e63},
     {0.5}},
    {"a longer token is refused, never split into two numbers",
     "h\n" + kLong64 + "22 0.5\n",
     LoadStatus::ReadError,
     {},
     {}},
    {"a 65-character token after a good study",
     "E V\n0.5" + std::string(65, '0') + "1 0.04\n0.3 0.09\n",
     LoadStatus::ReadError,
     {},
     {}},
    {"control characters separate",
     std::string("h\n0.5\x01"
                 "0.04\x1f\n",
                 12),
     LoadStatus::Ok,
     {0.5},
     {0.04}},
    {"DEL (127) belongs to the token", "h\n0.5 0.04\x7f\n", LoadStatus::ReadError, {}, {}},
    {"NUL separates",
     std::string("h\n0.5\0"
                 "0.04\n",
                 11),
     LoadStatus::Ok,
     {0.5},
     {0.04}},
    {"8-bit characters belong to the token", "h\n0.5\xa0 0.04\n", LoadStatus::ReadError, {}, {}},
    {"bare sign", "h\n- 0.04\n", LoadStatus::ReadError, {}, {}},
    {"bare point", "h\n. 0.04\n", LoadStatus::ReadError, {}, {}},
    {"exponent without digits", "h\n1e 0.04\n", LoadStatus::ReadError, {}, {}},
    {"exponent without mantissa", "h\ne5 0.04\n", LoadStatus::ReadError, {}, {}},
    {"two points", "h\n1.2.3 0.04\n", LoadStatus::ReadError, {}, {}},
    {"hexadecimal", "h\n0x10 0.04\n", LoadStatus::ReadError, {}, {}},
    {"infinity", "h\ninf 0.04\n", LoadStatus::ReadError, {}, {}},
    {"not a number", "h\nnan 0.04\n", LoadStatus::ReadError, {}, {}},
};

// Token rules the rows expect: control bytes below space, NUL included, separate tokens, while DEL
// and 8-bit bytes join a token and spoil it. 1e-310 is subnormal, so its weight 1e310 exceeds the
// double maximum (TinyVariance); 1e-400 underflows to 0 (ZeroVariance as a variance, Ok as an
// effect); 1e400 is beyond range (ReadError).
TEST(StudyLoader, FileFormatCases) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const LoadCase& c = kCases[i];
        SCOPED_TRACE(std::to_string(i) + ": " + c.name);
        const LoadOutcome outcome = ParseStudyText(c.text, kPath);
        // ASSERT returns from the whole test, so the first row with a wrong status hides every
        // later row. The statuses are compared as ints so a failure prints both numbers.
        ASSERT_EQ(static_cast<int>(outcome.Status), static_cast<int>(c.status)) << outcome.Message;
        if (c.status != LoadStatus::Ok) continue;
        const StudyData& data = outcome.Data;
        EXPECT_EQ(data.StudyCount, static_cast<int>(c.effects.size()));
        EXPECT_EQ(data.Effects, c.effects);
        EXPECT_EQ(data.Variances, c.variances);
        ASSERT_EQ(data.Weights.size(), c.variances.size());
        for (size_t j = 0; j < c.variances.size(); ++j) {
            // Each weight must be the reciprocal of its variance within gtest's four-ULP
            // tolerance, e.g. 0.04 gives 25.
            EXPECT_DOUBLE_EQ(data.Weights[j], 1 / c.variances[j]) << j;
        }
        // The full path given to the parser is kept, not just its file-name part.
        EXPECT_EQ(data.FilePath, kPath);
        EXPECT_TRUE(outcome.Message.empty());
    }
}

// Each status has one fixed sentence. 1e-320 is subnormal and its reciprocal overflows a double,
// hence the weight message.
TEST(StudyLoader, MessagesAreTheExactTexts) {
    struct {
        std::string text;
        std::string message;
    } const cases[] = {
        {"h\n0,5 0.04\n", kReadError},
        {"", kReadError},
        {"h\n0.5 0.04\n\n", kZero},
        {"h\n0.5 -1\n", "You cannot have studies with a negative variance."},
        {"h\n0.5 1e-320\n",
         "You cannot have studies with a variance so close to zero that its weight overflows."},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ParseStudyText(cases[i].text, kPath).Message, cases[i].message);
    }
}

// Where the first problem is, and the warnings on lines the stream reading may misread.
TEST(StudyLoader, NotesTellWhere) {
    const struct {
        const char* name;
        std::string text;
        LoadStatus status;
        // Text of the first problem as NoteText renders it. Columns count bytes from 1 and a tab
        // counts as one, so in "\t0.3  0,25" the token "0,25" starts at column 7. The overlong
        // token "0.5", 65 zeros and "1" has 3 + 65 + 1 = 69 characters and is quoted only by its
        // start.
        std::string problem;
        // Notes on lines the stream reading may pair differently from their layout; empty for
        // well-formed files.
        std::vector<std::string> warnings;
    } cases[] = {
        {"comma", "Effect Variance\n0.5 0.04\n\t0.3  0,25\n", LoadStatus::ReadError,
         "line 3, column 7: \"0,25\" is not a number", {}},
        {"comma in the effect after CR LF", "h\r\n0.5 0.04\r\n0,5 1\r\n", LoadStatus::ReadError,
         "line 3, column 1: \"0,5\" is not a number", {}},
        {"too long", "h\n0.5" + std::string(65, '0') + "1 0.04\n", LoadStatus::ReadError,
         "line 2, column 1: \"0.5000000000000000000000...\" has 69 characters; a number has at "
         "most 64",
         {}},
        {"beyond the range", "h\n1 1e999\n", LoadStatus::ReadError,
         "line 2, column 3: \"1e999\" is beyond the range of a number", {}},
        {"empty file", "", LoadStatus::ReadError, "the file is empty: it has no header line", {}},
        {"zero variance", "h\n1 2\n3 0.0\n", LoadStatus::ZeroVariance,
         "line 3, column 3: study 2 has the variance \"0.0\"", {}},
        {"empty last line", "h\n1 2\n\n", LoadStatus::ZeroVariance,
         "line 3: study 2 reads past the end of the file, as 0.0 and 0.0",
         {"line 3: the line holds no number, yet counts as a study"}},
        {"missing variance takes the next effect", "h\n0.5\n0.3 0.09\n0.2 0.1\n",
         LoadStatus::ZeroVariance,
         "line 4: study 3 reads past the end of the file, as 0.0 and 0.0",
         {"line 2: the line holds only one number",
          "line 2: study 1 takes its effect size here and its variance from line 3"}},
        {"spans and short lines counted", "h\n1\n2\n3\n4\n5 6\n7 8\n", LoadStatus::ZeroVariance,
         "line 6: study 5 reads past the end of the file, as 0.0 and 0.0",
         {"line 2: the line holds only one number (and 3 more lines with fewer than two "
          "numbers)",
          "line 2: study 1 takes its effect size here and its variance from line 3 (and 1 "
          "more study across two lines)"}},
        {"negative variance", "h\n1 -2\n", LoadStatus::NegativeVariance,
         "line 2, column 3: study 1 has the variance \"-2\"", {}},
        {"tiny variance", "h\n1 1e-320\n", LoadStatus::TinyVariance,
         "line 2, column 3: study 1 has the variance \"1e-320\"", {}},
        {"CR alone", "h\r1 2\r3 4\r", LoadStatus::ZeroVariance,
         "line 2: study 1 reads past the end of the file, as 0.0 and 0.0",
         {"line 1: the lines end in CR alone, and only LF ends the header line: the header "
          "takes the whole file"}},
        {"good file, no notes", "h\n1 2 extra\n3 4\n", LoadStatus::Ok, "", {}},
        {"one-number line read through", "h\n1 2\n3\n4 5\n", LoadStatus::ZeroVariance,
         "line 4: study 3 reads past the end of the file, as 0.0 and 0.0",
         {"line 3: the line holds only one number",
          "line 3: study 2 takes its effect size here and its variance from line 4"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].name);
        const LoadOutcome outcome = ParseStudyText(cases[i].text, kPath);
        EXPECT_EQ(static_cast<int>(outcome.Status), static_cast<int>(cases[i].status));
        EXPECT_EQ(NoteText(outcome.Problem), cases[i].problem);
        std::vector<std::string> warnings;
        for (const LoadNote& note : outcome.Warnings)
            warnings.push_back(NoteText(note));
        EXPECT_EQ(warnings, cases[i].warnings);
    }
}

// A number of ten million characters is one refused token, not a value of about 1e63.
TEST(StudyLoader, AHugeNumberIsRefusedWhole) {
    // The token starts after "0.5 ", at column 5, and has ten million characters against the limit
    // of 64.
    const std::string text = "h\n0.5 " + std::string(10000000, '1') + "\n";
    const LoadOutcome outcome = ParseStudyText(text, kPath);
    EXPECT_EQ(outcome.Status, LoadStatus::ReadError);
    EXPECT_EQ(outcome.Message, kReadError);
    EXPECT_EQ(NoteText(outcome.Problem),
              "line 2, column 5: \"111111111111111111111111...\" has 10000000 characters; a "
              "number has at most 64");
}

// Line counting: a last line without a terminator counts, while a final LF, CR LF or lone CR adds
// no empty study. LF and CR LF may be mixed in one file. The empty line before a final LF in the
// table at 152 does count.
TEST(StudyLoader, CountsLinesAsAStringListDoes) {
    struct {
        std::string text;
        int studies;
    } const cases[] = {
        {"h", 0},
        {"h\n", 0},
        {"h\r\n", 0},
        {"h\r", 0},
        {"h\n1 1", 1},
        {"h\n1 1\n", 1},
        {"h\r\n1 1\r\n", 1},
        {"h\n1 1\n2 2\n3 3", 3},
        {"h\n1 1\r\n2 2\n3 3\r\n", 3},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const LoadOutcome outcome = ParseStudyText(cases[i].text, kPath);
        ASSERT_TRUE(outcome.Ok()) << outcome.Message;
        EXPECT_EQ(outcome.Data.StudyCount, cases[i].studies);
    }
}

// The label uses the part after the last backslash or slash. FileNamePart also drops a drive
// prefix such as "D:". Spaces in the name stay.
TEST(StudyLoader, LabelTextsUseTheNamePart) {
    StudyData data;
    data.FilePath = "C:\\data\\trial.txt";
    data.StudyCount = 12;
    EXPECT_EQ(DataLabelText(data), "trial.txt: 12 studies");
    data.FilePath = "/home/ann/meta/set one.txt";
    data.StudyCount = 0;
    EXPECT_EQ(DataLabelText(data), "set one.txt: 0 studies");
    EXPECT_EQ(FileNamePart("D:trial.txt"), "trial.txt");
    EXPECT_EQ(FileNamePart("trial.txt"), "trial.txt");
    EXPECT_STREQ(kNoDataLabel, "No Data");
}

TEST(StudyLoader, LoadsAFileFromDiskWithItsPath) {
    const std::string path = std::string(QV_BINARY_DIR) + "/loader-test.txt";
    {
        // Binary mode writes the CR LF bytes as given, without any text-mode translation of '\n'.
        // The block closes the stream so the bytes are on disk before the load.
        std::ofstream out(path, std::ios::binary);
        out << "Effect Variance\r\n0.5 0.04\r\n-0.2 0.06\r\n";
    }
    const LoadOutcome outcome = LoadStudyFile(path);
    // Removed before the assertions, so a failed ASSERT does not leave the file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(outcome.Ok()) << outcome.Message;
    EXPECT_EQ(outcome.Data.StudyCount, 2);
    EXPECT_EQ(outcome.Data.FilePath, path);
    EXPECT_EQ(DataLabelText(outcome.Data), "loader-test.txt: 2 studies");
}

TEST(StudyLoader, TheExampleFileLoads) {
    // Effects and weights are compared with exact equality, not a tolerance.
    const LoadOutcome outcome =
        LoadStudyFile(std::string(QV_SOURCE_DIR) + "/examples/eight-studies.txt");
    ASSERT_TRUE(outcome.Ok()) << outcome.Message;
    EXPECT_EQ(outcome.Data.StudyCount, 8);
    EXPECT_EQ(outcome.Data.Effects[5], -0.2);
    EXPECT_EQ(outcome.Data.Weights[0], 25);
}

TEST(StudyLoader, AMissingFileIsAnOpenFailure) {
    const std::string path = std::string(QV_BINARY_DIR) + "/no-such-study-file.txt";
    const LoadOutcome outcome = LoadStudyFile(path);
    EXPECT_EQ(outcome.Status, LoadStatus::OpenFailed);
    // Open failures carry "Cannot open the file " plus the full path given, plus a full stop.
    EXPECT_EQ(outcome.Message, "Cannot open the file " + path + ".");
}

// A folder fails to open on Windows but opens (and fails at reading) elsewhere: refused as a
// file that cannot be opened on both.
TEST(StudyLoader, AFolderIsAnOpenFailure) {
    // The tests folder of the build tree must exist as a directory for this case.
    const std::string path = std::string(QV_BINARY_DIR) + "/tests";
    const LoadOutcome outcome = LoadStudyFile(path);
    EXPECT_EQ(outcome.Status, LoadStatus::OpenFailed);
    EXPECT_EQ(outcome.Message, "Cannot open the file " + path + ".");
    EXPECT_EQ(NoteText(outcome.Problem), "it is a folder, not a file");
}

// A UTF-8 name outside every 8-bit code page opens on both builds (the wide functions on
// Windows) and keeps its name in the data set.
TEST(StudyLoader, ANameInAnyLanguageOpens) {
    const std::string name = "\xe7\xa0\x94\xe7\xa9\xb6 \xce\xa9mega.txt"; // U+7814 U+7A76, Omega
    const std::string path = std::string(QV_BINARY_DIR) + "/" + name;
    // Building a u8string makes std::filesystem::path read the bytes as UTF-8. A plain std::string
    // would be read in the native narrow encoding on Windows.
    const std::u8string u8(path.begin(), path.end());
    {
        std::ofstream out(std::filesystem::path(u8), std::ios::binary);
        out << "E V\n0.5 0.04\n0.3 0.09\n";
    }
    const LoadOutcome outcome = LoadStudyFile(path);
    // Removed before the assertions so a failure leaves no file behind.
    std::filesystem::remove(std::filesystem::path(u8));
    ASSERT_TRUE(outcome.Ok()) << outcome.Message;
    EXPECT_EQ(outcome.Data.FilePath, path);
    EXPECT_EQ(DataLabelText(outcome.Data), name + ": 2 studies");
}

// A file claiming many lines but holding few numbers fails at the first study that reads the
// end of the file, without sizing arrays for every claimed line.
TEST(StudyLoader, ManyEmptyLinesFailQuickly) {
    // The text has two million newline characters after the header. The first ends the "0.5 0.04"
    // line and the rest form 1,999,999 empty lines, so two million studies are claimed and study 2
    // already reads past the end.
    const std::string text = "h\n0.5 0.04\n" + std::string(2000000, '\n');
    const LoadOutcome outcome = ParseStudyText(text, kPath);
    EXPECT_EQ(outcome.Status, LoadStatus::ZeroVariance);
}

} // namespace
