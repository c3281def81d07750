// Mail delivery by SMTP (RFC 5321): the program as a mail client of a configured relay, or as a
// mail server of its own that finds each recipient's mail server by an MX lookup. One session
// greets with EHLO (HELO when refused), logs in with AUTH LOGIN when an account is set, sends
// the envelope, the headers, the body and the attachments in MIME form, and ends with QUIT.
//
// The dialogue runs here, portably, on the upload's seams (a TCP socket, the attachment files)
// and a lookup function; crashreport/ui/win/ puts Winsock and DNS behind them, tests put fakes.
//
// Failures, all reported as false (never thrown): no mail server found; the server cannot be
// resolved or refuses the connection; a send or receive fails; no complete reply within the
// reply wait; a reply with another code than the step expects (also a malformed or endless
// one); login required but not offered; no recipient accepted; an attachment that exists but
// cannot be read in full; the mail accepted but QUIT not answered with 221. Missing and empty
// attachment files are left out.
#pragma once

#include "crashreport/ui/HttpUpload.h"
#include "crashreport/ui/ProgressAlert.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// Program-wide switches of the mail delivery (variables of the crash reporter, not settings):
// the wait for each reply in milliseconds (7000), the subject as a UTF-8 encoded word (on), and
// an envelope sender that replaces the sender in MAIL FROM (empty: none).
extern std::atomic<int32_t> SmtpReplyWaitMs;
extern std::atomic<bool> SmtpSubjectUtf8;
extern std::string SmtpEnvelopeSender;

// Texts of the progress areas (the settings of the same names).
struct TSmtpTexts {
    std::string prepAttMsg = "Prepare attachments...";
    std::string mxLookMsg = "Searching for mail server...";
    std::string connMsg = "Connecting to server...";
    std::string authMsg = "Authentication...";
    std::string sendMailMsg = "Sending mail...";
    std::string sendAttMsg = "Sending attachments...";
    std::string sendFinalMsg = "Finalizing...";
};

struct TSmtpMail {
    std::string recipients; // MailAddr: ","-separated, "Name <address>" or "address"
    std::string sender;     // may be empty: the recipient text is used
    std::string server;     // empty: the program is the mail server (MX lookup per recipient)
    int32_t port = 25;
    std::string account; // account and password both empty: no authentication
    std::string password;
    std::string subject; // Windows-1252, encoded here
    std::string body;
    std::vector<std::string> files; // the send lists: file paths and the names the
    std::vector<std::string> sendAs; // recipient sees
    std::string computerName;        // for EHLO and HELO
    std::string date;                // Date header value (MailDateText)
    std::string messageId;           // Message-ID header value (MailMessageId)
    TSmtpTexts texts;
};

struct TSmtpSystem {
    IUploadSocket* socket = nullptr;
    IUploadFiles* files = nullptr;
    // The mail server of a recipient address ("" when none is found); asked in server mode.
    std::function<std::string(const std::string& address)> lookupMx;
};

// Sends the mail: in client mode one session with all recipients; in server mode one session
// per recipient at the mail server of the first lookup, success when any session succeeded.
// progress may be null; its areas are cleared and refilled per session.
bool SendSmtpMail(const TSmtpMail& mail, IProgressAlert* progress, const TSmtpSystem& system);

} // namespace qv
