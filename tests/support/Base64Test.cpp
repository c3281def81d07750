// Base64 against the test vectors of RFC 4648, section 10, and every byte value.
#include "support/Base64.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
    };
    // Each case also checks Base64Length against the byte count: 4 bytes ("foob") need a second
    // group of four with two pad characters, so 8 characters, while 6 bytes fill exactly two
    // groups.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Base64Text(cases[i].bytes), cases[i].text);
        EXPECT_EQ(Base64Length(std::string_view(cases[i].bytes).size()),
                  std::string_view(cases[i].text).size());
    }
}

TEST(Base64, AllByteValuesAndAppending) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    const std::string text = Base64Text(bytes);
    // Python: base64.b64encode(bytes(range(256)))[:20] and [-12:]
    EXPECT_EQ(text.substr(0, 20), "AAECAwQFBgcICQoLDA0O");
    EXPECT_EQ(text.substr(text.size() - 12), "+fr7/P3+/w==");
    // AppendBase64 writes after the existing contents of out and keeps them; the three bytes 0, 1,
    // 2 form one whole group, so four characters with no padding follow the prefix.
    std::string out = "prefix ";
    AppendBase64(out, bytes.data(), 3);
    EXPECT_EQ(out, "prefix AAEC");
}

} // namespace
} // namespace qv
