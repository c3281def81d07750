// The Win32 sources of error texts and the locale's decimal separator. The wording differs
// between Windows and Wine, so the tests compare with what the system itself answers.
#include "support/ErrorText.h"
#include "support/NumberText.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace qv {
namespace {

std::string SystemText(DWORD code) {
    char buffer[4096];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    std::string line;
    for (char c : text) {
        if (c == '\r')
            line += ' ';
        else if (c != '\n')
            line += c;
    }
    return line;
}

TEST(ErrorTextWin, SystemCodesGiveTheSystemTextOnOneLine) {
    const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY};
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        const std::string expected = SystemText(code);
        ASSERT_NE("", expected) << "the system has no text for this code";
        const std::string text = ErrorCodeText(code);
        EXPECT_EQ(expected, text);
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
    }
}

TEST(ErrorTextWin, StatusCodesNeverEndInTheFallbackPhrase) {
    // Windows maps 0xC0000005 to ERROR_NOACCESS; a status the system cannot map (Wine keeps
    // them all unmapped) gets the built-in text.
    const DWORD statuses[] = {0xC0000005, 0xC0000094, 0xC00000FD, 0xC000008E};
    for (DWORD status : statuses) {
        SCOPED_TRACE(status);
        const std::string text = ErrorCodeText(status);
        EXPECT_NE("", text);
        EXPECT_EQ(std::string::npos, text.find(kUnknownErrorPhrase));
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
    }
}

TEST(ErrorTextWin, CodesWithoutTextGetThePhraseAndTheCode) {
    EXPECT_EQ("Unknown error $2ffffffe", ErrorCodeText(0x2FFFFFFE));
    EXPECT_EQ("Unknown error $e0001234", ErrorCodeText(0xE0001234));
}

TEST(ErrorTextWin, NetworkCodesAreAnsweredWithoutFailing) {
    // netmsg.dll may be missing; the system table then answers or the phrase does.
    const std::string text = ErrorCodeText(2102);
    EXPECT_NE("", text);
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
}

TEST(ErrorTextWin, DecimalSeparatorComesFromTheThreadLocale) {
    char buffer[8] = {};
    ASSERT_GT(GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], DecimalSeparatorChar());
    EXPECT_EQ(std::string("1") + buffer[0] + "50 KB", SizeText(1536));
}

} // namespace
} // namespace qv
