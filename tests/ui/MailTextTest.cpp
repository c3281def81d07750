// The texts of a mailed report: sender and recipients, subject encoding, date and message id,
// the body as SMTP carries it, the MIME pieces, the mail link and MAPI recipients.
#include "crashreport/ui/MailText.h"
#include "crashreport/ui/MimeBoundary.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// The recipient list is split on commas. Each item is trimmed, empty items are dropped, and a
// display name stays together with its bracketed address.
TEST(MailText, SendersAndRecipients) {
    // The leading space, the blank item between two commas, the space before the last comma and
    // the empty item after it all disappear.
    EXPECT_EQ(MailRecipients(" a@x.org, ,Dev <b@y.org> ,"),
              (std::vector<std::string>{"a@x.org", "Dev <b@y.org>"}));
    EXPECT_EQ(MailSender("Ann <ann@x.org>", "dev@y.org"), "Ann <ann@x.org>");
    // With no sender given, only the first recipient's address is used, under the fixed display
    // name that the message ids also carry. The second recipient plays no part.
    EXPECT_EQ(MailSender("", "Dev <dev@y.org>, other@z.org"), "Brevanta <dev@y.org>");
    // When both sender and recipients are empty, the sender stays empty instead of being made up.
    EXPECT_EQ(MailSender("", ""), "");
    // The address is the text between the angle brackets. A bare address is only trimmed.
    EXPECT_EQ(MailAddressOf("Ann Smith <ann@x.org>"), "ann@x.org");
    EXPECT_EQ(MailAddressOf(" ann@x.org "), "ann@x.org");
    EXPECT_EQ(FromHeaderValue("Ann <ann@x.org>"), "Ann <ann@x.org>");
    // A bare address gets angle brackets, so the From header value always carries the bracketed
    // form.
    EXPECT_EQ(FromHeaderValue("ann@x.org"), "<ann@x.org>");
}

TEST(MailText, SubjectEncodings) {
    // "Fehler in Straße: 5 €" in Windows-1252.
    const std::string subject = "Fehler in Stra\xDF" "e: 5 \x80";
    // With true, the Windows-1252 bytes are converted to UTF-8 and then base64-encoded inside an
    // encoded word labelled UTF-8.
    EXPECT_EQ(EncodeMailSubject(subject, true),
              "=?UTF-8?B?RmVobGVyIGluIFN0cmHDn2U6IDUg4oKs?=");
    // With false, the bytes are kept as they are under an ISO-8859-1 label and Q-encoded. Spaces
    // become =20, the colon becomes =3A, and each byte above 0x7F becomes "=" and two upper-case
    // hex digits, while letters pass unchanged.
    EXPECT_EQ(EncodeMailSubject(subject, false),
              "=?ISO-8859-1?Q?Fehler=20in=20Stra=DFe=3A=205=20=80?=");
}

TEST(MailText, DateAndMessageId) {
    // The day has no leading zero and the month is three letters. Hour, minute and second are
    // padded to two digits, and the zone is written as UT.
    EXPECT_EQ(MailDateText(2026, 12, 3, 5, 7, 9), "3 Dec 2026 05:07:09 UT");
    EXPECT_EQ(MailDateText(1999, 1, 31, 23, 59, 59), "31 Jan 1999 23:59:59 UT");
    // The 64-bit value is written as sixteen upper-case hex digits, zero-padded as the 0x1F case
    // shows, inside angle brackets and before a fixed host part.
    EXPECT_EQ(MailMessageId(0x01DB4F2A3C5E7F90ull), "<01DB4F2A3C5E7F90@Brevanta>");
    EXPECT_EQ(MailMessageId(0x1F), "<000000000000001F@Brevanta>");
}

// Each body becomes the text sent after DATA. A lone LF or lone CR becomes CR LF, and a dot at a
// line start is doubled so the server does not take the line as the end of the data.
TEST(MailText, BodyDotStuffingAndLineEnds) {
    struct Case {
        const char* body;
        const char* sent;
    } cases[] = {
        {"line\r\n.\r\nend", "line\r\n..\r\nend"},
        {".NET 8\r\nx", "..NET 8\r\nx"},
        {"a\nb\rc\r\n\r\n.", "a\r\nb\r\nc\r\n\r\n.."},
        {"no dot . here", "no dot . here"},
        {"", ""},
    };
    // A dot at the very start of the body counts as a line start, and so does a final dot after an
    // empty line. A dot inside a line is left alone, and an empty body stays empty.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SmtpBodyText(cases[i].body), cases[i].sent) << "case " << i;
}

