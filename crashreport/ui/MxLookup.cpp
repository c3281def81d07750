/*
 * Finds the mail server of an address's domain through an IDnsQuery. LookupMx either asks the
 * system servers directly or follows NS referrals down from the root servers, and FirstMx then
 * asks for the MX record. SplitDnsServerList turns a server-list text into the server list that
 * LookupMx takes.
 */
#include "crashreport/ui/MxLookup.h"

#include "support/TextUtils.h"

namespace qv {

std::mutex MailDnsSwitchesLock;
std::vector<std::string> MailDnsRootServers{"198.41.0.4", "170.247.170.2"};
std::string MailDnsServersOverride;
std::atomic<uint16_t> MailDnsPort{53};

namespace {

// Tries the short domain only when the full domain's MX query names no host. An empty server list
// or an empty domain yields "" without any query.
std::string FirstMx(const std::vector<std::string>& servers, const std::string& domain,
                    const std::string& shortDomain, IDnsQuery& query) {
    if (servers.empty() || domain.empty()) return {};
    TDnsReply reply = query.Ask(servers, domain, TDnsType::Mx);
    if (reply.hosts.empty() && shortDomain != domain)
        reply = query.Ask(servers, shortDomain, TDnsType::Mx);
    return reply.hosts.empty() ? std::string() : reply.hosts.front();
}

} // namespace

std::string LookupMx(const std::string& address, const std::vector<std::string>& systemServers,
                     const std::vector<std::string>& rootServers, IDnsQuery& query) {
    const std::string domain = MailDomain(address);
    const std::string shortDomain = ShortDomain(domain);
    if (domain.empty()) return {};
    if (!systemServers.empty()) return FirstMx(systemServers, domain, shortDomain, query);
    // When no root server answers, servers stays empty, the loop is skipped, and FirstMx returns
    // "" without a query.
    std::vector<std::string> servers = query.Ask(rootServers, shortDomain, TDnsType::Ns).hosts;
    for (int i = 0; i < kMaxReferrals && !servers.empty(); ++i) {
        const TDnsReply reply = query.Ask(servers, shortDomain, TDnsType::Ns);
        // A referral that yields nothing keeps the servers found so far, so the MX query goes to
        // the deepest servers that answered.
        if (reply.hosts.empty()) break;
        servers = reply.hosts;
        if (reply.authorityHosts > 0) break;
    }
    return FirstMx(servers, domain, shortDomain, query);
}

std::vector<std::string> SplitDnsServerList(const std::string& text) {
    // The separator is chosen once for the whole text, so "a, b" and "a b" both give {a, b}, while
    // ",," gives nothing.
    const char separator = text.find(',') != std::string::npos ? ',' : ' ';
    std::vector<std::string> servers;
    size_t start = 0;
    // Looping up to start == size also reads the entry after the last separator; start then passes
    // the end.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string entry = TrimmedCopy(text.substr(start, end - start));
        if (!entry.empty()) servers.push_back(entry);
        start = end + 1;
    }
    return servers;
}

} // namespace qv
