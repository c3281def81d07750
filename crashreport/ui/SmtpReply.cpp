/*
 * Turns bytes received from an SMTP server into whole replies, and checks EHLO replies for the
 * LOGIN mechanism. Feed appends to pending_, and ScanLines takes complete lines from its front
 * into reply_ until a line with a blank after the code ends the reply. Take hands that reply over
 * and clears the complete flag, while the bytes after it stay in pending_. A failure is sticky, so
 * every later Feed answers Malformed.
 */
#include "crashreport/ui/SmtpReply.h"

#include "support/TextUtils.h"

namespace qv {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The code of a reply line and whether it is the last line of its reply; false when the line
// has no code ("ddd" followed by a blank, a "-" or the line's end).
bool ParseLine(std::string_view line, int& code, bool& last, std::string& text) {
    // Example: "250-SIZE 1000" gives code 250, last false and text "SIZE 1000", while "250" alone
    // is a last line with empty text.
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return false;
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code < 100 || code > 599) return false;
    if (line.size() == 3) {
        last = true;
        text.clear();
        return true;
    }
    if (line[3] != ' ' && line[3] != '-') return false;
    last = line[3] == ' ';
    text.assign(line.substr(4));
    return true;
}

} // namespace

TSmtpReplyReader::TState TSmtpReplyReader::Feed(const char* data, size_t size) {
    if (failed_) return TState::Malformed;
    if (complete_) return TState::Complete;
    if (size > 0) pending_.append(data, size);
    return ScanLines();
}

TSmtpReplyReader::TState TSmtpReplyReader::ScanLines() {
    for (;;) {
        size_t lf = pending_.find('\n');
        if (lf == std::string::npos) {
            // A line that has reached kMaxLine without its LF can never fit, so the reader fails
            // before that line ends.
            if (pending_.size() >= kMaxLine) failed_ = true;
            return failed_ ? TState::Malformed : TState::NeedMore;
        }
        if (lf + 1 > kMaxLine) {
            failed_ = true;
            return TState::Malformed;
        }
        std::string_view line(pending_.data(), lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        int code = 0;
        bool last = false;
        std::string text;
        // Every line after the first must repeat the first line's code, and a reply holds at most
        // kMaxLines lines.
        bool good = ParseLine(line, code, last, text) &&
                    (reply_.lines.empty() || code == reply_.code) &&
                    reply_.lines.size() < kMaxLines;
        // The line leaves pending_ whether it is good or not, so after Complete only the bytes of
        // later lines remain.
        pending_.erase(0, lf + 1);
        if (!good) {
            failed_ = true;
            return TState::Malformed;
        }
        reply_.code = code;
        reply_.lines.push_back(std::move(text));
        if (last) {
            complete_ = true;
            return TState::Complete;
        }
    }
}

TSmtpReply TSmtpReplyReader::Take() {
    TSmtpReply reply = std::move(reply_);
    reply_ = TSmtpReply{};
    complete_ = false;
    return reply;
}

bool SmtpOffersAuthLogin(const TSmtpReply& reply) {
    for (const std::string& line : reply.lines) {
        // Reading "=" as a blank lets "AUTH=LOGIN PLAIN" match as "AUTH LOGIN PLAIN". The word
        // scan starts at index 5, just after "AUTH ".
        std::string text = line;
        for (char& c : text)
            if (c == '=') c = ' ';
        if (!StartsWithFolded("AUTH ", text)) continue;
        size_t at = 5;
        while (at < text.size()) {
            while (at < text.size() && IsBlank(text[at])) ++at;
            size_t end = at;
            while (end < text.size() && !IsBlank(text[end])) ++end;
            if (SameTextFolded(std::string_view(text).substr(at, end - at), "LOGIN")) return true;
            at = end;
        }
    }
    return false;
}

} // namespace qv
