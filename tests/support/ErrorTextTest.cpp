// The lookup order of error texts, driven through a fake message source that records what
// it was asked.
#include "support/ErrorText.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// What the fake source was asked, in order: "t<code>", "n<code>", "s<code>".
std::vector<std::string> asked;

// Statuses are recorded in decimal, so 0xC0000005 appears as "t3221225477". Only that status
// translates, to system code 998.
bool FakeTranslate(uint32_t status, uint32_t& code) {
    asked.push_back(std::string("t").append(std::to_string(status)));
    if (status != 0xC0000005) return false;
    code = 998;
    return true;
}

bool FakeNetwork(uint32_t code, std::string& text) {
    asked.push_back(std::string("n").append(std::to_string(code)));
    if (code != 2102) return false;
    // The expected result shows each CRLF in the text turned into one space, which leaves a
    // trailing space after the last line.
    text = "The workstation driver\r\nis not installed.\r\n";
    return true;
}

bool FakeSystem(uint32_t code, std::string& text) {
    asked.push_back(std::string("s").append(std::to_string(code)));
    if (code == 998)
        text = "Invalid access to memory location.\r\n";
    else if (code == 2)
        text = "File not found.";
    else if (code == 2200)
        text = "From the system table.";
    else
        return false;
    return true;
}

constexpr ErrorTextSource kFake{FakeTranslate, FakeNetwork, FakeSystem};

// The recorded calls show the order. In these cases the translate source is asked only for codes
// of 0x40000000 and above. The network source is asked for 2102 and 2200, and the system source is
// asked last. If none answers, the exception-code table or "Unknown error $" with lowercase hex is
// used.
TEST(ErrorText, LookupOrderAndOneLineTexts) {
    const struct {
        uint32_t code;
        std::string text;
        std::vector<std::string> asked;
    } cases[] = {
        {2, "File not found.", {"s2"}},
        {0xC0000005, "Invalid access to memory location. ", {"t3221225477", "s998"}},
        {2102, "The workstation driver is not installed. ", {"n2102"}},
        {2200, "From the system table.", {"n2200", "s2200"}},
        {0xC0000094, "Integer division by zero.", {"t3221225620", "s3221225620"}},
        {0xC00000FD, "Stack overflow.", {"t3221225725", "s3221225725"}},
        {0x3FFFFFFF, "Unknown error $3fffffff", {"s1073741823"}},
        {0x40000000, "Unknown error $40000000", {"t1073741824", "s1073741824"}},
        {0, "Unknown error $0", {"s0"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Clearing before each case means the comparison sees only the calls made by that case.
        asked.clear();
        EXPECT_EQ(cases[i].text, ErrorCodeTextFrom(kFake, cases[i].code));
        EXPECT_EQ(cases[i].asked, asked);
    }
}

TEST(ErrorText, MissingSourcesFallBackToTheTable) {
    const ErrorTextSource none{nullptr, nullptr, nullptr};
    // With every source null, the access violation text comes from the exception-code table, and
    // 123 falls through to "Unknown error $7b".
    EXPECT_EQ("Access violation.", ErrorCodeTextFrom(none, 0xC0000005));
    EXPECT_EQ("Unknown error $7b", ErrorCodeTextFrom(none, 123));
    // A network error whose module is missing goes to the system table.
    const ErrorTextSource systemOnly{nullptr, nullptr, FakeSystem};
    asked.clear();
    EXPECT_EQ("From the system table.", ErrorCodeTextFrom(systemOnly, 2200));
    EXPECT_EQ(std::vector<std::string>{"s2200"}, asked);
}

TEST(ErrorText, EveryNamedExceptionCodeHasAText) {
    const uint32_t named[] = {0xC0000005, 0xC000008C, 0xC000008D, 0xC000008E, 0xC000008F,
                              0xC0000090, 0xC0000091, 0xC0000092, 0xC0000093, 0xC0000094,
                              0xC0000095, 0xC0000096, 0xC00000FD, 0xC000013A};
    // Every named exception code must give a non-null, non-empty text. The custom code 0xE0000001
    // has no entry and gives nullptr.
    for (uint32_t code : named) {
        SCOPED_TRACE(code);
        ASSERT_NE(nullptr, ExceptionCodeText(code));
        EXPECT_NE("", std::string(ExceptionCodeText(code)));
    }
    EXPECT_EQ(nullptr, ExceptionCodeText(0xE0000001));
}

} // namespace
} // namespace qv
