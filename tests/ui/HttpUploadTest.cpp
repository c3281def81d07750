// The whole upload against a fake socket, fake files and a fake progress window: the bytes on
// the wire, the progress areas, the reply handling and every failure path. The same upload
// meets real servers and a real proxy under Wine (tests/ui/upload_peer.py).
#include "crashreport/ui/HttpReply.h"
#include "crashreport/ui/HttpUpload.h"
#include "crashreport/ui/MimeBoundary.h"
#include "tests/ui/FakeProgressAlert.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

const std::string B = kMimeBoundary;

class TFakeSocket final : public IUploadSocket {
public:
    bool Connect(const std::string& h, uint16_t p, int32_t waitMs) override {
        host = h;
        port = p;
        connectWait = waitMs;
        return accept;
    }
    bool Send(const char* data, size_t size, int32_t) override {
        EXPECT_LE(size, 1024u);
        EXPECT_GT(size, 0u);
        if (sendFailsAfter >= 0 && static_cast<int64_t>(sent.size() + size) > sendFailsAfter)
            return false;
        sent.append(data, size);
        ++writes;
        return true;
    }
    int32_t Receive(char* buffer, size_t size, int32_t waitMs) override {
        receiveWaits.push_back(waitMs);
        if (next == replies.size()) return silentAtEnd ? -1 : 0;
        std::string& piece = replies[next];
        size_t n = std::min(size, piece.size());
        std::copy_n(piece.data(), n, buffer);
        piece.erase(0, n);
        if (piece.empty()) ++next;
        received += n;
        return static_cast<int32_t>(n);
    }
    void Close() override { ++closes; }

    bool accept = true;
    int64_t sendFailsAfter = -1;
    std::vector<std::string> replies = {"HTTP/1.1 200 OK\r\n\r\n"};
    bool silentAtEnd = false;
    size_t next = 0;
    std::string host;
    uint16_t port = 0;
    int32_t connectWait = 0;
    std::string sent;
    int writes = 0;
    int closes = 0;
    std::vector<int32_t> receiveWaits;
    size_t received = 0;
};

class TFakeFiles final : public IUploadFiles {
public:
    int64_t Size(const std::string& path) override {
        auto it = files.find(path);
        return it == files.end() ? -1 : static_cast<int64_t>(it->second.size());
    }
    bool Open(const std::string& path) override {
        auto it = files.find(path);
        if (it == files.end() || path == unopenable) return false;
        open = &it->second;
        readPos = 0;
        failing = path == failsHalfway;
        return true;
    }
    int64_t Read(char* buffer, size_t size) override {
        if (failing && readPos >= open->size() / 2) return -1;
        size_t n = std::min(size, open->size() - readPos);
        std::copy_n(open->data() + readPos, n, buffer);
        readPos += n;
        return static_cast<int64_t>(n);
    }
    void CloseFile() override { open = nullptr; }

    std::map<std::string, std::string> files;
    std::string unopenable;
    std::string failsHalfway;
    const std::string* open = nullptr;
    size_t readPos = 0;
    bool failing = false;
};

// One upload with fakes; the progress window is prepared as the send operation leaves it.
struct TRun {
    TRun() {
        request.server = "http://bugs.example.org/cgi/upload";
        progress.AddArea("Prepare attachments...", 1000);
        system.socket = &socket;
        system.files = &files;
        system.proxyText = [this] { return proxy; };
        system.openAddress = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
    }
    bool Upload() { return UploadViaHttp(request, &progress, system); }
    // The header lines and the body as sent.
    std::string Header() const { return socket.sent.substr(0, socket.sent.find("\r\n\r\n") + 2); }
    std::string Body() const { return socket.sent.substr(socket.sent.find("\r\n\r\n") + 4); }

    TUploadRequest request;
    TFakeSocket socket;
    TFakeFiles files;
    test::TFakeProgressAlert progress;
    TUploadSystem system;
    std::string proxy;
    std::vector<std::string> opened;
};

