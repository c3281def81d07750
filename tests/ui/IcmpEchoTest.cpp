// The online test's echo request and the recognition of its reply among what a raw socket
// returns (the looped-back request, other programs' echoes, short datagrams).
#include "crashreport/ui/IcmpEcho.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(IcmpEcho, RequestBytesAndChecksum) {
    auto echo = BuildEchoRequest(0x1234, 0xFFFF);
    EXPECT_EQ(echo[0], 8);
    EXPECT_EQ(echo[1], 0);
    EXPECT_EQ(echo[4], 0x12);
    EXPECT_EQ(echo[5], 0x34);
    EXPECT_EQ(echo[6], 0xFF);
    EXPECT_EQ(echo[7], 0xFF);
    EXPECT_EQ(echo[8], 0xDE);
    EXPECT_EQ(echo[31], 0xEF);
    // A correct checksum makes the sum over the whole message come out as zero.
    EXPECT_EQ(InternetChecksum(echo.data(), echo.size()), 0);
    // RFC 1071, section 3: the words 0001 f203 f4f5 f6f7 sum to ddf2.
    const uint8_t sample[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(InternetChecksum(sample, sizeof sample), static_cast<uint16_t>(~0xddf2));
}

TEST(IcmpEcho, RepliesRecognised) {
    auto reply = [](uint8_t ipHeaderWords, uint8_t type, uint16_t id, uint16_t seq, size_t extra) {
        std::vector<uint8_t> d(ipHeaderWords * 4u, 0);
        if (!d.empty()) d[0] = static_cast<uint8_t>(0x40 | ipHeaderWords);
        auto echo = BuildEchoRequest(id, seq);
        echo[0] = type;
        d.insert(d.end(), echo.begin(), echo.end());
        d.resize(d.size() - (extra == 0 ? 0 : extra));
        return d;
    };
    struct Case {
        std::vector<uint8_t> datagram;
        bool answer;
    } cases[] = {
        {reply(5, 0, 7, 9, 0), true},
        {reply(6, 0, 7, 9, 0), true},   // IP options
        {reply(5, 8, 7, 9, 0), false},  // our own request, looped back
        {reply(5, 0, 8, 9, 0), false},  // another process
        {reply(5, 0, 7, 10, 0), false}, // an older echo
        {reply(5, 0, 7, 9, 1), false},  // short
        {reply(15, 0, 7, 9, 0), true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(IsEchoReply(cases[i].datagram.data(), cases[i].datagram.size(), 7, 9),
                  cases[i].answer) << "case " << i;
    const uint8_t headerLongerThanData[] = {0x4F, 0, 0, 0};
    EXPECT_FALSE(IsEchoReply(headerLongerThanData, sizeof headerLongerThanData, 7, 9));
    EXPECT_FALSE(IsEchoReply(nullptr, 0, 7, 9));
}

} // namespace
} // namespace qv
