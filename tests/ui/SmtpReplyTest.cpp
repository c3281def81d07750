// SMTP replies read from pieces of network data: single and multi-line replies, replies split
// anywhere, two replies in one piece, and what a hostile server may send.
#include "crashreport/ui/SmtpReply.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(SmtpReply, MultiLineReplyInEveryPieceSize) {
    const std::string text = "250-mx.example.org hello\r\n250-SIZE 1000\r\n250 AUTH LOGIN\r\n";
    for (size_t piece = 1; piece <= text.size(); ++piece) {
        TSmtpReplyReader reader;
        TSmtpReplyReader::TState state = TSmtpReplyReader::TState::NeedMore;
        for (size_t at = 0; at < text.size(); at += piece) {
            // Before the last piece the reader must still ask for more data, so a reply completed
            // too early fails here.
            ASSERT_EQ(state, TSmtpReplyReader::TState::NeedMore) << "piece " << piece;
            state = reader.Feed(text.data() + at, std::min(piece, text.size() - at));
        }
        // Only the final line, whose code is followed by a space instead of "-", completes the
        // reply.
        ASSERT_EQ(state, TSmtpReplyReader::TState::Complete) << "piece " << piece;
        TSmtpReply reply = reader.Take();
        EXPECT_EQ(reply.code, 250);
        // The lines keep the text after the code and separator, without CR LF, all under one code.
        EXPECT_EQ(reply.lines, (std::vector<std::string>{"mx.example.org hello", "SIZE 1000",
                                                         "AUTH LOGIN"}));
    }
}

TEST(SmtpReply, TwoRepliesInOnePieceAndBareCodes) {
    TSmtpReplyReader reader;
    // A bare LF also ends a line, and a code with nothing after it is accepted as a reply.
    const std::string text = "220 ready\n354\r\n";
    ASSERT_EQ(reader.Feed(text.data(), text.size()), TSmtpReplyReader::TState::Complete);
    EXPECT_EQ(reader.Take().code, 220);
    // The second reply is already buffered by the first Feed, so feeding nothing returns it. Once
    // it is taken, another empty Feed needs more data.
    ASSERT_EQ(reader.Feed(nullptr, 0), TSmtpReplyReader::TState::Complete);
    TSmtpReply second = reader.Take();
    EXPECT_EQ(second.code, 354);
    // A bare code gives one empty line, not an empty list.
    EXPECT_EQ(second.lines, std::vector<std::string>{""});
    EXPECT_EQ(reader.Feed(nullptr, 0), TSmtpReplyReader::TState::NeedMore);
}

TEST(SmtpReply, HostileServers) {
    // Each text must put a new reader into Malformed at once. The last text reaches kMaxLine
    // characters without a line end.
    const std::string cases[] = {
        "hello there\r\n",                          // no code
        "25 short\r\n",                             // two digits
        "250x\r\n",                                 // no separator
        "250-first\r\n550 second\r\n",              // codes differ within one reply
        "999 out of range\r\n",                     // not a reply code
        std::string(TSmtpReplyReader::kMaxLine, 'a'), // a line without end
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TSmtpReplyReader reader;
        EXPECT_EQ(reader.Feed(cases[i].data(), cases[i].size()),
                  TSmtpReplyReader::TState::Malformed) << "case " << i;
        // Once a reply is malformed, the reader refuses even a valid reply fed afterwards.
        EXPECT_EQ(reader.Feed("250 ok\r\n", 8), TSmtpReplyReader::TState::Malformed)
            << "case " << i << ": stays failed";
    }
    TSmtpReplyReader endless;
    std::string line = "250-more\r\n";
    TSmtpReplyReader::TState state = TSmtpReplyReader::TState::NeedMore;
    // A multi-line reply that never ends is fed line by line. The loop allows one line more than
    // kMaxLines, so the reader has to stop at its bound.
    for (size_t i = 0; i <= TSmtpReplyReader::kMaxLines && state == TSmtpReplyReader::TState::NeedMore; ++i)
        state = endless.Feed(line.data(), line.size());
    EXPECT_EQ(state, TSmtpReplyReader::TState::Malformed);
}

TEST(SmtpReply, LoginAuthenticationOffered) {
    struct Case {
        std::vector<std::string> lines;
        bool offered;
    } cases[] = {
        {{"mx hello", "AUTH LOGIN PLAIN"}, true},
        {{"mx hello", "AUTH PLAIN LOGIN"}, true}, // last word of the line
        {{"AUTH=LOGIN"}, true},                   // the old form with "="
        {{"auth cram-md5 login"}, true},
        {{"AUTH PLAIN CRAM-MD5"}, false},
        {{"AUTH PLAIN XLOGIN"}, false},
        {{"XAUTH LOGIN"}, false},
        {{"SIZE 1000"}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TSmtpReply reply{250, cases[i].lines};
        // LOGIN counts only as a whole word after AUTH, whether after a space or in the AUTH=
        // form, in any letter case. XLOGIN, XAUTH and lines without AUTH do not count.
        EXPECT_EQ(SmtpOffersAuthLogin(reply), cases[i].offered) << "case " << i;
    }
}

} // namespace
} // namespace qv