std::string HeaderLine(const std::string& header, const std::string& name) {
    size_t at = header.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    size_t end = header.find("\r\n", at + 2);
    return header.substr(at + 2, end - at - 2);
}

TEST(HttpUpload, RequestBytes) {
    TRun run;
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>(i * 7);
    run.files.files = {{"a.bin", binary}, {"empty.txt", ""}, {"b.txt", "report\r\n"}};
    run.request.files = {"a.bin", "missing.bin", "empty.txt", "b.txt"};
    run.request.sendAs = {"a.bin", "m.bin", "e.txt", "bugreport.txt"};
    run.request.fieldNames = {"Shot", "M", "E", "BugReport"};
    run.request.fields = {{"MailFrom", "Ann <ann@example.org>"}, {"Product", "Quorvane"}};
    run.request.sender = "Ann <ann@example.org>";
    run.request.account = "ann";
    run.request.password = "pw";
    ASSERT_TRUE(run.Upload());

    const std::string expectedBody =
        "--" + B + "\r\nContent-Disposition: form-data; name=\"MailFrom\"\r\n\r\n" +
        "Ann <ann@example.org>\r\n--" + B +
        "\r\nContent-Disposition: form-data; name=\"Product\"\r\n\r\nQuorvane" + "\r\n--" + B +
        "\r\nContent-Disposition: form-data; name=\"Shot\"; filename=\"a.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        binary + "\r\n--" + B +
        "\r\nContent-Disposition: form-data; name=\"BugReport\"; filename=\"bugreport.txt\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nreport\r\n" +
        "\r\n--" + B + "--\r\n";
    EXPECT_EQ(run.Body(), expectedBody);
    const std::string header = run.Header();
    EXPECT_EQ(header.substr(0, header.find("\r\n")), "POST /cgi/upload HTTP/1.1");
    EXPECT_EQ(HeaderLine(header, "Content-Length"),
              "Content-Length: " + std::to_string(expectedBody.size()));
    EXPECT_EQ(HeaderLine(header, "Host"), "Host: bugs.example.org:80");
    EXPECT_EQ(HeaderLine(header, "From"), "From: <ann@example.org>");
    EXPECT_EQ(HeaderLine(header, "Authorization"), "Authorization: Basic YW5uOnB3");
    EXPECT_EQ(run.socket.host, "bugs.example.org");
    EXPECT_EQ(run.socket.port, 80);
    EXPECT_EQ(run.socket.closes, 1);
    // 1024-byte pieces: the file alone takes three writes.
    EXPECT_GE(run.socket.writes, 3 + 3);
}

TEST(HttpUpload, EmptyRequestAndPort) {
    TRun run;
    run.request.server = "https://127.0.0.1/a/b.php";
    run.request.port = 8080;
    ASSERT_TRUE(run.Upload());
    EXPECT_EQ(run.Body(), "--" + B + "--\r\n");
    EXPECT_EQ(HeaderLine(run.Header(), "Content-Length"),
              "Content-Length: " + std::to_string(B.size() + 6));
    EXPECT_EQ(HeaderLine(run.Header(), "Host"), "Host: 127.0.0.1:8080");
    EXPECT_EQ(HeaderLine(run.Header(), "Authorization"), "(none)");
    EXPECT_EQ(HeaderLine(run.Header(), "From"), "(none)");
    EXPECT_EQ(run.socket.sent.substr(0, 26), "POST /a/b.php HTTP/1.1\r\nHo");
    EXPECT_EQ(run.socket.host, "127.0.0.1");
    EXPECT_EQ(run.socket.port, 8080);
}

