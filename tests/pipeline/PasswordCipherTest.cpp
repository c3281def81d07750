// The stored passwords: enciphered by the settings writer, deciphered after parsing.
#include "crashreport/pipeline/PasswordCipher.h"
#include "crashreport/pipeline/SettingsStream.h"
#include "crashreport/pipeline/SettingsText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv {
namespace {

// Each case enciphers under its own account and server, checks the stored form, then deciphers it
// back. The cases cover an empty account and server, control bytes and bytes above 0x7F, a
// 200-byte password and a very short key.
TEST(PasswordCipher, RoundTripsUnderItsKey) {
    struct Case {
        std::string plain, account, server;
    } cases[] = {
        {"secret", "alice", "smtp.example.org"},
        {"s", "", ""},
        {std::string("\x01\xFF\x80 \x7F", 5), "bob", "mail.example.com"},
        {std::string(200, 'a'), "carol", "x"},
        {"same", "ab", "c"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const std::string stored = EncipherPassword(c.plain, c.account, c.server);
        // The stored text has two hex digits per plain byte, so "secret" (6 bytes) gives 12
        // characters, with nothing added before or after.
        EXPECT_EQ(stored.size(), 2 * c.plain.size());
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        std::string plain;
        EXPECT_TRUE(DecipherPassword(stored, c.account, c.server, plain));
        EXPECT_EQ(plain, c.plain);
    }
    // An empty password enciphers to an empty text, whatever the account and server are.
    EXPECT_EQ(EncipherPassword("", "a", "b"), "");
}

TEST(PasswordCipher, KeyDependsOnAccountAndServer) {
    const std::string stored = EncipherPassword("password", "alice", "smtp.example.org");
    EXPECT_EQ(stored.find("70617373776F7264"), std::string::npos); // not the plain bytes
    // Each pair differs from alice/smtp.example.org by one character, or only in where the same
    // characters are split between account and server. The key must therefore depend on both parts
    // and on the boundary between them.
    const std::pair<const char*, const char*> others[] = {
        {"alicf", "smtp.example.org"},
        {"alice", "smtp.example.orh"},
        {"alicesmtp", ".example.org"}, // the split between the two matters
        {"", "alicesmtp.example.org"},
    };
    for (size_t i = 0; i < std::size(others); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(EncipherPassword("password", others[i].first, others[i].second), stored);
        std::string plain;
        // The return value is not checked, because a wrong key may either fail or succeed. In
        // either case it must not give back the original password.
        DecipherPassword(stored, others[i].first, others[i].second, plain);
        EXPECT_NE(plain, "password");
    }
    // Equal characters do not give equal cipher bytes.
    const std::string repeated = EncipherPassword("aaaaaaaa", "alice", "smtp.example.org");
    // With eight equal plain bytes, the first two cipher bytes still differ, so each byte's
    // encoding depends on its position.
    EXPECT_NE(repeated.substr(0, 2), repeated.substr(2, 2));
}

TEST(PasswordCipher, RejectsWhatIsNotACipherText) {
    const std::string good = EncipherPassword("pw", "a", "s");
    // The rejected texts include odd lengths, non-hex digits, a "0x" prefix, a valid text with one
    // digit appended, and a valid text with a leading space.
    const std::string cases[] = {"A", "ABC", "G0", "0x12", "plain text", good + "0", " " + good};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The output starts out non-empty, so the check below shows that a rejected text clears it
        // instead of leaving it unchanged.
        std::string plain = "left over";
        EXPECT_FALSE(DecipherPassword(cases[i], "a", "s", plain));
        EXPECT_EQ(plain, "");
    }
    std::string plain;
    EXPECT_TRUE(DecipherPassword(good, "a", "s", plain));
    std::string lower = good;
    // Lowercase hex deciphers to the same password as the uppercase form the encipherer writes.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_TRUE(DecipherPassword(lower, "a", "s", plain));
    EXPECT_EQ(plain, "pw");
}

// From the settings file through the stream to the records the store keeps.
TEST(PasswordCipher, StreamCarriesCipherTextAndStoreGetsPlainText) {
    // The file has five text settings. SmtpPassword is keyed by the SmtpAccount and SmtpServer
    // values, and HttpPassword has no account setting at all.
    const std::string file = "SmtpPassword T \"smtp-secret\"\n"
                             "SmtpAccount T \"alice\"\n"
                             "SmtpServer T \"mail.example.org\"\n"
                             "HttpServer T \"upload.example.org\"\n"
                             "HttpPassword T \"http-secret\"\n";
    std::vector<TSettingsTextEntry> entries;
    std::vector<TSettingsTextError> errors;
    ASSERT_TRUE(ParseSettingsText(file, {}, entries, errors));
    const std::vector<uint8_t> stream = BuildSettingsStream(entries);
    const std::string bytes(stream.begin(), stream.end());
    // Neither plain password may appear anywhere in the built stream's bytes.
    EXPECT_EQ(bytes.find("smtp-secret"), std::string::npos);
    EXPECT_EQ(bytes.find("http-secret"), std::string::npos);

    TPropertyList records{0, 0, nullptr};
    ParseSettingsStream(stream.data(), stream.size(), records, MallocRecordAllocator());
    // Before deciphering, the parsed record holds exactly what EncipherPassword gives for that
    // password, account and server. So the stream builder uses the same cipher and key.
    EXPECT_STREQ(FindRecord(records, "SmtpPassword")->text,
                 EncipherPassword("smtp-secret", "alice", "mail.example.org").c_str());
    // The texts are replaced in the same record list. The call is passed the same allocator the
    // records were parsed with.
    DecipherStoredPasswords(records, MallocRecordAllocator());
    EXPECT_STREQ(FindRecord(records, "SmtpPassword")->text, "smtp-secret");
    EXPECT_STREQ(FindRecord(records, "HttpPassword")->text, "http-secret"); // no account: ""
    ClearRecords(records, MallocRecordAllocator());
}

// The writer stores these texts as given, without enciphering, so the stream holds a password that
// is not hex and an empty one.
TEST(PasswordCipher, UndecipherableStoredPasswordBecomesEmpty) {
    TSettingsStreamWriter writer;
    writer.Text("SmtpPassword", "not hex at all");
    writer.Text("HttpPassword", "");
    const std::vector<uint8_t> stream = writer.Finish();
    TPropertyList records{0, 0, nullptr};
    ParseSettingsStream(stream.data(), stream.size(), records, MallocRecordAllocator());
    DecipherStoredPasswords(records, MallocRecordAllocator());
    // A password that fails to decipher and an empty stored password both end up as a null text,
    // not as an empty string.
    EXPECT_EQ(FindRecord(records, "SmtpPassword")->text, nullptr);
    EXPECT_EQ(FindRecord(records, "HttpPassword")->text, nullptr);
    ClearRecords(records, MallocRecordAllocator());
}

} // namespace
} // namespace qv
