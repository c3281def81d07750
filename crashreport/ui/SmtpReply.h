// Reading an SMTP server's replies (RFC 5321, section 4.2): a reply is one line "ddd text" or
// several lines "ddd-text" ... "ddd text" with one code, and the client takes it whole before
// it sends its next command.
//
// The bytes come from the network: lines and replies are bounded, so a server that sends a
// line or a reply without end makes the reader fail instead of growing without limit.
// Pure code; nothing throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TSmtpReply {
    int code = 0;                   // 100-599
    std::vector<std::string> lines; // the text of each line after the code and its separator
};

class TSmtpReplyReader {
public:
    // A reply line may be this long with its line end (RFC 5321 allows 512; servers are
    // generous with EHLO lines), a reply may hold this many lines.
    static constexpr size_t kMaxLine = 4096;
    static constexpr size_t kMaxLines = 256;

    enum class TState {
        NeedMore,  // no complete reply yet: feed more bytes
        Complete,  // a reply is ready (Take); the bytes after it are kept for the next one
        Malformed, // a line without a three-digit code, lines of one reply with different
                   // codes, a line or a reply beyond the limits; the reader stays failed
    };

    // Adds bytes received from the server and tells whether a reply is complete.
    TState Feed(const char* data, size_t size);
    // The complete reply, after Feed answered Complete; reading goes on with the kept bytes
    // (call Feed(nullptr, 0) to look for a second reply among them).
    TSmtpReply Take();

private:
    TState ScanLines();

    std::string pending_; // bytes not yet taken into a line
    TSmtpReply reply_;
    bool complete_ = false;
    bool failed_ = false;
};

// Whether a reply to EHLO offers login authentication: a line whose text, with "=" read as a
// blank, starts with "AUTH " and names the mechanism LOGIN among the words after it (keywords
// and mechanism names compared without regard to case, RFC 4954).
bool SmtpOffersAuthLogin(const TSmtpReply& reply);

} // namespace qv