TEST(HttpUpload, ProgressAreas) {
    TRun run;
    run.files.files = {
        {"r.txt", std::string(5000, 'r')}, {"s.png", std::string(100, 's')}, {"z.zip", ""}};
    run.request.files = {"r.txt", "s.png", "z.zip"};
    run.request.sendAs = {"bugreport.txt", "screenShot.png", "z.zip"};
    run.request.fieldNames = {"BugReport", "ScreenShot", "z.zip"};
    run.request.fields = {{"MailFrom", "x"}};
    ASSERT_TRUE(run.Upload());

    const int64_t fieldsLength = static_cast<int64_t>(
        std::string("\r\n--" + B + "\r\nContent-Disposition: form-data; name=\"MailFrom\"\r\n\r\nx")
            .size());
    const std::vector<test::TFakeProgressAlert::TArea> expected = {
        {"Prepare attachments...", 1000},
        {"Connecting to server...", 100},
        {"", 100},
        {"Setting fields...", fieldsLength + 100},
        {"Sending attachments...", (9 + 5000 + 13 + 135) / 16},
        {"Sending attachments...", (10 + 100 + 14 + 135) / 16},
        {"", 100},
        {"Finalizing...", 500},
    };
    ASSERT_EQ(run.progress.areas.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.progress.areas[i].text, expected[i].text);
        EXPECT_EQ(run.progress.areas[i].weight, expected[i].weight);
    }
    // Every area is passed through in order, the connect shows its text for two areas, and
    // the bar ends at 1000 on the last one.
    std::vector<int32_t> entered;
    for (const auto& move : run.progress.moves)
        if (move.position == 0 || move.position == 1000)
            if (entered.empty() || entered.back() != move.area) entered.push_back(move.area);
    EXPECT_EQ(entered, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(run.progress.ShownText(2), "Connecting to server...");
    EXPECT_EQ(run.progress.current, 7);
    EXPECT_EQ(run.progress.position, 1000);
    // Within the 5000-byte file the position follows the bytes sent.
    std::vector<int32_t> positions;
    for (const auto& move : run.progress.moves)
        if (move.area == 4 && move.position > 0) positions.push_back(move.position);
    EXPECT_EQ(positions, (std::vector<int32_t>{204, 409, 614, 819, 1000}));
}

