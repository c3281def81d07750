// Regression file of single instructions: bytes, expected length (0 = invalid) and text.
// After a deliberate change, regenerate with
//   QV_UPDATE_X86_REGRESSION=1 build/native/tests/diagnostics_tests --gtest_filter='X86Regression*'
// and review the file's diff before committing.
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"
#include "tests/diagnostics/x86/X86TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace X86;

constexpr uint32_t Base = 0x00401000;
// The path is rooted at QV_SOURCE_DIR, so update mode rewrites the file in the source tree.
const std::string FilePath =
    std::string(QV_SOURCE_DIR) + "/tests/diagnostics/x86/data/Regression.txt";

// Drops leading spaces and trailing spaces or \r from CRLF files: "  8B 45 08 \r" becomes "8B 45
// 08"; an all-space text becomes empty.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(" \r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Decodes bytes at Base; memory around holds a pointer for indirect calls.
void Decode(const std::vector<uint8_t>& bytes, int& length, std::string& text) {
    X86Test::TFakeMemory memory;
    memory.Put(Base, bytes);
    memory.Put32(0x00403000, 0x00405000);
    TInstruction in;
    // No register state and no tracking, so each line's text does not depend on the lines before
    // it.
    const bool valid = DecodeInstructionParts(memory, Base, nullptr, false, in);
    // A length of 0 marks an invalid instruction, as in the file's middle column.
    length = valid ? static_cast<int>(in.info.end - in.info.start) : 0;
    text = valid ? FormatInstruction(in, nullptr) : "invalid";
}

TEST(X86Regression, InstructionsKeepTheirLengthsAndTexts) {
    std::ifstream in(FilePath);
    ASSERT_TRUE(in) << FilePath;
    const bool update = std::getenv("QV_UPDATE_X86_REGRESSION") != nullptr;
    std::ostringstream rewritten;
    std::string line;
    int lineNumber = 0, cases = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Blank and comment lines are copied unchanged into the rewritten file.
        if (line.empty() || line[0] == '#') {
            rewritten << line << "\n";
            continue;
        }
        SCOPED_TRACE(testing::Message() << "line " << lineNumber << ": " << line);
        const size_t bar1 = line.find('|');
        // Each line has the form "bytes | length | text"; without a first bar, bar1 + 1 wraps to
        // 0, no second bar is found and the assertion stops the test.
        const size_t bar2 = line.find('|', bar1 + 1);
        ASSERT_NE(bar2, std::string::npos);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(X86Test::ParseHex(Trim(line.substr(0, bar1)), bytes));
        int length = 0;
        std::string text;
        Decode(bytes, length, text);
        // The rewritten line is built from the decoder's result, in the normal form, whatever the
        // file held.
        rewritten << Trim(line.substr(0, bar1)) << " | " << length << " | " << text << "\n";
        if (!update) {
            EXPECT_EQ(std::to_string(length), Trim(line.substr(bar1 + 1, bar2 - bar1 - 1)));
            EXPECT_EQ(text, Trim(line.substr(bar2 + 1)));
        }
        ++cases;
    }
    // An empty or truncated file cannot pass without testing anything.
    EXPECT_GT(cases, 100);
    // The file is written only after every line has been read; a failed assertion returns earlier
    // and writes nothing.
    if (update) std::ofstream(FilePath) << rewritten.str();
}

} // namespace
