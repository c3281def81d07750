/*
 * Builds the 32-byte ICMP echo request and checks raw-socket datagrams for the matching reply.
 */
#include "crashreport/ui/IcmpEcho.h"

namespace qv {

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    // Big-endian words are summed in 32 bits, and the carries are folded back into 16 bits, so
    // 0x1FFFE becomes 0xFFFF and the checksum 0.
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::array<uint8_t, kEchoSize> BuildEchoRequest(uint16_t identifier, uint16_t sequence) {
    std::array<uint8_t, kEchoSize> echo{};
    echo[0] = 8; // echo request
    echo[4] = static_cast<uint8_t>(identifier >> 8);
    echo[5] = static_cast<uint8_t>(identifier);
    echo[6] = static_cast<uint8_t>(sequence >> 8);
    echo[7] = static_cast<uint8_t>(sequence);
    for (size_t i = 8; i < kEchoSize; i += 4) {
        echo[i] = 0xDE;
        echo[i + 1] = 0xAD;
        echo[i + 2] = 0xBE;
        echo[i + 3] = 0xEF;
    }
    // The checksum bytes are still zero from value-initialisation when the sum is taken.
    uint16_t checksum = InternetChecksum(echo.data(), echo.size());
    echo[2] = static_cast<uint8_t>(checksum >> 8);
    echo[3] = static_cast<uint8_t>(checksum);
    return echo;
}

bool IsEchoReply(const uint8_t* datagram, size_t size, uint16_t identifier, uint16_t sequence) {
    if (size == 0) return false;
    // The header length comes from the datagram itself, so it is checked against size before the
    // ICMP part is read.
    size_t header = static_cast<size_t>(datagram[0] & 0x0F) * 4;
    if (header > size || size - header < kEchoSize) return false;
    const uint8_t* icmp = datagram + header;
    return icmp[0] == 0 && (icmp[4] << 8 | icmp[5]) == identifier &&
           (icmp[6] << 8 | icmp[7]) == sequence;
}

} // namespace qv
