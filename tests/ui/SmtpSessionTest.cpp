// The SMTP dialogue against a scripted server in memory: what the client sends, in which order,
// how it reacts to refusals, and the mail the server receives (headers, dot-stuffed body,
// base64 attachments decoded back to their bytes), with the progress areas it walks through.
#include "crashreport/ui/SmtpSession.h"
#include "crashreport/ui/MimeBoundary.h"
#include "tests/ui/FakeProgressAlert.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qv {
namespace {

// A mail server that answers each command line by a script; in the DATA phase it collects the
// message up to CR LF "." CR LF.
class TScriptedServer final : public IUploadSocket {
public:
    // These are the replies the server gives. A test may change any of them before calling
    // SendSmtpMail.
    std::string greeting = "220 mx ready\r\n";
    // The EHLO reply offers LOGIN in the AUTH= form, so by default the client logs in.
    std::string ehlo = "250-mx hello\r\n250 AUTH=LOGIN PLAIN\r\n";
    std::string helo = "250 mx\r\n";
    // Keyed by the text inside "RCPT TO:<...>". Addresses not in the map get 250.
    std::map<std::string, std::string> rcpt; // address -> reply (default 250)
    std::string dataEnd = "250 queued\r\n";
    std::string quit = "221 bye\r\n";
    bool connectFails = false;

    std::vector<std::string> hosts;    // every Connect
    // Commands from every session are kept in one list, in arrival order, without CR LF.
    std::vector<std::string> commands; // every command line, per session
    std::vector<std::string> messages; // every message received

    // Each connection starts a new session: the greeting is queued, and leftover input and DATA
    // state from an earlier host are dropped. Port and timeout are ignored.
    bool Connect(const std::string& host, uint16_t, int32_t) override {
        hosts.push_back(host);
        if (connectFails) return false;
        out_ = greeting;
        in_.clear();
        inData_ = false;
        return true;
    }
    bool Send(const char* data, size_t size, int32_t) override {
        // A send of more than 1024 bytes fails, so a client that writes a whole message in one
        // call fails the test.
        if (size > 1024) return false; // the client must send in pieces
        in_.append(data, size);
        // Each piece is processed at once, so replies are queued before the client's next Receive.
        Process();
        return true;
    }
    int32_t Receive(char* buffer, size_t size, int32_t) override {
        // An empty queue stands for a timeout: -1 is returned and nothing is copied.
        if (out_.empty()) return -1; // nothing within the wait
        size_t n = std::min(size, out_.size());
        out_.copy(buffer, n);
        out_.erase(0, n);
        return static_cast<int32_t>(n);
    }
    void Close() override {}

private:
    // Complete lines are taken from the buffered input, and a partial line waits for the next
    // Send. In the DATA phase the message is cut at CR LF "." CR LF, keeping its last CR LF, and
    // the end-of-data reply is queued.
    void Process() {
        for (;;) {
            if (inData_) {
                size_t end = in_.find("\r\n.\r\n");
                if (end == std::string::npos) return;
                messages.push_back(in_.substr(0, end + 2));
                // Adding 5 skips CR LF "." CR LF, so commands that follow the message in the same
                // piece are still read as lines.
                in_.erase(0, end + 5);
                inData_ = false;
                out_ += dataEnd;
                continue;
            }
            size_t lf = in_.find("\r\n");
            if (lf == std::string::npos) return;
            std::string line = in_.substr(0, lf);
            in_.erase(0, lf + 2);
            commands.push_back(line);
            out_ += Answer(line);
        }
    }
    // Commands are matched by prefix or by exact text, and anything unknown gets 500.
    std::string Answer(const std::string& line) {
        if (line.rfind("EHLO ", 0) == 0) return ehlo;
        if (line.rfind("HELO ", 0) == 0) return helo;
        // The two 334 challenges and the 235 are given only for the account and password of
        // ClientMail, sent in base64.
        if (line == "AUTH LOGIN") return "334 VXNlcm5hbWU6\r\n";
        if (line == "ZGV2") return "334 UGFzc3dvcmQ6\r\n";   // "dev"
        if (line == "c2VjcmV0") return "235 ok\r\n";         // "secret"
        if (line.rfind("MAIL FROM:", 0) == 0) return "250 ok\r\n";
        if (line.rfind("RCPT TO:<", 0) == 0) {
            // Offset 9 skips "RCPT TO:<", and the size minus 10 also leaves out the closing ">".
            std::string address = line.substr(9, line.size() - 10);
            auto it = rcpt.find(address);
            return it == rcpt.end() ? "250 ok\r\n" : it->second;
        }
        if (line == "DATA") {
            // From here on, Process collects the bytes that follow as the message.
            inData_ = true;
            return "354 go ahead\r\n";
        }
        if (line == "RSET") return "250 ok\r\n";
        if (line == "QUIT") return quit;
        return "500 what\r\n";
    }

