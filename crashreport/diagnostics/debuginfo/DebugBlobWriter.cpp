/*
 * Produces the blob that DebugBlob.cpp reads. WritePackedStream encodes the lists using the same
 * count, delta and compact-integer layout. PackDebugBlock deflates the stream into a block with a
 * 12-byte header, and BuildDebugBlob scrambles that block and puts the blob header in front.
 */
#include "crashreport/diagnostics/debuginfo/DebugBlobWriter.h"

#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "support/Crc32.h"

#include <zlib.h>

namespace qv::diag {

void AppendUInt32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendCompactInt(std::vector<uint8_t>& out, int32_t value) {
    // −128 stays out of the one-byte form because its byte 0x80 marks the long form; for example,
    // 300 becomes 80 2C 01 00 00.
    if (value >= -127 && value <= 127) {
        out.push_back(static_cast<uint8_t>(static_cast<int8_t>(value)));
    } else {
        out.push_back(0x80);
        AppendUInt32(out, static_cast<uint32_t>(value));
    }
}

void AppendShortString(std::vector<uint8_t>& out, const std::string& text) {
    // The length must fit in one byte, so longer names are cut.
    const size_t length = text.size() > 255 ? 255 : text.size();
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

std::vector<uint8_t> PackDebugBlock(const uint8_t* data, size_t size) {
    z_stream stream{};
    // Sizes above 32 bits are refused because the header fields hold 32 bits. Negative window bits
    // select raw deflate with no zlib wrapper.
    if (size > UINT32_MAX || deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9,
                                          Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound makes the buffer large enough for one Z_FINISH call to complete the stream; the
    // first 12 bytes are reserved for the header.
    std::vector<uint8_t> block(12 + deflateBound(&stream, static_cast<uLong>(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = block.data() + 12;
    stream.avail_out = static_cast<uInt>(block.size() - 12);
    const int status = deflate(&stream, Z_FINISH);
    const size_t packed = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return {};
    block.resize(12 + packed);
    std::vector<uint8_t> header;
    // The header holds the unpacked size, the packed size and the CRC-32 of the unpacked data,
    // each little-endian.
    AppendUInt32(header, static_cast<uint32_t>(size));
    AppendUInt32(header, static_cast<uint32_t>(packed));
    AppendUInt32(header, Crc32(data, size));
    std::copy(header.begin(), header.end(), block.begin());
    return block;
}

std::vector<uint8_t> WritePackedStream(const TPackedDebugInfo& info, bool minimal,
                                       uint32_t version) {
    std::vector<uint8_t> out;
    AppendUInt32(out, static_cast<uint32_t>(info.segments.size()));
    for (const TPackedSegment& segment : info.segments) {
        AppendUInt32(out, segment.start);
        AppendUInt32(out, segment.length);
        if (minimal) {
            out.push_back(segment.lineInfo);
        } else {
            AppendShortString(out, segment.name);
        }
    }
    AppendUInt32(out, static_cast<uint32_t>(info.publics.size()));
    uint32_t previous = 0;
    for (size_t i = 0; i < info.publics.size(); ++i) {
        if (!minimal) AppendShortString(out, info.publics[i].name);
        if (i == 0) {
            AppendUInt32(out, info.publics[i].address);
        } else {
            // The unsigned difference is cast to int32, so a decreasing address still round-trips
            // through the reader's wrapping addition; a delta outside ±127 takes five bytes.
            AppendCompactInt(out, static_cast<int32_t>(info.publics[i].address - previous));
        }
        previous = info.publics[i].address;
        // A length of 2^31 or more turns negative here, and the reader then leaves that routine's
        // end unknown.
        if (version >= kDebugBlobRoutineEndsVersion)
            AppendCompactInt(out, static_cast<int32_t>(info.publics[i].length));
    }
    AppendUInt32(out, static_cast<uint32_t>(info.lines.size()));
    for (size_t i = 0; i < info.lines.size(); ++i) {
        const TPackedLine& line = info.lines[i];
        if (i == 0) {
            AppendUInt32(out, static_cast<uint32_t>(line.line));
            AppendUInt32(out, line.address);
        } else {
            AppendCompactInt(out,
                             static_cast<int32_t>(static_cast<uint32_t>(line.line) -
                                                  static_cast<uint32_t>(info.lines[i - 1].line)));
            AppendCompactInt(out, static_cast<int32_t>(line.address - info.lines[i - 1].address));
        }
    }
    // Written last because the reader accepts an entry point only when exactly four bytes remain.
    if (info.hasEntryPoint) AppendUInt32(out, info.entryPoint);
    return out;
}

std::vector<uint8_t> BuildDebugBlob(const std::vector<uint8_t>& stream,
                                    const TDebugBlobOptions& options) {
    std::vector<uint8_t> payload = PackDebugBlock(stream.data(), stream.size());
    if (payload.empty()) return {};
    // The whole block, header included, is scrambled, and its size is the payload length the
    // reader derives the key from.
    ScrambleDebugPayload(payload.data(), payload.size());
    std::vector<uint8_t> blob(kDebugBlobSignature, kDebugBlobSignature + kDebugBlobSignatureLength);
    AppendUInt32(blob, static_cast<uint32_t>(payload.size()));
    AppendUInt32(blob, options.version);
    // Version 2 headers end after the version word. The reader refuses any version other than 2, 3
    // and 4.
    if (options.version >= 3) {
        AppendUInt32(blob, options.identity1);
        AppendUInt32(blob, options.identity2);
        AppendUInt32(blob, options.flags);
    }
    blob.insert(blob.end(), payload.begin(), payload.end());
    return blob;
}

} // namespace qv::diag
