/*
 * Builds the texts of a mailed bug report from Windows-1252 input: recipient lists and sender,
 * encoded Subject, Date and Message-ID values, the SMTP body, MIME part heads and base64 lines,
 * the "mailto:" link with its command line, and MAPI recipients. Every function returns a new
 * string except AppendMimeBase64Line, which extends the caller's buffer. MailSender and
 * MapiRecipient build on MailRecipients and MailAddressOf. The MIME heads share kMimeBoundary, so
 * the parts and the closing line agree.
 */
#include "crashreport/ui/MailText.h"

#include "crashreport/ui/MimeBoundary.h"
#include "support/Base64.h"
#include "support/TextUtils.h"
#include "support/Utf8.h"

#include <cstdio>

namespace qv {

namespace {

// Upper-case digits, used both for the "%XX" and "=XX" escapes and for MailMessageId.
constexpr char kHex[] = "0123456789ABCDEF";

// High nibble first, so 0xE9 gives "E9".
void AppendHexByte(std::string& out, unsigned char c) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

bool IsAsciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A text shorter than the tail never matches; otherwise only the last tail.size() characters are
// compared, with SameTextFolded.
bool EndsWithFolded(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && SameTextFolded(text.substr(text.size() - tail.size()), tail);
}

// Bytes not listed here, '&' and bytes from 0x80 up among them, go into the link unchanged.
bool EscapedInMailto(unsigned char c) {
    switch (c) {
    case '\n': case '\r': case ' ': case '"': case '#': case '%': case '+': case '<': case '>':
    case '?':
        return true;
    default:
        return false;
    }
}

void AppendMailtoEscaped(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (EscapedInMailto(c)) {
            out += '%';
            AppendHexByte(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

} // namespace

// The loop runs while start <= size, so the text after the last comma is read as well. For example
// "a, ,b," yields {"a","b"}, and an empty text yields an empty list.
std::vector<std::string> MailRecipients(std::string_view recipients) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= recipients.size()) {
        size_t comma = recipients.find(',', start);
        if (comma == std::string_view::npos) comma = recipients.size();
        std::string entry = TrimmedCopy(recipients.substr(start, comma - start));
        if (!entry.empty()) entries.push_back(std::move(entry));
        start = comma + 1;
    }
    return entries;
}

std::string MailSender(std::string_view mailFrom, std::string_view mailAddr) {
    if (!mailFrom.empty()) return std::string(mailFrom);
    std::vector<std::string> recipients = MailRecipients(mailAddr);
    if (recipients.empty()) return {};
    return "Brevanta <" + MailAddressOf(recipients.front()) + ">";
}

// A "<" without a closing ">" takes the rest of the text, so "A <b@c" gives "b@c".
std::string MailAddressOf(std::string_view text) {
    size_t open = text.find('<');
    if (open == std::string_view::npos) return TrimmedCopy(text);
    size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) close = text.size();
    return TrimmedCopy(text.substr(open + 1, close - open - 1));
}

std::string FromHeaderValue(std::string_view sender) {
    if (sender.find('<') != std::string_view::npos) return std::string(sender);
    // Appended in order, not "<" + std::string: GCC 12 at -O3 reports a false -Wrestrict on
    // inserting in front (GCC bug 105329).
    std::string value = "<";
    value += TrimmedCopy(sender);
    return value += '>';
}

// In the Q form a blank is written "=20", not "_". For example, "Crash 1" gives
// "=?ISO-8859-1?Q?Crash=201?=".
std::string EncodeMailSubject(std::string_view subject1252, bool utf8) {
    if (utf8) return "=?UTF-8?B?" + Base64Text(Windows1252ToUtf8(subject1252)) + "?=";
    std::string out = "=?ISO-8859-1?Q?";
    for (unsigned char c : subject1252) {
        if (IsAsciiAlnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            AppendHexByte(out, c);
        }
    }
    return out + "?=";
}

std::string MailDateText(int year, int month, int day, int hour, int minute, int second) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A month outside 1-12 falls back to "Jan" rather than indexing outside the table. The day is
    // not zero-padded, so day 5 is written "5".
    const char* monthName = month >= 1 && month <= 12 ? kMonths[month - 1] : "Jan";
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %04d %02d:%02d:%02d UT", day, monthName, year, hour,
                  minute, second);
    return text;
}

