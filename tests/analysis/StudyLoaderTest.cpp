// The study file format and the load command's outcomes.
#include "analysis/StudyData.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

const std::string kPath = "C:\\data\\trial.txt";
const std::string kReadError = "Error reading values from C:\\data\\trial.txt.";
const std::string kZero = "You cannot have studies with a variance of zero.";

struct LoadCase {
    const char* name;
    std::string text;
    LoadStatus status;
    std::vector<double> effects; // when Ok
    std::vector<double> variances;
};

const std::string kLong64(64, '1');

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
    {"longer token is split after 64 characters",
     "h\n" + kLong64 + "22 0.5\n",
     LoadStatus::Ok,
     {1.111111111111111111111111111111111111111111111111111111111111111e63},
     {22}},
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

TEST(StudyLoader, FileFormatCases) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const LoadCase& c = kCases[i];
        SCOPED_TRACE(std::to_string(i) + ": " + c.name);
        const LoadOutcome outcome = ParseStudyText(c.text, kPath);
        ASSERT_EQ(static_cast<int>(outcome.Status), static_cast<int>(c.status)) << outcome.Message;
        if (c.status != LoadStatus::Ok) continue;
        const StudyData& data = outcome.Data;
        EXPECT_EQ(data.StudyCount, static_cast<int>(c.effects.size()));
        EXPECT_EQ(data.Effects, c.effects);
        EXPECT_EQ(data.Variances, c.variances);
        ASSERT_EQ(data.Weights.size(), c.variances.size());
        for (size_t j = 0; j < c.variances.size(); ++j) {
            EXPECT_DOUBLE_EQ(data.Weights[j], 1 / c.variances[j]) << j;
        }
        EXPECT_EQ(data.FilePath, kPath);
        EXPECT_TRUE(outcome.Message.empty());
    }
}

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
        std::ofstream out(path, std::ios::binary);
        out << "Effect Variance\r\n0.5 0.04\r\n-0.2 0.06\r\n";
    }
    const LoadOutcome outcome = LoadStudyFile(path);
    std::remove(path.c_str());
    ASSERT_TRUE(outcome.Ok()) << outcome.Message;
    EXPECT_EQ(outcome.Data.StudyCount, 2);
    EXPECT_EQ(outcome.Data.FilePath, path);
    EXPECT_EQ(DataLabelText(outcome.Data), "loader-test.txt: 2 studies");
}

TEST(StudyLoader, TheExampleFileLoads) {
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
    EXPECT_EQ(outcome.Message, "Cannot open the file " + path + ".");
}

// A file claiming many lines but holding few numbers fails at the first study that reads the
// end of the file, without sizing arrays for every claimed line.
TEST(StudyLoader, ManyEmptyLinesFailQuickly) {
    const std::string text = "h\n0.5 0.04\n" + std::string(2000000, '\n');
    const LoadOutcome outcome = ParseStudyText(text, kPath);
    EXPECT_EQ(outcome.Status, LoadStatus::ZeroVariance);
}

} // namespace
