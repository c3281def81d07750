// The mail-server lookup of direct delivery: the MX record of a recipient's domain, asked of
// the system's DNS servers, or without them followed down from the root servers through the
// name servers of the domain (RFC 1034, section 5.3.3, done by hand since no resolver is there
// to ask).
//
// The order of the queries runs here, portably, on a query seam; crashreport/ui/win/ sends the
// datagrams with Winsock. Failures: every query that yields nothing (no server answered, every
// reply foreign, refused or malformed) moves on to the next step; the lookup's only failure is
// the empty result.
#pragma once

#include "crashreport/ui/MailDns.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

// Sends one query to every server of a list (host names or dotted addresses; unresolvable ones
// are skipped) and reads their replies: the first reply that answers the query with any host
// (TDnsReply::hosts non-empty), or an empty reply.
class IDnsQuery {
public:
    virtual ~IDnsQuery() = default;
    virtual TDnsReply Ask(const std::vector<std::string>& servers, const std::string& name,
                          TDnsType type) = 0;
};

// Program-wide switches of the lookup (variables of the crash reporter, not settings):
// - the two root servers asked when the system names no DNS server (dotted addresses, so that
//   they can be reached without a resolver: a.root-servers.net and b.root-servers.net);
// - the DNS port (53);
// - DNS servers that replace the system's ("" = the system's, "-" = none). Tests point the
//   lookup at servers of their own with it; it is no setting of the program.
// Read and written under MailDnsSwitchesLock.
extern std::mutex MailDnsSwitchesLock;
extern std::vector<std::string> MailDnsRootServers;
extern std::string MailDnsServersOverride;
extern std::atomic<uint16_t> MailDnsPort;

// At most this many referrals are followed below the root.
inline constexpr int kMaxReferrals = 10;

// The first mail server of the address's domain, or "".
// With system servers: MX for the domain, then (when the short domain differs) for the short
// domain. Without: NS for the short domain at the root servers; NS for it again at the servers
// found until a reply names servers in its authority section (at most kMaxReferrals times);
// then MX for the domain and then the short domain at the last servers found.
std::string LookupMx(const std::string& address, const std::vector<std::string>& systemServers,
                     const std::vector<std::string>& rootServers, IDnsQuery& query);

// The DNS servers named by a text of the switch or the registry: split at ",", or without ","
// at blanks; empty entries dropped.
std::vector<std::string> SplitDnsServerList(const std::string& text);

} // namespace qv
