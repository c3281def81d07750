// Fuzz target of the DNS reply reader: any datagram, read as a reply to an MX and to an NS
// query, never crashes or loops, and a used reply keeps the reader's promises.
#include "crashreport/ui/MailDns.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    for (qv::TDnsType type : {qv::TDnsType::Mx, qv::TDnsType::Ns}) {
        qv::TDnsReply reply = qv::ReadDnsReply(data, size, "example.org", type, id);
        if (reply.status != qv::TDnsReplyStatus::Used && !reply.hosts.empty()) std::abort();
        if (reply.authorityHosts > reply.hosts.size()) std::abort();
        for (const std::string& host : reply.hosts)
            if (host.empty() || host.size() > 255) std::abort();
    }
    return 0;
}
