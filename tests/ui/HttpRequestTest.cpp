// The text of upload requests: target, proxy, fields, file parts and header.
#include "crashreport/ui/HttpRequest.h"
#include "crashreport/ui/MimeBoundary.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

const std::string B = kMimeBoundary;

TEST(HttpRequest, Target) {
    struct Case {
        const char* server;
        const char* host;
        const char* path;
    } cases[] = {
        {"bugs.example.org", "bugs.example.org", "/"},
        {"bugs.example.org/upload.php", "bugs.example.org", "/upload.php"},
        {"http://bugs.example.org/cgi/up?x=1", "bugs.example.org", "/cgi/up?x=1"},
        {"https://10.0.0.1/a/b/", "10.0.0.1", "/a/b/"},
        {"ftp://host/p://q", "host", "/p://q"},
        {"http=proxy/a b", "proxy", "/a"},
        {"", "", "/"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        THttpTarget target = ParseHttpTarget(cases[i].server);
        EXPECT_EQ(target.host, cases[i].host);
        EXPECT_EQ(target.path, cases[i].path);
    }
}

TEST(HttpRequest, ProxyText) {
    struct Case {
        const char* text;
        bool present;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"", false, "", 0},
        {"   ", false, "", 0},
        {"proxy.example.org:3128", true, "proxy.example.org", 3128},
        {"http://127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"http=cache:81 https=secure:443 ftp=files:21", true, "cache", 81},
        {"ftp=files:21 http=http://cache:82", true, "cache", 82},
        {"ftp=files:21;http=cache:83;https=cache:443", true, "cache", 83},
        {"plainhost", true, "plainhost", 80},
        {"host:0", true, "host:0", 80},
        {"host:65536", true, "host:65536", 80},
        {"host:65535/", true, "host", 65535},
        {"host:12ab", true, "host:12ab", 80},
        {":8080", false, "", 0},
        {"http://", false, "", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::optional<THttpProxy> proxy = ParseProxyText(cases[i].text);
        ASSERT_EQ(proxy.has_value(), cases[i].present);
        if (!proxy) continue;
        EXPECT_EQ(proxy->host, cases[i].host);
        EXPECT_EQ(proxy->port, cases[i].port);
    }
}

TEST(HttpRequest, FieldsBlockAndParts) {
    EXPECT_EQ(FieldsBlock({}), "");
    EXPECT_EQ(FieldsBlock({{"MailFrom", "Ann <ann@example.org>"}, {"Empty", ""}}),
              "\r\n--" + B + "\r\nContent-Disposition: form-data; name=\"MailFrom\"\r\n\r\n" +
                  "Ann <ann@example.org>" + "\r\n--" + B +
                  "\r\nContent-Disposition: form-data; name=\"Empty\"\r\n\r\n");
    EXPECT_EQ(FilePartHead("BugReport", "bugreport.txt"),
              "\r\n--" + B +
                  "\r\nContent-Disposition: form-data; name=\"BugReport\"; "
                  "filename=\"bugreport.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n");
    EXPECT_EQ(ClosingLine(), "\r\n--" + B + "--\r\n");
}

TEST(HttpRequest, SenderAddress) {
    struct Case {
        const char* sender;
        const char* address;
    } cases[] = {
        {"ann@example.org", "ann@example.org"},
        {"  ann@example.org ", "ann@example.org"},
        {"Ann Lee <ann@example.org>", "ann@example.org"},
        {"Brevanta <dev@example.org", "dev@example.org"},
        {"<>", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SenderAddress(cases[i].sender), cases[i].address);
    }
}

TEST(HttpRequest, Header) {
    const std::string common =
        "Connection: close\r\nPragma: no-cache\r\nUser-Agent: Brevanta/3.0\r\n"
        "Content-Type: multipart/form-data; boundary=" +
        B + "\r\n";
    struct Case {
        THttpRequestHead head;
        std::string expected;
    } cases[] = {
        {{{"bugs.example.org", "/up"}, 80, false, "", "", "", 42},
         "POST /up HTTP/1.1\r\nHost: bugs.example.org:80\r\n" + common + "Content-Length: 42\r\n"},
        {{{"127.0.0.1", "/cgi/x"},
          8080,
          true,
          "Ann <ann@example.org>",
          "Aladdin",
          "open sesame",
          5000000000ull},
         "POST http://127.0.0.1:8080/cgi/x HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + common +
             "Content-Length: 5000000000\r\nFrom: <ann@example.org>\r\n"
             "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {{{"h", "/"}, 80, false, "", "", "secret", 0},
         "POST / HTTP/1.1\r\nHost: h:80\r\n" + common +
             "Content-Length: 0\r\nAuthorization: Basic OnNlY3JldA==\r\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RequestHeader(cases[i].head), cases[i].expected);
    }
}

} // namespace
} // namespace qv
