/*
 * Sends one mail over SMTP through the socket and file reader of a TSmtpSystem. SendSmtpMail
 * builds the list of attachments, then runs either one session per recipient to a looked-up mail
 * server, or one session for the whole recipient text to the configured server. TSmtpRun drives a
 * session in order: connect, greeting, EHLO or HELO, optional AUTH LOGIN, envelope, content with
 * base64 MIME attachments (or RSET), and QUIT. Each reply must arrive within the reply wait. Each
 * session gets its own block of progress areas and completes one area per finished step.
 */
#include "crashreport/ui/SmtpSession.h"

#include "crashreport/ui/MailDns.h"
#include "crashreport/ui/MailText.h"
#include "crashreport/ui/SmtpReply.h"
#include "support/Base64.h"
#include "support/TextUtils.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace qv {

std::atomic<int32_t> SmtpReplyWaitMs{7000};
std::atomic<bool> SmtpSubjectUtf8{true};
std::string SmtpEnvelopeSender;

namespace {

// This is both the size of each piece Send hands to the socket and the size of the buffer Reply
// receives into.
constexpr size_t kPieceSize = 1024;

struct TMailFile {
    std::string path;
    std::string sendAs;
    int64_t size = 0;
};

// Pairs each file with the name at the same index in sendAs ("" when sendAs is shorter) and drops
// files whose size is 0 or negative, so SendFile may divide by the size.
std::vector<TMailFile> MailFiles(const TSmtpMail& mail, IUploadFiles& files) {
    std::vector<TMailFile> result;
    for (size_t i = 0; i < mail.files.size(); ++i) {
        int64_t size = files.Size(mail.files[i]);
        if (size <= 0) continue;
        result.push_back({mail.files[i], i < mail.sendAs.size() ? mail.sendAs[i] : "", size});
    }
    return result;
}

// The areas of one session: the lookup (server mode), connect, greeting, EHLO, login, MAIL
// FROM, RCPT, DATA, headers, body, one per attachment, the end of the data, QUIT. Each step of
// the dialogue completes one.
// Returns the number of areas added.
int32_t AddSessionAreas(IProgressAlert* progress, const TSmtpTexts& texts, bool lookup,
                        const std::vector<TMailFile>& files) {
    // Without a window no areas are added and 0 is returned, so the caller's area count does not
    // move.
    if (!progress) return 0;
    if (lookup) progress->AddArea(texts.mxLookMsg.c_str(), 500);
    progress->AddArea(texts.connMsg.c_str(), 100);
    progress->AddArea("", 100);
    progress->AddArea("", 200);
    progress->AddArea(texts.authMsg.c_str(), 200);
    progress->AddArea(texts.sendMailMsg.c_str(), 100);
    for (int i = 0; i < 4; ++i) progress->AddArea("", 100);
    for (const TMailFile& file : files)
        progress->AddArea(texts.sendAttMsg.c_str(), MimeAttachmentWeight(file.size));
    progress->AddArea(texts.sendFinalMsg.c_str(), 500);
    progress->AddArea("", 100);
    // The count must match the AddArea calls above: the optional lookup area, 11 fixed areas and
    // one per attachment.
    return (lookup ? 1 : 0) + 11 + static_cast<int32_t>(files.size());
}

class TSmtpRun {
public:
    TSmtpRun(const TSmtpMail& mail, IProgressAlert* progress, const TSmtpSystem& system,
             const std::vector<TMailFile>& files)
        : mail_(mail), progress_(progress), system_(system), files_(files),
          wait_(std::max<int32_t>(SmtpReplyWaitMs.load(), 0)) {}

    // One session to server for the recipient text; true when the mail was accepted and QUIT
    // answered.
    bool Session(const std::string& server, const std::string& recipients);

private:
    void Step() {
        if (progress_) progress_->AreaDone();
    }
    bool Send(const std::string& text);
    // Sends a command line (CR LF added) unless empty, then reads the reply.
    bool Command(const std::string& line, int expected);
    bool Reply(int expected);
    bool Greet();
    bool Login();
    bool Envelope(const std::string& sender, const std::string& recipients);
    bool Content(const std::string& recipients, const std::string& sender);
    bool SendFile(const TMailFile& file);

