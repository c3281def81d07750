// Judging upload replies, piece by piece and complete, and which redirect targets may open.
#include "crashreport/ui/HttpReply.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr auto More = THttpVerdict::NeedMore;
constexpr auto Ok = THttpVerdict::Success;
constexpr auto Fail = THttpVerdict::Failure;

TEST(HttpReply, Judgement) {
    struct Case {
        std::string reply;
        bool complete;
        THttpVerdict verdict;
        const char* status;
        const char* location;
        int continues;
    } cases[] = {
        {"", false, More, "", "", 0},
        {"", true, Fail, "", "", 0},
        {"HTTP/1.1 200 OK\r\n", false, Ok, "200", "", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, Ok, "200", "", 0},
        {"HTTP/1.0 200\n", false, Ok, "200", "", 0},
        {"HTTP/1.1 200", false, More, "", "", 0},
        {"HTTP/1.1 200", true, Ok, "200", "", 0},
        {"HTTP/1.1 20", true, Fail, "20", "", 0},
        {"HTTP/1.1  \t 200   OK\r\n", false, Ok, "200", "", 0},
        {"HTTP/1.1 404 Not Found\r\n\r\n", false, Fail, "404", "", 0},
        {"HTTP/1.1 2000 OK\r\n", false, Fail, "2000", "", 0},
        {"HTTP/1.1\r\n", false, Fail, "", "", 0},
        {"garbage without any line end", true, Fail, "without", "", 0},
        {"\r\n\r\n", false, Fail, "", "", 0},
        // Interim replies.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false, Ok, "200", "", 1},
        {"HTTP/1.1 100 Continue\r\n\r\n", false, More, "", "", 1},
        {"HTTP/1.1 100 Continue\r\n\r\n", true, Fail, "", "", 1},
        {"HTTP/1.1 100 Continue\r\n", false, More, "", "", 1},
        {"HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\nHTTP/1.1 2", false, More, "", "", 1},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\n", false, Ok,
         "200", "", 2},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Oops\r\n", false, Fail, "500", "", 1},
        // Redirects.
        {"HTTP/1.1 302 Found\r\nLocation: http://example.org/thanks?id=7\r\n\r\n", false, Ok, "302",
         "http://example.org/thanks?id=7", 0},
        {"HTTP/1.1 302 Found\nServer: x\nlocation:   https://example.org/t  \n", false, Ok, "302",
         "https://example.org/t", 0},
        {"HTTP/1.1 302 Found\r\nServer: x\r\n\r\nLocation: http://late/\r\n", false, Fail, "302",
         "", 0},
        {"HTTP/1.1 302 Found\r\nServer: x\r\n", false, More, "302", "", 0},
        {"HTTP/1.1 302 Found\r\nServer: x\r\n", true, Fail, "302", "", 0},
        {"HTTP/1.1 302 Found\r\nLocation: http://cut", true, Fail, "302", "", 0},
        {"HTTP/1.1 302", true, Fail, "302", "", 0},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: C:\\x.exe\r\n", false, Ok,
         "302", "C:\\x.exe", 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        THttpReplyJudgement judgement = JudgeHttpReply(cases[i].reply, cases[i].complete);
        EXPECT_EQ(judgement.verdict, cases[i].verdict);
        EXPECT_EQ(judgement.status, cases[i].status);
        EXPECT_EQ(judgement.location, cases[i].location);
        EXPECT_EQ(judgement.continueReplies, cases[i].continues);
    }
}

TEST(HttpReply, WebAddresses) {
    struct Case {
        const char* url;
        bool web;
    } cases[] = {
        {"http://example.org/thanks", true},
        {"HTTPS://example.org/a?b=c&d=%20", true},
        {"http://127.0.0.1:8080/", true},
        {"http://", false},
        {"https:/example.org", false},
        {"file:///C:/Windows/system32/calc.exe", false},
        {"C:\\Windows\\system32\\calc.exe", false},
        {"calc.exe", false},
        {"\\\\server\\share\\x.exe", false},
        {"javascript:alert(1)", false},
        {"mailto:a@example.org", false},
        {" http://example.org/", false},
        {"http://example.org/ x", false},
        {"http://example.org/\" --flag", false},
        {"http://example.org/\xE4", false},
        {"", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IsWebAddress(cases[i].url), cases[i].web);
    }
}

} // namespace
} // namespace qv
