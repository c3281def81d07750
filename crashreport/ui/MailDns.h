// DNS on the wire for the mail-server lookup: the MX and NS queries the sender puts in one UDP
// datagram, and the reading of a server's reply (RFC 1035, sections 4.1 and 3.3.9/3.3.11).
//
// Replies come from the network and are read as untrusted bytes: every length, count and
// compression pointer is checked against the datagram, a chain of pointers ends after a fixed
// number of jumps, and a reply that is not the answer to the query (identifier, the response
// flag, the question's name, type and class) is ignored.
//
// Pure functions; none throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class TDnsType : uint16_t { Ns = 2, Mx = 15 };

// At most this many bytes in a query and in the replies read (the classic UDP limit).
inline constexpr size_t kDnsDatagramSize = 512;

// The query datagram: header (identifier, recursion desired, one question), the name as
// labels and the type with class Internet. std::nullopt when the name cannot be written as
// labels: empty, an empty label ("a..b"), a label above 63 bytes or a name above 255 bytes.
// One trailing "." is allowed.
std::optional<std::vector<uint8_t>> BuildDnsQuery(std::string_view name, TDnsType type,
                                                  uint16_t identifier);

enum class TDnsReplyStatus {
    Used,      // the answer to the query, response code 0
    Refused,   // the answer to the query with another response code (name error, failure...)
    Foreign,   // not the answer to this query: another identifier or question, not a response
    Malformed, // cut short, a count or length beyond the datagram, a pointer loop
};

struct TDnsReply {
    TDnsReplyStatus status = TDnsReplyStatus::Malformed;
    // Host names of the records of the queried type, in the order of the reply: for an MX
    // query the mail servers of the answer section; for an NS query the name servers of the
    // answer section, then of the authority section.
    std::vector<std::string> hosts;
    // How many of those came from the authority section (NS queries only).
    size_t authorityHosts = 0;
};

// Reads a reply to the query of name, type and identifier. Records of other types (a CNAME in
// the answer, glue addresses) are skipped by their data length.
TDnsReply ReadDnsReply(const uint8_t* data, size_t size, std::string_view name, TDnsType type,
                       uint16_t identifier);

// The domain of a recipient address: the text after the first "@", without a trailing ">";
// empty when there is no "@".
std::string MailDomain(std::string_view address);

// The last two labels of a domain ("mail.example.co" -> "example.co"); the domain itself when
// it has at most two.
std::string ShortDomain(std::string_view domain);

} // namespace qv