    const TSmtpMail& mail_;
    IProgressAlert* progress_;
    const TSmtpSystem& system_;
    const std::vector<TMailFile>& files_;
    int32_t wait_;
    TSmtpReplyReader reader_;
    TSmtpReply last_;
};

bool TSmtpRun::Send(const std::string& text) {
    // The first piece the socket refuses ends the whole send.
    for (size_t pos = 0; pos < text.size(); pos += kPieceSize) {
        size_t size = std::min(kPieceSize, text.size() - pos);
        if (!system_.socket->Send(text.data() + pos, size, wait_)) return false;
    }
    return true;
}

bool TSmtpRun::Reply(int expected) {
    using Clock = std::chrono::steady_clock;
    last_ = TSmtpReply{}; // code 0 until a whole reply has come
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_);
    // The reader may already hold a whole reply that came in with the bytes of the previous one,
    // so it is asked before anything is received.
    TSmtpReplyReader::TState state = reader_.Feed(nullptr, 0);
    char piece[kPieceSize];
    while (state == TSmtpReplyReader::TState::NeedMore) {
        // The deadline covers the whole reply, not each receive: with 7000 ms, a receive started
        // after 5000 ms may wait only the 2000 ms left.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        int32_t got = system_.socket->Receive(piece, sizeof piece, static_cast<int32_t>(left.count()));
        // Receiving no bytes ends the wait with last_ still at code 0, which Envelope reads as no
        // reply at all.
        if (got <= 0) return false;
        state = reader_.Feed(piece, static_cast<size_t>(got));
    }
    if (state != TSmtpReplyReader::TState::Complete) return false;
    last_ = reader_.Take();
    // A whole reply with another code fails but stays in last_, so callers can look at its code.
    return last_.code == expected;
}

bool TSmtpRun::Command(const std::string& line, int expected) {
    return Send(line + "\r\n") && Reply(expected);
}

bool TSmtpRun::Greet() {
    // A server that refuses EHLO, or does not answer it in time, is tried with HELO.
    if (Command("EHLO " + mail_.computerName, 250)) return true;
    bool greeted = Command("HELO " + mail_.computerName, 250);
    last_ = TSmtpReply{}; // HELO offers no extensions, so no login either
    return greeted;
}

bool TSmtpRun::Login() {
    // Otherwise last_ must still hold the EHLO reply offering LOGIN; each prompt must be answered
    // with 334, and the password with 235.
    if (mail_.account.empty() && mail_.password.empty()) return true;
    // Without EHLO's list (HELO answered) nothing is offered, so login fails there too.
    return SmtpOffersAuthLogin(last_) && Command("AUTH LOGIN", 334) &&
           Command(Base64Text(mail_.account), 334) && Command(Base64Text(mail_.password), 235);
}

bool TSmtpRun::Envelope(const std::string& sender, const std::string& recipients) {
    // Appended in order, not "<" + std::string: GCC 12 at -O3 reports a false -Wrestrict on
    // inserting in front (GCC bug 105329).
    std::string from;
    // A set SmtpEnvelopeSender is sent as it stands; otherwise the address of the sender text is
    // sent in angle brackets.
    if (SmtpEnvelopeSender.empty()) {
        from += '<';
        from += MailAddressOf(sender);
        from += '>';
    } else {
        from = SmtpEnvelopeSender;
    }
    if (!Command("MAIL FROM:" + from, 250)) return false;
    Step();
    bool accepted = false;
    // The envelope counts as accepted when at least one recipient was taken.
    for (const std::string& recipient : MailRecipients(recipients)) {
        if (!Send("RCPT TO:<" + MailAddressOf(recipient) + ">\r\n")) return false;
        // 251 (the server forwards) accepts as 250 does (RFC 5321, section 3.4). A refusal
        // leaves the next recipient to try; no reply at all ends the session.
        if (Reply(250) || last_.code == 251) accepted = true;
        else if (last_.code == 0) return false;
    }
    Step();
    return accepted;
}

bool TSmtpRun::SendFile(const TMailFile& file) {
    IUploadFiles& files = *system_.files;
    // The attachment's MIME head is sent before the file is opened; if either fails, the file
    // fails with nothing read.
    if (!Send(MimeAttachmentHead(file.path, file.sendAs)) || !files.Open(file.path)) return false;
    char bytes[kMimeLineBytes * 16];
    std::string lines;
    int64_t sent = 0;
    while (sent < file.size) {
        // Reads at most 16 base64 lines' worth of bytes at a time, and never past the size that
        // MailFiles measured.
        size_t want = static_cast<size_t>(std::min<int64_t>(sizeof bytes, file.size - sent));
        int64_t got = files.Read(bytes, want);
        if (got <= 0) break;
        lines.clear();
        for (int64_t at = 0; at < got; at += static_cast<int64_t>(kMimeLineBytes))
            AppendMimeBase64Line(lines, bytes + at,
                                 static_cast<size_t>(std::min<int64_t>(kMimeLineBytes, got - at)));
        if (!Send(lines)) break;
        sent += got;
        // Example: after 1200 of 3000 bytes are sent, the area's position is 400.
        if (progress_) progress_->SetPosition(static_cast<int32_t>(sent * 1000 / file.size));
    }
    files.CloseFile();
    // A short read or a failed send leaves sent below the size, so the file fails, but only after
    // it is closed.
    return sent == file.size;
}

