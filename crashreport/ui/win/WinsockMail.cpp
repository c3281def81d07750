/*
 * Provides the Winsock side of mail delivery: UDP DNS queries for the portable mail-server lookup,
 * the DNS servers the system uses, an ICMP echo, and the online test built on that echo. Each
 * network function starts its own Winsock 1.1 reference (TSocketLibrary) and socket
 * (TSocketHandle). Their destructors release both on every return path. The switches at the top
 * are process-wide. MailOnlineHost and the DNS switches are copied under MailDnsSwitchesLock, so
 * the network waits run without the lock held.
 */
#include "crashreport/ui/win/WinsockMail.h"

#include "crashreport/ui/IcmpEcho.h"

#include <winsock.h>
#include <windows.h>
#include <iptypes.h>

#include <algorithm>
#include <cstring>

namespace qv {

std::atomic<bool> MailOnlineCheck{true};
std::string MailOnlineHost = "www.google.com";
std::atomic<int32_t> DnsReplyWaitMs{5000};
// Installed by the handling pipeline. Null means "not blocked".
std::atomic<bool (*)()> SendProcessBlockedTest{nullptr};

namespace {

// IP_TTL has number 4 in Winsock 2 and 7 in Winsock 1.1; which one the socket library in use
// takes depends on its version, so both are set.
constexpr int kTtlOptions[] = {4, 7};
constexpr int kEchoTtl = 30;
// A reply is awaited this long after each datagram; at most this many datagrams are read per
// echo, so a flood of other ICMP traffic cannot hold the test up.
constexpr int32_t kEchoWaitMs = 1000;
constexpr int kEchoReadsAtMost = 32;

// Echo sequence numbers are counted per process, wrapping from 65535 to 0.
std::atomic<uint16_t> echoSequence{0};

// Winsock ignores select's first argument. A negative wait becomes 0, which is a poll. For
// example, 1500 ms becomes 1 s and 500000 µs.
bool WaitReadable(SOCKET socket, int32_t waitMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval time;
    waitMs = std::max<int32_t>(waitMs, 0);
    time.tv_sec = waitMs / 1000;
    time.tv_usec = (waitMs % 1000) * 1000;
    return select(0, &readable, nullptr, nullptr, &time) > 0;
}

bool ResolveIpv4(const std::string& host, in_addr& address) {
    if (host.empty()) return false;
    const unsigned long dotted = inet_addr(host.c_str());
    if (dotted != INADDR_NONE) {
        address.s_addr = dotted;
        return true;
    }
    const hostent* entry = gethostbyname(host.c_str());
    // Only the first IPv4 address of the entry is used.
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0])
        return false;
    std::memcpy(&address, entry->h_addr_list[0], 4);
    return true;
}

// WSAStartup and WSACleanup are counted per process. Each successful start here is paired with one
// cleanup, so a start the caller already holds stays in effect.
class TSocketLibrary {
public:
    TSocketLibrary() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    }
    ~TSocketLibrary() {
        if (started_) WSACleanup();
    }
    TSocketLibrary(const TSocketLibrary&) = delete;
    TSocketLibrary& operator=(const TSocketLibrary&) = delete;
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

class TSocketHandle {
public:
    explicit TSocketHandle(SOCKET s) : socket_(s) {}
    ~TSocketHandle() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    SOCKET Get() const { return socket_; }

private:
    SOCKET socket_;
};

std::string RegistryText(HKEY key, const char* name) {
    char value[1024];
    // One byte is held back so a terminator always fits, because the registry may store a string
    // without one. For a 12-byte value, value[12] becomes 0.
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    // A failing read, including a value too long for the buffer, or a value that is not a string
    // type, gives an empty text.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    value[std::min<DWORD>(size, sizeof value - 1)] = 0;
    return value;
}

// Without the IP helper library: the TCP/IP parameters of the registry.
std::vector<std::string> RegistryDnsServers() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                      0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    // DhcpNameServer is read first. NameServer is read only when that is empty.
    std::string text = RegistryText(key, "DhcpNameServer");
    if (text.empty()) text = RegistryText(key, "NameServer");
    RegCloseKey(key);
    return SplitDnsServerList(text);
}

