/*
 * Writes MX and NS query datagrams and reads their replies. ReadDnsReply checks the header and the
 * echoed question. ReadRecords then walks the answer records, and for NS also the authority
 * records, through TWireReader, whose reads fail rather than step past the datagram. MailDomain
 * and ShortDomain cut domains out of addresses.
 */
#include "crashreport/ui/MailDns.h"

#include "support/TextUtils.h"

namespace qv {

namespace {

constexpr uint16_t kClassInternet = 1;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxName = 255;
// A name of at most 127 labels cannot need more pointers than that; more means a loop.
constexpr int kMaxJumps = 127;

void PutWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Bounds-checked big-endian reads over the datagram.
class TWireReader {
public:
    TWireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // at > size_ is tested first, so size_ - at cannot wrap.
    bool Word(size_t at, uint16_t& value) const {
        if (at > size_ || size_ - at < 2) return false;
        value = static_cast<uint16_t>(data_[at] << 8 | data_[at + 1]);
        return true;
    }

    // Reads the name at `at` into `name` (labels joined by ".") and sets `next` to the first
    // byte after the name where it stands (after the first pointer, when it is compressed).
    bool Name(size_t at, std::string& name, size_t& next) const {
        // A pointer's 14-bit offset comes from the low six bits of the length byte and the next
        // byte. Only the first pointer sets next, so the caller continues after the name where it
        // is written, not where the pointer led.
        name.clear();
        bool jumped = false;
        int jumps = 0;
        for (;;) {
            if (at >= size_) return false;
            uint8_t length = data_[at];
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= size_ || ++jumps > kMaxJumps) return false;
                if (!jumped) next = at + 2;
                jumped = true;
                at = static_cast<size_t>(length & 0x3F) << 8 | data_[at + 1];
                continue;
            }
            if (length & 0xC0) return false; // the reserved label kinds 01 and 10
            if (length == 0) {
                if (!jumped) next = at + 1;
                return true;
            }
            // at < size_ here, so size_ - at - 1 cannot wrap; the label must fit in the bytes that
            // follow.
            if (size_ - at - 1 < length) return false;
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(data_ + at + 1), length);
            if (name.size() > kMaxName) return false;
            at += 1 + length;
        }
    }

    size_t Size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

std::string_view WithoutFinalDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// Walks `count` resource records from `at`; the host names of records of `type` are appended.
bool ReadRecords(const TWireReader& reader, size_t& at, uint16_t count, TDnsType type,
                 std::vector<std::string>& hosts) {
    for (uint16_t i = 0; i < count; ++i) {
        std::string owner;
        size_t fields = 0;
        if (!reader.Name(at, owner, fields)) return false;
        uint16_t recordType = 0, dataLength = 0;
        // After the owner name come type, class, a 32-bit TTL and the data length, so the length
        // sits 8 bytes on and the data starts 10 bytes on.
        if (!reader.Word(fields, recordType) || !reader.Word(fields + 8, dataLength)) return false;
        size_t dataAt = fields + 10;
        if (dataAt > reader.Size() || reader.Size() - dataAt < dataLength) return false;
        size_t end = dataAt + dataLength;
        if (recordType == static_cast<uint16_t>(type)) {
            // MX data begins with a 16-bit preference before the host name.
            size_t hostAt = type == TDnsType::Mx ? dataAt + 2 : dataAt;
            std::string host;
            size_t after = 0;
            // The host name must end within the record's data; a root name reads as empty text and
            // is not listed.
            if (hostAt > end || !reader.Name(hostAt, host, after) || after > end) return false;
            if (!host.empty()) hosts.push_back(std::move(host));
        }
        // Continuing at the declared data end skips records of other types without reading them.
        at = end;
    }
    return true;
}

} // namespace