    std::string in_, out_;
    bool inData_ = false;
};

// Files kept in memory. Size gives -1 for a missing file and Open fails for it, while Read returns
// bytes from the current offset until the file is used up.
class TMemoryFiles final : public IUploadFiles {
public:
    std::map<std::string, std::string> files;
    std::string unreadable; // a file whose reading fails half-way

    int64_t Size(const std::string& path) override {
        auto it = files.find(path);
        return it == files.end() ? -1 : static_cast<int64_t>(it->second.size());
    }
    bool Open(const std::string& path) override {
        open_ = files.count(path) ? path : "";
        at_ = 0;
        return !open_.empty();
    }
    int64_t Read(char* buffer, size_t size) override {
        // The file marked unreadable gives its first piece and then fails, which stands for a read
        // error half-way through.
        if (open_ == unreadable && at_ > 0) return -1;
        const std::string& data = files[open_];
        size_t n = std::min(size, data.size() - at_);
        data.copy(buffer, n, at_);
        at_ += n;
        return static_cast<int64_t>(n);
    }
    void CloseFile() override { open_.clear(); }

private:
    std::string open_;
    size_t at_ = 0;
};

// Each character in the alphabet adds 6 bits, and a byte is emitted whenever 8 or more bits are
// held, so four characters give 24 bits and three bytes. Characters outside the alphabet, such as
// CR, LF and "=", are skipped.
std::string DecodeBase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        size_t v = alphabet.find(c);
        if (v == std::string::npos) continue; // line ends, padding
        bits = bits << 6 | static_cast<uint32_t>(v);
        if ((count += 6) >= 8) {
            count -= 8;
            // count is how many bits are left below the emitted byte. The mask drops older bits
            // above it, so only the low bits of the growing value matter.
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// A complete mail for client mode: a relay with an account, a subject with a byte above 0x7F so it
// must be encoded, and a body with lines starting with a dot so they must be stuffed.
TSmtpMail ClientMail() {
    TSmtpMail mail;
    mail.recipients = "Dev <dev@example.org>";
    mail.sender = "Ann <ann@user.org>";
    mail.server = "relay.example.org";
    mail.port = 2525;
    mail.account = "dev";
    mail.password = "secret";
    mail.subject = "Crash in Stra\xDF" "e";
    mail.body = "line one\r\n.\r\n.NET 8\r\nend";
    mail.computerName = "PC1";
    mail.date = "3 Dec 2026 05:07:09 UT";
    mail.messageId = "<0000000000000001@Brevanta>";
    return mail;
}

TEST(SmtpSession, ClientModeWithLoginAndAttachments) {
    TScriptedServer server;
    TMemoryFiles files;
    std::string binary;
    // 3000 bytes over many byte values, so the base64 round trip checks more than plain text.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 + i / 256);
    files.files = {{"C:\\t\\bugreport.txt", "report\r\n.dot line\r\n"},
                   {"C:\\t\\screen.PNG", binary},
                   {"C:\\t\\empty.txt", ""}};
    TSmtpMail mail = ClientMail();
    // The list mixes a present file, a missing one and an empty one. sendAs gives, by position,
    // the name each file is sent under.
    mail.files = {"C:\\t\\bugreport.txt", "C:\\t\\missing.txt", "C:\\t\\empty.txt",
                  "C:\\t\\screen.PNG"};
    mail.sendAs = {"bugreport.txt", "missing.txt", "empty.txt", "screen.png"};
    test::TFakeProgressAlert progress;
    // The third member is the mail-server lookup, which client mode does not use.
    ASSERT_TRUE(SendSmtpMail(mail, &progress, {&server, &files, nullptr}));

    EXPECT_EQ(server.hosts, std::vector<std::string>{"relay.example.org"});
    // The computer name goes with EHLO, then account and password in base64, the bare sender
    // address, one RCPT per recipient, DATA and QUIT.
    const std::vector<std::string> commands = {
        "EHLO PC1", "AUTH LOGIN", "ZGV2", "c2VjcmV0", "MAIL FROM:<ann@user.org>",
        "RCPT TO:<dev@example.org>", "DATA", "QUIT"};
    EXPECT_EQ(server.commands, commands);
    ASSERT_EQ(server.messages.size(), 1u);
    const std::string& m = server.messages[0];
    const std::string b = kMimeBoundary;
    // The headers open the message in this order; rfind at position 0 only tests for this prefix.
    EXPECT_EQ(m.rfind("To: Dev <dev@example.org>\r\nFrom: Ann <ann@user.org>\r\n"
                      "Subject: =?UTF-8?B?Q3Jhc2ggaW4gU3RyYcOfZQ==?=\r\n"
                      "Date: 3 Dec 2026 05:07:09 UT\r\n"
                      "Message-ID: <0000000000000001@Brevanta>\r\n"
                      "MIME-Version: 1.0\r\n",
                      0),
              0u)
        << m.substr(0, 300);
    // The body arrives dot-stuffed and is followed by CR LF and the first boundary.
    EXPECT_NE(m.find("\r\nline one\r\n..\r\n..NET 8\r\nend\r\n--" + b + "\r\n"), std::string::npos);
    // Two parts, in list order; the missing and the empty file are left out.
    size_t report = m.find("name=\"bugreport.txt\"");
    size_t shot = m.find("Content-Type: image/png; name=\"screen.png\"");
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(shot, std::string::npos);
    EXPECT_LT(report, shot);
    EXPECT_EQ(m.find("empty.txt"), std::string::npos);
    EXPECT_EQ(m.find("missing.txt"), std::string::npos);
    // The attachment data starts after the blank line that ends its part headers and runs up to
    // the closing boundary.
    size_t shotData = m.find("\r\n\r\n", shot) + 4;
    size_t shotEnd = m.find("--" + b + "--\r\n", shotData);
    ASSERT_NE(shotEnd, std::string::npos);
    std::string encoded = m.substr(shotData, shotEnd - shotData);
    EXPECT_EQ(DecodeBase64(encoded), binary);
    // Each base64 line, without its CR LF, is at most 76 characters long.
    for (size_t at = 0, lf; (lf = encoded.find("\r\n", at)) != std::string::npos; at = lf + 2)
        EXPECT_LE(lf - at, 76u);

    // Areas: the preparation, then connect ... QUIT with two attachments; all walked through.
    ASSERT_EQ(progress.areas.size(), 1u + 11u + 2u);
    EXPECT_EQ(progress.areas[0].text, "Prepare attachments...");
    EXPECT_EQ(progress.areas[1].text, "Connecting to server...");
    // Area 10 is the 20-byte report: one 57-byte line, weight 3. Area 11 is the 3000-byte picture:
    // 53 lines, weight 159.
    EXPECT_EQ(progress.areas[10].weight, 3 * ((20 + 56) / 57));
    EXPECT_EQ(progress.areas[11].weight, 3 * ((3000 + 56) / 57));
    // The walk ends on the last of the 14 areas, with the position at its full value of 1000.
    EXPECT_EQ(progress.current, 13);
    EXPECT_EQ(progress.position, 1000);
}

TEST(SmtpSession, GreetingAndLoginRules) {
    // EHLO refused falls back to HELO, but with an account HELO cannot log in, so nothing is sent.
    // EHLO accepted without LOGIN on offer also ends at once with QUIT. LOGIN as the last word is
    // still found.
    struct Case {
        const char* ehlo;
        bool withAccount;
        bool sent;
        const char* secondCommand;
    } cases[] = {
        {"500 no\r\n", false, true, "HELO PC1"},      // EHLO refused, HELO without login
        {"500 no\r\n", true, false, "HELO PC1"},      // ... but an account needs login
        {"250 mx\r\n", true, false, "QUIT"},          // login not offered
        {"250-mx\r\n250 AUTH PLAIN LOGIN\r\n", true, true, "AUTH LOGIN"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TScriptedServer server;
        TMemoryFiles files;
        server.ehlo = cases[i].ehlo;
        TSmtpMail mail = ClientMail();
        // An empty account and password mean no login is attempted.
        if (!cases[i].withAccount) mail.account = mail.password = "";
        EXPECT_EQ(SendSmtpMail(mail, nullptr, {&server, &files, nullptr}), cases[i].sent)
            << "case " << i;
        ASSERT_GE(server.commands.size(), 2u) << "case " << i;
        EXPECT_EQ(server.commands[1], cases[i].secondCommand) << "case " << i;
        // Whether the send succeeds or fails, the session always ends with QUIT.
        EXPECT_EQ(server.commands.back(), "QUIT") << "case " << i;
    }
}

TEST(SmtpSession, FailuresAfterAcceptanceAndSilence) {
    TMemoryFiles files;
    {
        // Success also needs the server to accept QUIT. A refused QUIT fails the send even though
        // the message was received.
        TScriptedServer server; // mail accepted, QUIT refused: not sent
        server.quit = "500 no\r\n";
        EXPECT_FALSE(SendSmtpMail(ClientMail(), nullptr, {&server, &files, nullptr}));
        EXPECT_EQ(server.messages.size(), 1u);
    }
    {
        TScriptedServer server; // the mail refused at its end
        server.dataEnd = "554 rejected\r\n";
        EXPECT_FALSE(SendSmtpMail(ClientMail(), nullptr, {&server, &files, nullptr}));
    }
    {
        TScriptedServer server; // no greeting at all
        // Without a greeting the client sends nothing at all, not even EHLO.
        server.greeting = "";
        EXPECT_FALSE(SendSmtpMail(ClientMail(), nullptr, {&server, &files, nullptr}));
        EXPECT_TRUE(server.commands.empty());
    }
    {
        TScriptedServer server; // garbage instead of a greeting
        server.greeting = "HTTP/1.1 400 Bad Request\r\n";
        EXPECT_FALSE(SendSmtpMail(ClientMail(), nullptr, {&server, &files, nullptr}));
    }
    {
        TScriptedServer server; // every recipient refused
        // The only recipient is refused, so DATA is never sent, yet the session still closes with
        // QUIT.
        server.rcpt["dev@example.org"] = "550 no such user\r\n";
        EXPECT_FALSE(SendSmtpMail(ClientMail(), nullptr, {&server, &files, nullptr}));
        EXPECT_EQ(server.commands.back(), "QUIT");
    }
    {
        TScriptedServer server; // an attachment that cannot be read in full
        TMemoryFiles broken;
        broken.files["a.bin"] = std::string(5000, 'x');
        broken.unreadable = "a.bin";
        TSmtpMail mail = ClientMail();
        mail.files = {"a.bin"};
        mail.sendAs = {"a.bin"};
        // A read failure part-way through an attachment makes the whole send fail.
        EXPECT_FALSE(SendSmtpMail(mail, nullptr, {&server, &broken, nullptr}));
    }
    {
        TScriptedServer server; // empty subject and body: RSET, nothing sent
        TSmtpMail mail = ClientMail();
        // An empty subject and body are refused after the envelope, so RSET is sent just before
        // QUIT.
        mail.subject = mail.body = "";
        EXPECT_FALSE(SendSmtpMail(mail, nullptr, {&server, &files, nullptr}));
        EXPECT_EQ(server.commands[server.commands.size() - 2], "RSET");
    }
}

// In server mode, with an empty server, each recipient gets its own connection in list order. Each
// domain is looked up only once, and the send succeeds if any recipient is accepted.
TEST(SmtpSession, ServerModeLooksUpEachDomainAndSucceedsWhenOneIsAccepted) {
    TScriptedServer server;
    TMemoryFiles files;
    server.rcpt["a@one.org"] = "550 no\r\n";
    TSmtpMail mail = ClientMail();
    mail.server = "";
    mail.account = mail.password = "";
    mail.recipients = "a@one.org, B <b@two.org>, c@ONE.org";
    std::vector<std::string> lookups;
    // The lookup maps an address to "mx." plus its domain and records the addresses it is asked
    // about.
    auto lookup = [&](const std::string& address) {
        lookups.push_back(address);
        return "mx." + address.substr(address.find('@') + 1);
    };
    test::TFakeProgressAlert progress;
    EXPECT_TRUE(SendSmtpMail(mail, &progress, {&server, &files, lookup}));
    EXPECT_EQ(lookups, (std::vector<std::string>{"a@one.org", "b@two.org"}));
    EXPECT_EQ(server.hosts, (std::vector<std::string>{"mx.one.org", "mx.two.org", "mx.one.org"}));
    // Only two messages arrive, because the first connection's recipient is refused and gets no
    // DATA.
    EXPECT_EQ(server.messages.size(), 2u);
    // There is one preparation area plus twelve areas per connection, each connection starting
    // with a search area of weight 500. The walk ends on index 36, the last area.
    ASSERT_EQ(progress.areas.size(), 1u + 3u * 12u);
    EXPECT_EQ(progress.areas[1].text, "Searching for mail server...");
    EXPECT_EQ(progress.areas[1].weight, 500);
    EXPECT_EQ(progress.current, 36);
    EXPECT_EQ(progress.position, 1000);

    TScriptedServer unused; // no mail server found: nothing sent, no connection
    // A lookup that finds no server leaves the mail unsent, and no connection is made.
    EXPECT_FALSE(SendSmtpMail(mail, nullptr, {&unused, &files, [](const std::string&) {
                                                  return std::string();
                                              }}));
    EXPECT_TRUE(unused.hosts.empty());
}

} // namespace
} // namespace qv
