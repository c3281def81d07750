// The texts of a mailed bug report: sender and recipients, the encoded subject, the date and
// message id headers, the body as SMTP carries it, the MIME layout with base64 attachments, the
// "mailto:" link for the user's mail program and the recipients given to simple MAPI.
//
// Crash-reporter texts are Windows-1252. Pure functions; none fails (only std::bad_alloc can
// escape).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The ","-separated entries of a recipient text, without surrounding blanks; empty entries are
// left out.
std::vector<std::string> MailRecipients(std::string_view recipients);

// The sender: mailFrom when set; otherwise "Brevanta <first recipient>" when there is a
// recipient; otherwise empty.
std::string MailSender(std::string_view mailFrom, std::string_view mailAddr);

// The address part of a sender or recipient text: the text between "<" and ">" when there is
// a "<" (display name dropped), else the whole text without surrounding blanks.
std::string MailAddressOf(std::string_view text);

// The "From:" header's value: the sender text with its display name; a text without "<" is
// put in angle brackets.
std::string FromHeaderValue(std::string_view sender);

// The Subject header's value: one encoded word (RFC 2047) "=?UTF-8?B?<base64 of UTF-8>?="; with
// utf8 off "=?ISO-8859-1?Q?...?=" with every byte but A-Z, a-z and 0-9 written "=XX".
std::string EncodeMailSubject(std::string_view subject1252, bool utf8);

// The Date header's value for a UTC time: "13 Dec 2026 05:20:01 UT" (RFC 5322 obsolete zone
// "UT", which every reader accepts). month is 1-12.
std::string MailDateText(int year, int month, int day, int hour, int minute, int second);

// The Message-ID header's value: "<" + 16 upper-case hex digits of a time in 100 ns units
// since 1601 (UTC) + "@Brevanta>".
std::string MailMessageId(uint64_t fileTime);

// The body as it goes into the DATA phase (RFC 5321, sections 2.3.8 and 4.5.2): lines end with
// CR LF (a lone CR or LF becomes CR LF, since servers refuse bare line ends), and every line
// that begins with "." gets a second "." in front, which the receiving server removes again.
std::string SmtpBodyText(std::string_view body);

// MIME layout of a mail with attachments; every line ends with CR LF.
// The two header lines that continue the header block (MIME-Version, Content-Type).
std::string MimeHeaderLines();
// From the empty line after the header to the body's part head (preamble, boundary, text
// part's type and encoding, empty line).
std::string MimeTextPartHead();
// An attachment's part head: boundary, type ("image/png" for a path ending in ".png" in any
// case, else "application/octet-stream") with the name, base64 encoding, disposition with the
// file name, empty line.
std::string MimeAttachmentHead(std::string_view path, std::string_view sendAs);
// "--" boundary "--" CR LF.
std::string MimeClosingLine();
// Input bytes per base64 line of an attachment (76 characters).
inline constexpr size_t kMimeLineBytes = 57;
// Appends the base64 line of up to 57 bytes, with its CR LF.
void AppendMimeBase64Line(std::string& out, const void* data, size_t size);
// The progress weight of an attachment of this many bytes: 3 per base64 line.
int64_t MimeAttachmentWeight(int64_t size);

// The "mailto:" link: "mailto:" + recipients + "?subject=" + subject + "&body=" + body, where
// in subject and body line feed, carriage return, blank, '"', '#', '%', '+', '<', '>' and '?'
// are written "%XX"; everything else, "&" included, stays.
std::string MailtoLink(std::string_view recipients, std::string_view subject,
                       std::string_view body);

// The command line that opens the link: "%1" in the registered command replaced by the link,
// or the link appended (after a blank unless the command ends with one); then cut to
// maxLength characters (32766 on the NT family), one or two fewer when the cut would split a
// "%XX" escape.
std::string MailCommandLine(std::string_view command, std::string_view link,
                            size_t maxLength = 32766);

// A recipient as simple MAPI takes it: "Name <address>" gives the name before "<" (blanks
// trimmed) and "SMTP:address"; a plain entry gives itself and "SMTP:" + itself.
struct TMapiRecipient {
    std::string name;
    std::string address;
};
TMapiRecipient MapiRecipient(std::string_view entry);

} // namespace qv