std::optional<std::vector<uint8_t>> BuildDnsQuery(std::string_view name, TDnsType type,
                                                  uint16_t identifier) {
    name = WithoutFinalDot(name);
    // With the trailing dot gone, 253 bytes plus the length bytes and the final 0 stay within 255.
    if (name.empty() || name.size() > kMaxName - 2) return std::nullopt;
    std::vector<uint8_t> query;
    PutWord(query, identifier);
    query.push_back(0x01); // recursion desired
    query.push_back(0x00);
    PutWord(query, 1); // one question
    for (int i = 0; i < 3; ++i) PutWord(query, 0);
    size_t start = 0;
    // Each pass writes one label, and start passes the end only after the last one: "a.bc" becomes
    // 1 'a' 2 'b' 'c', then the 0 below.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        size_t length = dot - start;
        if (length == 0 || length > 63) return std::nullopt;
        query.push_back(static_cast<uint8_t>(length));
        query.insert(query.end(), name.begin() + start, name.begin() + dot);
        start = dot + 1;
    }
    query.push_back(0);
    PutWord(query, static_cast<uint16_t>(type));
    PutWord(query, kClassInternet);
    return query;
}

TDnsReply ReadDnsReply(const uint8_t* data, size_t size, std::string_view name, TDnsType type,
                       uint16_t identifier) {
    TDnsReply reply;
    if (size > kDnsDatagramSize) size = kDnsDatagramSize;
    TWireReader reader(data, size);
    uint16_t id = 0, flags = 0, questions = 0, answers = 0, authorities = 0;
    if (size < kHeaderSize || !reader.Word(0, id) || !reader.Word(2, flags) ||
        !reader.Word(4, questions) || !reader.Word(6, answers) || !reader.Word(8, authorities))
        return reply;
    // The status rises as checks pass: a short header stays Malformed, and the reply is Foreign
    // until the question matches.
    reply.status = TDnsReplyStatus::Foreign;
    // 0x8000 is the response flag, and exactly one question must be echoed.
    if (id != identifier || !(flags & 0x8000) || questions != 1) return reply;
    std::string asked;
    size_t at = 0;
    uint16_t askedType = 0, askedClass = 0;
    if (!reader.Name(kHeaderSize, asked, at) || !reader.Word(at, askedType) ||
        !reader.Word(at + 2, askedClass)) {
        reply.status = TDnsReplyStatus::Malformed;
        return reply;
    }
    if (!SameTextFolded(asked, WithoutFinalDot(name)) ||
        askedType != static_cast<uint16_t>(type) || askedClass != kClassInternet)
        return reply;
    // A nonzero response code in the low four bits makes it Refused without reading any records.
    if ((flags & 0x000F) != 0) {
        reply.status = TDnsReplyStatus::Refused;
        return reply;
    }
    at += 4;
    reply.status = TDnsReplyStatus::Malformed;
    // A record that fails to read discards everything: the default reply is Malformed with no
    // hosts.
    if (!ReadRecords(reader, at, answers, type, reply.hosts)) return TDnsReply{};
    if (type == TDnsType::Ns) {
        size_t before = reply.hosts.size();
        if (!ReadRecords(reader, at, authorities, type, reply.hosts)) return TDnsReply{};
        reply.authorityHosts = reply.hosts.size() - before;
    }
    reply.status = TDnsReplyStatus::Used;
    return reply;
}

std::string MailDomain(std::string_view address) {
    size_t at = address.find('@');
    if (at == std::string_view::npos) return {};
    std::string_view domain = address.substr(at + 1);
    if (!domain.empty() && domain.back() == '>') domain.remove_suffix(1);
    return std::string(domain);
}

std::string ShortDomain(std::string_view domain) {
    size_t last = domain.rfind('.');
    // A single label, or a name whose only dot is first, comes back unchanged: "a.b.c" gives
    // "b.c", ".org" stays ".org".
    if (last == std::string_view::npos || last == 0) return std::string(domain);
    size_t before = domain.rfind('.', last - 1);
    if (before == std::string_view::npos) return std::string(domain);
    return std::string(domain.substr(before + 1));
}

} // namespace qv
