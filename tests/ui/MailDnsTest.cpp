// DNS queries and replies of the mail-server lookup: the query bytes, replies with compressed
// names and skipped records, and hostile replies (cut short, loops, foreign answers).
#include "crashreport/ui/MailDns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

void Word(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void Name(Bytes& b, const std::vector<std::string>& labels) {
    for (const std::string& l : labels) {
        b.push_back(static_cast<uint8_t>(l.size()));
        b.insert(b.end(), l.begin(), l.end());
    }
    b.push_back(0);
}

// A reply header and the question "example.org" of the given type.
Bytes ReplyHead(uint16_t id, uint16_t flags, uint16_t answers, uint16_t authorities,
                uint16_t type) {
    Bytes b;
    Word(b, id);
    Word(b, flags);
    Word(b, 1);
    Word(b, answers);
    Word(b, authorities);
    Word(b, 0);
    Name(b, {"example", "org"});
    Word(b, type);
    Word(b, 1);
    return b;
}

// A record owned by the question's name (pointer to offset 12) with the given data.
void Record(Bytes& b, uint16_t type, const Bytes& data) {
    Word(b, 0xC00C);
    Word(b, type);
    Word(b, 1);
    Word(b, 0);
    Word(b, 300);
    Word(b, static_cast<uint16_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

Bytes MxData(uint16_t preference, const std::vector<std::string>& labels) {
    Bytes d;
    Word(d, preference);
    Name(d, labels);
    return d;
}

TEST(MailDns, QueryBytes) {
    auto query = BuildDnsQuery("mx.Example.org.", TDnsType::Mx, 0x1234);
    ASSERT_TRUE(query);
    Bytes expected = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    Name(expected, {"mx", "Example", "org"});
    Word(expected, 15);
    Word(expected, 1);
    EXPECT_EQ(*query, expected);
    auto ns = BuildDnsQuery("org", TDnsType::Ns, 1);
    ASSERT_TRUE(ns);
    EXPECT_EQ((*ns)[ns->size() - 3], 2);

    const std::string bad[] = {"", ".", "a..b", std::string(64, 'x') + ".org",
                               std::string(254, 'a')};
    for (size_t i = 0; i < std::size(bad); ++i)
        EXPECT_FALSE(BuildDnsQuery(bad[i], TDnsType::Mx, 1)) << "case " << i;
    EXPECT_TRUE(BuildDnsQuery(std::string(63, 'x') + ".org", TDnsType::Mx, 1));
}

TEST(MailDns, MxReplyWithCompressionAndOtherRecords) {
    Bytes b = ReplyHead(7, 0x8180, 3, 0, 15);
    Record(b, 5, {3, 'c', 'n', 'm', 0xC0, 12}); // a CNAME first: skipped by its length
    Record(b, 15, MxData(10, {"mail"}));         // "mail" + ... ends at the root
    // "mx2" followed by a pointer to "example.org" in the question.
    Bytes d;
    Word(d, 20);
    d.insert(d.end(), {3, 'm', 'x', '2', 0xC0, 12});
    Record(b, 15, d);
    TDnsReply reply = ReadDnsReply(b.data(), b.size(), "EXAMPLE.org", TDnsType::Mx, 7);
    ASSERT_EQ(reply.status, TDnsReplyStatus::Used);
    EXPECT_EQ(reply.hosts, (std::vector<std::string>{"mail", "mx2.example.org"}));
}

TEST(MailDns, NsReplyTakesAnswerThenAuthority) {
    Bytes b = ReplyHead(9, 0x8000, 1, 2, 2);
    Bytes ns1;
    Name(ns1, {"a", "ns", "org"});
    Record(b, 2, ns1);
    Bytes ns2;
    Name(ns2, {"b", "ns", "org"});
    Record(b, 2, ns2);
    Record(b, 1, {127, 0, 0, 1}); // glue in the authority count: not a name server
    TDnsReply reply = ReadDnsReply(b.data(), b.size(), "example.org", TDnsType::Ns, 9);
    ASSERT_EQ(reply.status, TDnsReplyStatus::Used);
    EXPECT_EQ(reply.hosts, (std::vector<std::string>{"a.ns.org", "b.ns.org"}));
    EXPECT_EQ(reply.authorityHosts, 1u);
}

TEST(MailDns, RepliesThatAreNotTheAnswer) {
    struct Case {
        uint16_t id, flags, type;
        const char* name;
        TDnsReplyStatus status;
    } cases[] = {
        {8, 0x8180, 15, "example.org", TDnsReplyStatus::Foreign},   // other identifier
        {7, 0x0100, 15, "example.org", TDnsReplyStatus::Foreign},   // a query, not a response
        {7, 0x8180, 2, "example.org", TDnsReplyStatus::Foreign},    // other type asked
        {7, 0x8180, 15, "example.com", TDnsReplyStatus::Foreign},   // other name asked
        {7, 0x8183, 15, "example.org", TDnsReplyStatus::Refused},   // name error
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Bytes b = ReplyHead(cases[i].id, cases[i].flags, 1, 0, cases[i].type);
        Record(b, 15, MxData(1, {"mx"}));
        TDnsReply reply = ReadDnsReply(b.data(), b.size(), cases[i].name, TDnsType::Mx, 7);
        EXPECT_EQ(reply.status, cases[i].status) << "case " << i;
        EXPECT_TRUE(reply.hosts.empty()) << "case " << i;
    }
}

TEST(MailDns, HostileRepliesAreMalformedNotFatal) {
    Bytes good = ReplyHead(7, 0x8180, 1, 0, 15);
    Record(good, 15, MxData(1, {"mx"}));
    // Every cut of a good reply reads as malformed (or foreign before the header is whole).
    for (size_t size = 0; size < good.size(); ++size) {
        TDnsReply reply = ReadDnsReply(good.data(), size, "example.org", TDnsType::Mx, 7);
        EXPECT_NE(reply.status, TDnsReplyStatus::Used) << "cut at " << size;
    }
    // A pointer to itself, and two pointers to each other.
    Bytes loop = ReplyHead(7, 0x8180, 1, 0, 15);
    Bytes d;
    Word(d, 1);
    size_t at = loop.size() + 12 + 2;
    d.push_back(static_cast<uint8_t>(0xC0 | at >> 8));
    d.push_back(static_cast<uint8_t>(at));
    Record(loop, 15, d);
    EXPECT_EQ(ReadDnsReply(loop.data(), loop.size(), "example.org", TDnsType::Mx, 7).status,
              TDnsReplyStatus::Malformed);
    // More answers counted than present, and a data length beyond the datagram.
    Bytes counted = ReplyHead(7, 0x8180, 40, 0, 15);
    Record(counted, 15, MxData(1, {"mx"}));
    EXPECT_EQ(ReadDnsReply(counted.data(), counted.size(), "example.org", TDnsType::Mx, 7).status,
              TDnsReplyStatus::Malformed);
    Bytes longData = good;
    longData[longData.size() - 7] = 0xFF; // data length high byte
    EXPECT_EQ(ReadDnsReply(longData.data(), longData.size(), "example.org", TDnsType::Mx, 7).status,
              TDnsReplyStatus::Malformed);
}

TEST(MailDns, Domains) {
    const char* const cases[][3] = {
        {"dev@mail.example.co.uk>", "mail.example.co.uk", "co.uk"},
        {"Name <dev@example.org>", "example.org", "example.org"},
        {"dev@example.org", "example.org", "example.org"},
        {"dev@localhost", "localhost", "localhost"},
        {"no-at-sign", "", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string domain = MailDomain(cases[i][0]);
        EXPECT_EQ(domain, cases[i][1]) << "case " << i;
        EXPECT_EQ(ShortDomain(domain), cases[i][2]) << "case " << i;
    }
}

} // namespace
} // namespace qv