TEST(MailText, MimePieces) {
    const std::string b = kMimeBoundary;
    EXPECT_EQ(MimeHeaderLines(),
              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\r\n");
    // The Content-Type comes from the extension of the local path, matched without regard to case,
    // so ".PNG" gives image/png. The name and filename come from the second argument.
    EXPECT_EQ(MimeAttachmentHead("C:\\Temp\\SCREENSHOT.PNG", "shot.png"),
              "--" + b + "\r\nContent-Type: image/png; name=\"shot.png\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"shot.png\"\r\n\r\n");
    // An extension with no known type falls back to application/octet-stream.
    EXPECT_NE(MimeAttachmentHead("report.txt", "r.txt").find("application/octet-stream"),
              std::string::npos);
    EXPECT_EQ(MimeClosingLine(), "--" + b + "--\r\n");
    std::string line;
    const std::string bytes(60, 'A');
    // More bytes are passed than one line can hold, to check that a single call stops at the line
    // limit.
    AppendMimeBase64Line(line, bytes.data(), bytes.size());
    EXPECT_EQ(line.size(), 78u) << "57 bytes at most: 76 characters and CR LF";
    // The weight is 3 for each started 57-byte line. One byte makes one line and weight 3, 58
    // bytes make two lines and weight 6, and 5700 bytes make exactly 100 lines and weight 300;
    // zero bytes weigh nothing.
    const int64_t weights[][2] = {{0, 0}, {1, 3}, {57, 3}, {58, 6}, {5700, 300}};
    for (size_t i = 0; i < std::size(weights); ++i)
        EXPECT_EQ(MimeAttachmentWeight(weights[i][0]), weights[i][1]) << "case " << i;
}

TEST(MailText, MailtoLinkEscapes) {
    // Space becomes %20, "#" %23, "<" %3C, "%" %25, ">" %3E, "?" %3F, "+" %2B, CR LF %0D%0A and
    // the quote %22, while "&" in the body is kept as it stands.
    EXPECT_EQ(MailtoLink("dev@x.org", "Bug #1 <50%>?", "a+b & c\r\n\"q\""),
              "mailto:dev@x.org?subject=Bug%20%231%20%3C50%25%3E%3F"
              "&body=a%2Bb%20&%20c%0D%0A%22q%22");
}

TEST(MailText, CommandLineAndCut) {
    // A "%1" placeholder is replaced by the link, keeping its quotes and the text after it.
    EXPECT_EQ(MailCommandLine("prog.exe \"%1\" -x", "mailto:a"), "prog.exe \"mailto:a\" -x");
    // Without a placeholder the link is added after one space. The next case shows that a trailing
    // space in the command is not doubled.
    EXPECT_EQ(MailCommandLine("prog.exe", "mailto:a"), "prog.exe mailto:a");
    EXPECT_EQ(MailCommandLine("prog.exe ", "mailto:a"), "prog.exe mailto:a");
    // A link of escapes "%20" cut at every length: never a "%" without its two digits.
    const std::string link = "mailto:x?subject=&body=" + std::string(40, 'a') + "%20%20%20%20";
    // The link is 40 letters followed by four "%20" escapes, so limits from 60 to 79 cut it inside
    // and between the escapes.
    for (size_t limit = 60; limit < 80; ++limit) {
        std::string line = MailCommandLine("p ", link, limit);
        ASSERT_LE(line.size(), limit) << "limit " << limit;
        // The cut may give up at most two characters beyond what the limit forces, which is the
        // part of an escape that no longer fits whole.
        EXPECT_GE(line.size() + 2, std::min(limit, std::string("p ").size() + link.size()))
            << "limit " << limit;
        // Only the last "%" needs checking: if it keeps both digits, every earlier escape is whole
        // too.
        size_t percent = line.rfind('%');
        if (percent != std::string::npos) {
            EXPECT_LE(percent + 3, line.size()) << "limit " << limit << ": " << line;
        }
    }
}

TEST(MailText, MapiRecipients) {
    // A recipient with a display name keeps the trimmed name alone as its name, and the bracketed
    // address with an "SMTP:" prefix as its address.
    TMapiRecipient named = MapiRecipient(" Dev Team <dev@x.org> ");
    EXPECT_EQ(named.name, "Dev Team");
    EXPECT_EQ(named.address, "SMTP:dev@x.org");
    // Without a display name, the bare address also serves as the name.
    TMapiRecipient plain = MapiRecipient("dev@x.org");
    EXPECT_EQ(plain.name, "dev@x.org");
    EXPECT_EQ(plain.address, "SMTP:dev@x.org");
}

} // namespace
} // namespace qv