bool TSmtpRun::Content(const std::string& recipients, const std::string& sender) {
    if (!Command("DATA", 354)) return false;
    Step();
    std::string head = "To: " + recipients + "\r\nFrom: " + FromHeaderValue(sender) +
                       "\r\nSubject: " + EncodeMailSubject(mail_.subject, SmtpSubjectUtf8.load()) +
                       "\r\nDate: " + mail_.date + "\r\nMessage-ID: " + mail_.messageId + "\r\n";
    if (!files_.empty()) head += MimeHeaderLines();
    if (!Send(head)) return false;
    Step();
    std::string body = SmtpBodyText(mail_.body);
    // Without attachments the body follows the empty line that ends the headers; with attachments
    // it becomes the first MIME part.
    bool sent = files_.empty() ? Send("\r\n" + body) : Send(MimeTextPartHead() + body + "\r\n");
    if (!sent) return false;
    Step();
    for (const TMailFile& file : files_) {
        if (!SendFile(file)) return false;
        Step();
    }
    if (!files_.empty() && !Send(MimeClosingLine())) return false;
    // Command adds CR LF, so "\r\n.\r\n" goes out. The dot on a line of its own ends the data, and
    // 250 means the server took the mail.
    if (!Command("\r\n.", 250)) return false;
    Step();
    return true;
}

bool TSmtpRun::Session(const std::string& server, const std::string& recipients) {
    IUploadSocket& socket = *system_.socket;
    // A port outside 1-65535 counts as a failed connect without any call to the socket, and the
    // connect area is still completed.
    bool connected = mail_.port >= 1 && mail_.port <= 65535 &&
                     socket.Connect(server, static_cast<uint16_t>(mail_.port), wait_);
    Step();
    if (!connected || !Reply(220)) {
        socket.Close();
        return false;
    }
    Step();
    if (!Greet()) {
        socket.Close();
        return false;
    }
    Step();
    // Without a sender, the recipient text also stands as the sender.
    const std::string sender = mail_.sender.empty() ? recipients : mail_.sender;
    bool accepted = false;
    if (Login()) {
        Step();
        if (Envelope(sender, recipients)) {
            // With neither a subject nor a body, the envelope is reset and no mail is sent, so the
            // session is not accepted.
            if (mail_.subject.empty() && mail_.body.empty()) Command("RSET", 250);
            else accepted = Content(recipients, sender);
        }
    }
    // QUIT is sent whatever happened after the greeting, and its 221 is needed for success as
    // well.
    bool quit = Command("QUIT", 221);
    Step();
    socket.Close();
    return accepted && quit;
}

} // namespace

bool SendSmtpMail(const TSmtpMail& mail, IProgressAlert* progress, const TSmtpSystem& system) {
    // Without a socket or a file reader nothing is sent and no progress areas are set.
    if (!system.socket || !system.files) return false;
    const std::vector<TMailFile> files = MailFiles(mail, *system.files);
    if (progress) {
        progress->ClearAreas();
        progress->AddArea(mail.texts.prepAttMsg.c_str(), 1000);
    }
    // An empty server selects server mode, in which each recipient gets its own session to the
    // mail server of its domain.
    const bool serverMode = mail.server.empty();
    std::vector<std::string> sessions;
    if (serverMode) sessions = MailRecipients(mail.recipients);
    else sessions.push_back(mail.recipients);
    // Recipients of one domain share its mail server; another domain gets its own lookup,
    // since a mail server accepts mail only for its own domains.
    std::map<std::string, std::string> serverOfDomain;
    bool anySent = false;
    // Area 0 is the preparation area added above, so the first session block starts at 1.
    int32_t areaCount = 1;
    for (const std::string& recipients : sessions) {
        // A session that ended early left areas open: the next one starts at its own block.
        int32_t blockStart = areaCount;
        areaCount += AddSessionAreas(progress, mail.texts, serverMode, files);
        if (progress) progress->SetCurrentArea(blockStart);
        std::string server = mail.server;
        if (serverMode) {
            std::string address = MailAddressOf(recipients);
            std::string domain = LowerText(MailDomain(address));
            auto known = serverOfDomain.find(domain);
            if (known != serverOfDomain.end()) server = known->second;
            else if (system.lookupMx) server = serverOfDomain[domain] = system.lookupMx(address);
            if (progress) progress->AreaDone();
            if (server.empty()) continue;
        }
        TSmtpRun run(mail, progress, system, files);
        if (run.Session(server, recipients)) anySent = true;
    }
    // True when the mail of at least one session was accepted.
    return anySent;
}

} // namespace qv
