// The network services of the mail delivery on Win32 (Winsock 1.1, as the HTTP upload's
// socket): DNS queries over UDP behind the portable mail-server lookup, the system's DNS
// servers, the ICMP echo of the online test and the online test itself. The caller starts the
// socket library (WSAStartup) for the length of a route, as TWinsockUploadSocket does.
#pragma once

#include "crashreport/ui/MxLookup.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Program-wide switches of the online test (variables of the crash reporter, not settings):
// whether it is made at all (on) and the host it sends its echo to (a public web host that
// answers echoes). Read MailOnlineHost under MailDnsSwitchesLock.
extern std::atomic<bool> MailOnlineCheck;
extern std::string MailOnlineHost;

// The wait for each DNS reply in milliseconds (5000).
extern std::atomic<int32_t> DnsReplyWaitMs;

// Sends the query datagram (identifier 1) at once to every server on MailDnsPort, then reads up
// to as many datagrams as were sent, each within DnsReplyWaitMs, and returns the first reply
// that answers the query with a host. No server resolvable, no socket, or no such reply: an
// empty reply.
class TWinsockDnsQuery final : public IDnsQuery {
public:
    TDnsReply Ask(const std::vector<std::string>& servers, const std::string& name,
                  TDnsType type) override;
};

// The system's DNS servers: MailDnsServersOverride when set ("-": none, so the lookup starts at
// the root servers); else GetNetworkParams of
// iphlpapi.dll (the current server first, then the list without repeating it); without that
// library the "NameServer" (or "DhcpNameServer") value of the TCP/IP parameters in the registry.
// Empty when none is known.
std::vector<std::string> SystemDnsServers();

// The mail server of an address, from the system's DNS servers or from the root servers down.
std::string LookupMxWin(const std::string& address);

// Sends one echo request (RFC 792) to host over a raw ICMP socket with time-to-live 30 and
// waits for its reply, reading with a 1-second wait each: true when it came. False when the
// host cannot be resolved, no raw socket can be made (it needs rights the user may lack) or
// no reply came.
bool IcmpEchoAnswered(const std::string& host);

// Online when MailOnlineCheck is off, an echo to MailOnlineHost is answered, or, with mayDial
// and the process not blocked, InternetAttemptConnect of wininet.dll succeeds and a second
// echo is then answered.
bool MachineOnline(bool mayDial);

// The process-blocked test of the handling pipeline (loader or process-environment lock held,
// tested for up to 250 ms). The pipeline installs it; null counts as "not blocked".
extern std::atomic<bool (*)()> SendProcessBlockedTest;
bool SendProcessBlocked();

} // namespace qv