std::string MailMessageId(uint64_t fileTime) {
    std::string out = "<";
    // Takes all 16 nibbles from the top one (shift 60) down to the lowest, so fileTime 0x1F gives
    // "<000000000000001F@Brevanta>".
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[fileTime >> shift & 15];
    return out + "@Brevanta>";
}

std::string SmtpBodyText(std::string_view body) {
    std::string out;
    // The extra room allows for line ends that grow to CR LF and for dot-stuffing.
    out.reserve(body.size() + body.size() / 32 + 2);
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r' || c == '\n') {
            // A CR followed by LF counts as one line end. LF followed by CR gives two, so "a\n\rb"
            // gains an empty line.
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        // Only a dot at the start of a line is doubled, the body's first line included. For
        // example, "a\n.b" becomes "a\r\n..b".
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    return out;
}

std::string MimeHeaderLines() {
    return std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"") +
           kMimeBoundary + "\"\r\n";
}

std::string MimeTextPartHead() {
    return std::string("\r\nThis is a multi-part message in MIME format.\r\n\r\n--") +
           kMimeBoundary +
           "\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n";
}

std::string MimeAttachmentHead(std::string_view path, std::string_view sendAs) {
    const char* type = EndsWithFolded(path, ".png") ? "image/png" : "application/octet-stream";
    std::string name(sendAs);
    return std::string("--") + kMimeBoundary + "\r\nContent-Type: " + type + "; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
           "filename=\"" +
           name + "\"\r\n\r\n";
}

std::string MimeClosingLine() {
    return std::string("--") + kMimeBoundary + "--\r\n";
}

// Only the first 57 bytes are encoded, so the caller must advance by min(size, 57) for each line.
void AppendMimeBase64Line(std::string& out, const void* data, size_t size) {
    AppendBase64(out, data, size < kMimeLineBytes ? size : kMimeLineBytes);
    out += "\r\n";
}

// For example, 100 bytes need 2 lines of 57, which gives a weight of 6; zero or a negative size
// gives 0.
int64_t MimeAttachmentWeight(int64_t size) {
    if (size <= 0) return 0;
    return 3 * ((size + static_cast<int64_t>(kMimeLineBytes) - 1) /
                static_cast<int64_t>(kMimeLineBytes));
}

std::string MailtoLink(std::string_view recipients, std::string_view subject,
                       std::string_view body) {
    std::string link = "mailto:";
    link += recipients;
    link += "?subject=";
    AppendMailtoEscaped(link, subject);
    link += "&body=";
    AppendMailtoEscaped(link, body);
    return link;
}

std::string MailCommandLine(std::string_view command, std::string_view link, size_t maxLength) {
    std::string line;
    size_t placeholder = command.find("%1");
    // Without "%1", "prog" becomes "prog <link>"; an empty command yields the link alone.
    if (placeholder == std::string_view::npos) {
        line = command;
        if (!line.empty() && line.back() != ' ') line += ' ';
        line += link;
    }
    // Every "%1" takes the link, as the shell's own substitution does; the link is not scanned.
    while (placeholder != std::string_view::npos) {
        // Each pass copies the text before the placeholder and then the link. The remaining tail
        // is added once no further "%1" is found.
        line += command.substr(0, placeholder);
        line += link;
        command.remove_prefix(placeholder + 2);
        placeholder = command.find("%1");
        if (placeholder == std::string_view::npos) line += command;
    }
    if (line.size() <= maxLength) return line;
    // Suppose line[maxLength-2] is '%'. The cut then moves back two places, so the escape is
    // dropped whole. The back <= cut guard keeps a tiny maxLength from indexing before the start.
    size_t cut = maxLength;
    // An escape "%XX" must not lose its digits: step back before a "%" within the last two.
    for (size_t back = 1; back <= 2 && back <= cut; ++back) {
        if (line[cut - back] == '%') {
            cut -= back;
            break;
        }
    }
    line.resize(cut);
    return line;
}

// For example, "Dev Team <d@x>" gives name "Dev Team" and address "SMTP:d@x", while "<d@x>" gives
// an empty name.
TMapiRecipient MapiRecipient(std::string_view entry) {
    TMapiRecipient recipient;
    size_t open = entry.find('<');
    if (open == std::string_view::npos) {
        recipient.name = TrimmedCopy(entry);
        recipient.address = "SMTP:" + recipient.name;
        return recipient;
    }
    recipient.name = TrimmedCopy(entry.substr(0, open));
    recipient.address = "SMTP:" + MailAddressOf(entry);
    return recipient;
}

} // namespace qv
