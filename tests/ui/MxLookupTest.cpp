// The order of the mail-server lookup's queries on a fake DNS: the system's servers (domain,
// then short domain), and the walk down from the root servers through referrals, bounded.
#include "crashreport/ui/MxLookup.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace qv {
namespace {

// Answers (first server asked, name, type) from a table; records every question.
class TFakeDns final : public IDnsQuery {
public:
    using TKey = std::tuple<std::string, std::string, TDnsType>;
    std::map<TKey, TDnsReply> table;
    std::vector<std::string> asked; // "server name type"

    void Answer(const std::string& server, const std::string& name, TDnsType type,
                std::vector<std::string> hosts, size_t authority = 0) {
        TDnsReply reply;
        reply.status = TDnsReplyStatus::Used;
        reply.hosts = std::move(hosts);
        reply.authorityHosts = authority;
        table[{server, name, type}] = reply;
    }
    TDnsReply Ask(const std::vector<std::string>& servers, const std::string& name,
                  TDnsType type) override {
        std::string list;
        for (const std::string& s : servers)
            list += (list.empty() ? "" : ",") + s;
        asked.push_back(list + " " + name + (type == TDnsType::Mx ? " MX" : " NS"));
        if (servers.empty()) return {};
        auto found = table.find({servers.front(), name, type});
        return found == table.end() ? TDnsReply{} : found->second;
    }
};

const std::vector<std::string> kRoots = {"r1", "r2"};

TEST(MxLookup, SystemServersDomainThenShortDomain) {
    struct TCase {
        std::string address;
        std::vector<std::pair<std::string, std::string>> mx; // name -> host at "s1"
        std::string expected;
        std::vector<std::string> asked;
    };
    const std::vector<TCase> cases = {
        {"dev@mail.example.test",
         {{"mail.example.test", "mx1"}},
         "mx1",
         {"s1,s2 mail.example.test MX"}},
        {"Dev <dev@mail.example.test>",
         {{"example.test", "mx2"}},
         "mx2",
         {"s1,s2 mail.example.test MX", "s1,s2 example.test MX"}},
        {"dev@example.test", {}, "", {"s1,s2 example.test MX"}}, // short = domain: once
        {"no-at-sign", {}, "", {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TFakeDns dns;
        for (const auto& [name, host] : cases[i].mx)
            dns.Answer("s1", name, TDnsType::Mx, {host});
        EXPECT_EQ(LookupMx(cases[i].address, {"s1", "s2"}, kRoots, dns), cases[i].expected)
            << "case " << i;
        EXPECT_EQ(dns.asked, cases[i].asked) << "case " << i;
    }
}

TEST(MxLookup, FromTheRootDownThroughReferrals) {
    TFakeDns dns;
    dns.Answer("r1", "example.test", TDnsType::Ns, {"tld1", "tld2"}, 2);
    dns.Answer("tld1", "example.test", TDnsType::Ns, {"ns1"}, 1);
    dns.Answer("ns1", "example.test", TDnsType::Mx, {"mx.example.test"});
    EXPECT_EQ(LookupMx("dev@a.example.test", {}, kRoots, dns), "mx.example.test");
    EXPECT_EQ(dns.asked,
              (std::vector<std::string>{"r1,r2 example.test NS", "tld1,tld2 example.test NS",
                                        "ns1 a.example.test MX", "ns1 example.test MX"}));
}

TEST(MxLookup, ReferralsWithoutAuthorityEndAfterTheLimit) {
    // Every server names only itself in its answer section: at most kMaxReferrals more asks.
    TFakeDns dns;
    dns.Answer("r1", "example.test", TDnsType::Ns, {"loop"}, 1);
    dns.Answer("loop", "example.test", TDnsType::Ns, {"loop"}, 0);
    EXPECT_EQ(LookupMx("dev@example.test", {}, kRoots, dns), "");
    EXPECT_EQ(dns.asked.size(), 1u + kMaxReferrals + 1u); // root, referrals, the MX query
    // No root answers: nothing more is asked.
    TFakeDns silent;
    EXPECT_EQ(LookupMx("dev@example.test", {}, kRoots, silent), "");
    EXPECT_EQ(silent.asked.size(), 1u);
}

TEST(MxLookup, ServerListText) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"10.0.0.1,10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
        {"10.0.0.1 10.0.0.2  10.0.0.3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {" a , ,b ", {"a", "b"}},
        {"", {}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(SplitDnsServerList(cases[i].first), cases[i].second) << "case " << i;
}

} // namespace
} // namespace qv
