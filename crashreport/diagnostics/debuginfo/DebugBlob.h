// The packed debug-information blob: a header with the blob signature, the payload length,
// the format version (2, 3 or 4), and from version 3 on two identity words and flags; then the
// payload,
// which is the packed stream deflated into a packed block (support/Compression.h) and scrambled
// under a key derived from the payload length.
//
// The packed stream, read through a TMiniStream: segments (count; start relative to the base
// of code, length, name or in minimal mode a line-info byte), publics (count; name, first
// address as uint32, every further one as a compact delta; from version 4 on each followed by
// the routine's length in bytes as a compact integer), lines (count; first line and address as
// uint32, then compact deltas of line and address), and optionally the 4-byte entry point.
//
// Version 4 records where each routine ends, so that code after a routine's end (alignment
// padding, code of another object file without symbols) is no routine rather than the nearest
// one before it. The header of version 4 is that of version 3.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"
#include "crashreport/diagnostics/debuginfo/MiniStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::diag {

// 14 characters, compared case-sensitively.
inline constexpr char kDebugBlobSignature[] = "BrevantaDbgInf";
inline constexpr size_t kDebugBlobSignatureLength = 14;
inline constexpr size_t kDebugBlobMinimumSize = 23;
inline constexpr uint32_t kDebugBlobMinimalFlag = 1;
// The version the packing step writes; readers take 2, 3 and 4.
inline constexpr uint32_t kDebugBlobVersion = 4;
// The first version whose publics carry their routine's length.
inline constexpr uint32_t kDebugBlobRoutineEndsVersion = 4;

struct TDebugBlobHeader {
    uint32_t payloadLength = 0;
    uint32_t version = 0;
    uint32_t identity1 = 0; // from version 3 on; 0 in version 2
    uint32_t identity2 = 0;
    uint32_t flags = 0;
    size_t payloadOffset = 0; // 22 (version 2) or 34 (versions 3 and 4)
};

// False for a blob shorter than 23 bytes, a wrong signature or version, or a payload that
// does not fit in the blob.
bool ParseDebugBlobHeader(const uint8_t* blob, size_t size, TDebugBlobHeader& header);

// The scrambling of the payload; the key is derived from the payload's length, so both
// directions need nothing but the bytes.
void ScrambleDebugPayload(uint8_t* data, size_t size);
void DescrambleDebugPayload(uint8_t* data, size_t size);

// The packed stream of a blob whose header parsed: descrambled and unpacked; empty when the
// payload does not unpack.
std::string DecodeDebugBlobPayload(const uint8_t* blob, const TDebugBlobHeader& header);

// The identity text of minimal mode: "$XXXXXXXX, $XXXXXXXX, $XXXXXXXX" of the whole blob length
// and the two identity words (31 characters).
std::string DebugBlobIdentityText(uint32_t blobLength, uint32_t identity1, uint32_t identity2);

// Reads the packed stream of blob format `version` into the table's lists (which must be
// empty), adding the base of code to every address. In minimal mode names are "segment%N" and
// "public%N" and each segment carries a stored line-info byte. From version 4 on every public
// gets its stored length. False when the stream ends before all three lists were read; counts
// that the remaining bytes cannot hold count as a short stream.
bool ReadPackedStream(TMapFile& table, TMiniStream& stream, bool minimal, uint32_t version);

} // namespace qv::diag