using TGetNetworkParams = DWORD(WINAPI*)(FIXED_INFO*, ULONG*);

} // namespace

TDnsReply TWinsockDnsQuery::Ask(const std::vector<std::string>& servers, const std::string& name,
                                TDnsType type) {
    constexpr uint16_t kIdentifier = 1;
    const auto query = BuildDnsQuery(name, type, kIdentifier);
    // A name the query builder rejects gives an empty reply without touching the network.
    if (!query) return {};
    TSocketLibrary library;
    if (!library.Started()) return {};
    // One socket serves every server, so any server's reply arrives on it.
    TSocketHandle udp(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (udp.Get() == INVALID_SOCKET) return {};
    const uint16_t port = MailDnsPort.load();
    std::vector<sockaddr_in> asked;
    for (const std::string& server : servers) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // An unresolvable server is skipped. Only servers whose whole datagram was sent count as
        // asked.
        if (!ResolveIpv4(server, address.sin_addr)) continue;
        if (sendto(udp.Get(), reinterpret_cast<const char*>(query->data()),
                   static_cast<int>(query->size()), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address) == static_cast<int>(query->size()))
            asked.push_back(address);
    }
    const int32_t wait = DnsReplyWaitMs.load();
    uint8_t datagram[kDnsDatagramSize];
    // Reads at most one datagram per server asked, and the first wait that expires ends reading.
    // With 3 servers and 5000 ms, at most 3 datagrams are read, each within 5 s of the previous
    // read.
    for (size_t read = 0; read < asked.size(); ++read) {
        if (!WaitReadable(udp.Get(), wait)) break;
        sockaddr_in from{};
        int fromSize = sizeof from;
        // A datagram above 512 bytes fails with WSAEMSGSIZE and is not used (no DNS over TCP).
        const int got = recvfrom(udp.Get(), reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
        // A failed read still uses up one of the reads.
        if (got <= 0) continue;
        // Only the servers asked may answer (RFC 5452, section 9.1).
        const bool known = std::any_of(asked.begin(), asked.end(), [&](const sockaddr_in& a) {
            return a.sin_addr.s_addr == from.sin_addr.s_addr && a.sin_port == from.sin_port;
        });
        if (!known) continue;
        TDnsReply reply = ReadDnsReply(datagram, static_cast<size_t>(got), name, type, kIdentifier);
        // Any other reply is passed over while reads remain.
        if (reply.status == TDnsReplyStatus::Used && !reply.hosts.empty()) return reply;
    }
    return {};
}

std::vector<std::string> SystemDnsServers() {
    {
        std::lock_guard<std::mutex> guard(MailDnsSwitchesLock);
        // "-" means no system servers, which sends the lookup to the root servers.
        if (MailDnsServersOverride == "-") return {};
        if (!MailDnsServersOverride.empty()) return SplitDnsServerList(MailDnsServersOverride);
    }
    HMODULE helper = LoadLibraryA("iphlpapi.dll");
    auto getParams = helper ? reinterpret_cast<TGetNetworkParams>(reinterpret_cast<void*>(
                                  GetProcAddress(helper, "GetNetworkParams")))
                            : nullptr;
    if (!getParams) {
        if (helper) FreeLibrary(helper);
        return RegistryDnsServers();
    }
    std::vector<std::string> servers;
    ULONG size = 0;
    // The first call, without a buffer, learns the size needed. The buffer is at least one
    // FIXED_INFO even when that size is 0.
    getParams(nullptr, &size);
    std::vector<uint8_t> buffer(std::max<ULONG>(size, sizeof(FIXED_INFO)));
    size = static_cast<ULONG>(buffer.size());
    auto* info = reinterpret_cast<FIXED_INFO*>(buffer.data());
    if (getParams(info, &size) == ERROR_SUCCESS) {
        auto add = [&](const char* text) {
            // An address text is at most 16 characters, so strnlen stops there even without a
            // terminator. Empty and repeated entries are skipped.
            std::string server(text, strnlen(text, 16));
            if (!server.empty() &&
                std::find(servers.begin(), servers.end(), server) == servers.end())
                servers.push_back(server);
        };
        // The current server comes first, then the list in its own order.
        if (info->CurrentDnsServer) add(info->CurrentDnsServer->IpAddress.String);
        // The list lives inside the buffer; at most a few hundred entries are followed in case
        // a broken list loops.
        int left = 256;
        for (const IP_ADDR_STRING* entry = &info->DnsServerList; entry && left > 0;
             entry = entry->Next, --left)
            add(entry->IpAddress.String);
    }
    // The library is freed only after the texts were copied out of its buffer.
    FreeLibrary(helper);
    return servers;
}

std::string LookupMxWin(const std::string& address) {
    std::vector<std::string> roots;
    {
        std::lock_guard<std::mutex> guard(MailDnsSwitchesLock);
        // The roots are copied under the lock. The lookup, which waits on the network, runs
        // without it.
        roots = MailDnsRootServers;
    }
    TWinsockDnsQuery query;
    return LookupMx(address, SystemDnsServers(), roots, query);
}

bool IcmpEchoAnswered(const std::string& host) {
    TSocketLibrary library;
    if (!library.Started()) return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (!ResolveIpv4(host, target.sin_addr)) return false;
    TSocketHandle raw(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (raw.Get() == INVALID_SOCKET) return false;
    const int ttl = kEchoTtl;
    for (int option : kTtlOptions)
        setsockopt(raw.Get(), IPPROTO_IP, option, reinterpret_cast<const char*>(&ttl), sizeof ttl);
    // The low 16 bits of the process identifier become the echo identifier. Sequences advance
    // atomically, so concurrent echoes differ; the first one is 1.
    const uint16_t identifier = static_cast<uint16_t>(GetCurrentProcessId() & 0xFFFF);
    const uint16_t sequence = static_cast<uint16_t>(echoSequence.fetch_add(1) + 1);
    const auto request = BuildEchoRequest(identifier, sequence);
    if (sendto(raw.Get(), reinterpret_cast<const char*>(request.data()),
               static_cast<int>(request.size()), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof target) != static_cast<int>(request.size()))
        return false;
    uint8_t datagram[1024];
    // A raw ICMP socket receives all ICMP traffic, so IsEchoReply keeps only the reply matching
    // this identifier and sequence. Reading stops after 32 datagrams or 1 s of silence.
    for (int reads = 0; reads < kEchoReadsAtMost && WaitReadable(raw.Get(), kEchoWaitMs); ++reads) {
        const int got = recv(raw.Get(), reinterpret_cast<char*>(datagram), sizeof datagram, 0);
        if (got > 0 && IsEchoReply(datagram, static_cast<size_t>(got), identifier, sequence))
            return true;
    }
    return false;
}

bool SendProcessBlocked() {
    bool (*test)() = SendProcessBlockedTest.load();
    // A null test counts as not blocked.
    return test && test();
}

bool MachineOnline(bool mayDial) {
    // With the check off, the machine counts as online without any traffic.
    if (!MailOnlineCheck.load()) return true;
    std::string host;
    {
        std::lock_guard<std::mutex> guard(MailDnsSwitchesLock);
        host = MailOnlineHost;
    }
    if (IcmpEchoAnswered(host)) return true;
    // Dialling is tried only when allowed and the process is not blocked.
    if (!mayDial || SendProcessBlocked()) return false;
    // wininet.dll is loaded only for this attempt and freed right after.
    HMODULE wininet = LoadLibraryA("wininet.dll");
    if (!wininet) return false;
    using TAttemptConnect = DWORD(WINAPI*)(DWORD);
    auto attempt = reinterpret_cast<TAttemptConnect>(
        reinterpret_cast<void*>(GetProcAddress(wininet, "InternetAttemptConnect")));
    const bool connected = attempt && attempt(0) == ERROR_SUCCESS;
    FreeLibrary(wininet);
    // A successful connection is not enough on its own: a second echo must also be answered.
    return connected && IcmpEchoAnswered(host);
}

} // namespace qv