TEST(HttpUpload, Proxy) {
    struct Case {
        const char* proxyText;
        bool useProxy;
        const char* host;
        uint16_t port;
        const char* requestLine;
    } cases[] = {
        {"", true, "bugs.example.org", 8080, "POST /cgi/upload HTTP/1.1"},
        {"127.0.0.1:3128", true, "127.0.0.1", 3128,
         "POST http://bugs.example.org:8080/cgi/upload HTTP/1.1"},
        {"http=cache.lan:81 https=cache.lan:443", true, "cache.lan", 81,
         "POST http://bugs.example.org:8080/cgi/upload HTTP/1.1"},
        {"127.0.0.1:3128", false, "bugs.example.org", 8080, "POST /cgi/upload HTTP/1.1"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TRun run;
        run.request.port = 8080;
        run.proxy = cases[i].proxyText;
        HttpUseSystemProxy = cases[i].useProxy;
        bool sent = run.Upload();
        HttpUseSystemProxy = true;
        ASSERT_TRUE(sent);
        EXPECT_EQ(run.socket.host, cases[i].host);
        EXPECT_EQ(run.socket.port, cases[i].port);
        EXPECT_EQ(run.Header().substr(0, run.Header().find("\r\n")), cases[i].requestLine);
        EXPECT_EQ(HeaderLine(run.Header(), "Host"), "Host: bugs.example.org:8080");
    }
}

TEST(HttpUpload, Replies) {
    struct Case {
        std::vector<std::string> replies;
        bool silentAtEnd;
        bool sent;
        std::vector<std::string> opened;
    } cases[] = {
        {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"}, false, true, {}},
        {{"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"}, false, true, {}},
        {{"HTTP/1.1 100 Continue\r\n\r\n"}, false, false, {}},
        {{"HTTP/1.1 100 Continue\r\n\r\n"}, true, false, {}},
        {{"HTTP/1.1 302 Found\r\nLocation: http://example.org/ok\r\n\r\n"},
         false,
         true,
         {"http://example.org/ok"}},
        {{"HTTP/1.1 302 Found\r\n", "Location: https://example.org/ok\r\n"},
         true,
         true,
         {"https://example.org/ok"}},
        {{"HTTP/1.1 302 Found\r\nLocation: file:///C:/Windows/notepad.exe\r\n\r\n"},
         false,
         true,
         {}},
        {{"HTTP/1.1 302 Found\r\nLocation: C:\\Windows\\notepad.exe\r\n\r\n"}, false, true, {}},
        {{"HTTP/1.1 302 Found\r\n\r\n"}, false, false, {}},
        {{"HTTP/1.1 500 Internal Server Error\r\n\r\n"}, false, false, {}},
        {{"HTTP/1.1", " 2", "00 OK\r\n"}, false, true, {}},
        {{}, true, false, {}},
        {{}, false, false, {}},
        {{std::string(6000, 'x')}, false, false, {}},
        {{"HTTP/1.1 200 OK"}, true, true, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TRun run;
        run.socket.replies = cases[i].replies;
        run.socket.silentAtEnd = cases[i].silentAtEnd;
        EXPECT_EQ(run.Upload(), cases[i].sent);
        EXPECT_EQ(run.opened, cases[i].opened);
        EXPECT_EQ(run.socket.closes, 1);
        EXPECT_EQ(run.progress.position, 1000);
        // Never more than 5120 bytes are read in all.
        EXPECT_LE(run.socket.received, kHttpReplyLimit);
    }
}

TEST(HttpUpload, ReplyWaitDefaultsToSevenSeconds) {
    EXPECT_EQ(HttpReplyWaitMs.load(), 7000);
    EXPECT_TRUE(HttpUseSystemProxy.load());
    TRun run;
    run.socket.replies = {};
    run.socket.silentAtEnd = true;
    EXPECT_FALSE(run.Upload());
    EXPECT_EQ(run.socket.connectWait, 7000);
    ASSERT_EQ(run.socket.receiveWaits.size(), 1u);
    EXPECT_GT(run.socket.receiveWaits[0], 6900);
    EXPECT_LE(run.socket.receiveWaits[0], 7000);
}

TEST(HttpUpload, Failures) {
    enum class Fault { Refused, SendFails, Unreadable, ReadFails, BadPort };
    struct Case {
        Fault fault;
        bool closingLineSent;
    } cases[] = {
        {Fault::Refused, false},  {Fault::SendFails, false}, {Fault::Unreadable, true},
        {Fault::ReadFails, true}, {Fault::BadPort, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TRun run;
        run.files.files = {{"a", std::string(4000, 'a')}, {"b", "bb"}};
        run.request.files = {"a", "b"};
        run.request.sendAs = {"a", "b"};
        run.request.fieldNames = {"A", "B"};
        switch (cases[i].fault) {
        case Fault::Refused:
            run.socket.accept = false;
            break;
        case Fault::SendFails:
            run.socket.sendFailsAfter = 2000;
            break;
        case Fault::Unreadable:
            run.files.unopenable = "a";
            break;
        case Fault::ReadFails:
            run.files.failsHalfway = "a";
            break;
        case Fault::BadPort:
            run.request.port = 70000;
            break;
        }
        EXPECT_FALSE(run.Upload());
        EXPECT_TRUE(run.socket.receiveWaits.empty()); // no reply is awaited
        const std::string closing = "\r\n--" + B + "--\r\n";
        bool closed = run.socket.sent.size() >= closing.size() &&
                      run.socket.sent.compare(run.socket.sent.size() - closing.size(),
                                              closing.size(), closing) == 0;
        EXPECT_EQ(closed, cases[i].closingLineSent);
        // The file after the unreadable one is not sent.
        EXPECT_EQ(run.socket.sent.find("name=\"B\""), std::string::npos);
        EXPECT_GE(run.socket.closes, 1);
    }
}

} // namespace
} // namespace qv
