/*
 * Converts handling requests to and from the 56-byte pipe form and holds the x86 rules that adjust
 * a reported address. Each address rule decodes the routine one instruction at a time from its
 * start with X86::DecodeInstruction. Instruction lengths vary, so only such a walk shows whether
 * an address is a boundary. A decode that fails or does not advance makes the rule give up.
 */
#include "crashreport/pipeline/HandlingRequest.h"

#include <cstring>

namespace qv {

namespace {

// Writes the low byte first, so the pipe form is little-endian on any host.
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* at) {
    // The top byte is widened to unsigned before the shift by 24, so the shift never reaches a
    // signed int's sign bit.
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

} // namespace

void EncodeHandlingRequest(const THandlingRequest& request,
                           uint8_t (&bytes)[kHandlingRequestSize]) {
    // Zeroing first leaves the padding bytes 9-11, 21-23 and 41-43 as zero in the pipe.
    std::memset(bytes, 0, sizeof bytes);
    Put32(bytes + 0, request.completionEvent);
    Put32(bytes + 4, request.threadId);
    bytes[8] = request.kind;
    Put32(bytes + 12, request.exceptObject);
    Put32(bytes + 16, request.exceptAddress);
    bytes[20] = request.mayContinue;
    Put32(bytes + 24, request.stackPointer);
    Put32(bytes + 28, request.framePointer);
    Put32(bytes + 32, request.context);
    Put32(bytes + 36, request.reportText);
    bytes[40] = request.source;
    Put32(bytes + 44, request.relatedObject);
    Put32(bytes + 48, request.package);
    Put32(bytes + 52, request.preparedStack);
}

THandlingRequest DecodeHandlingRequest(const uint8_t (&bytes)[kHandlingRequestSize]) {
    THandlingRequest request;
    request.completionEvent = Get32(bytes + 0);
    request.threadId = Get32(bytes + 4);
    request.kind = bytes[8];
    request.exceptObject = Get32(bytes + 12);
    request.exceptAddress = Get32(bytes + 16);
    request.mayContinue = bytes[20];
    request.stackPointer = Get32(bytes + 24);
    request.framePointer = Get32(bytes + 28);
    request.context = Get32(bytes + 32);
    request.reportText = Get32(bytes + 36);
    request.source = bytes[40];
    request.relatedObject = Get32(bytes + 44);
    request.package = Get32(bytes + 48);
    request.preparedStack = Get32(bytes + 52);
    return request;
}

namespace {

// Whether decoding the routine from its start lands exactly on target. Stops at the first
// invalid instruction or past target.
bool IsInstructionBoundary(X86::IMemoryReader& code, uint32_t routineStart, uint32_t routineEnd,
                           uint32_t target) {
    if (target < routineStart || target >= routineEnd) return false;
    uint32_t at = routineStart;
    while (at < target) {
        const X86::TCodeInfo info = X86::DecodeInstruction(code, at, nullptr, false);
        // Stopping on a decode that does not advance prevents an endless loop on unreadable code.
        if (!info.valid || info.end <= at) return false;
        at = info.end;
    }
    // Overshooting means the target lies inside an instruction.
    return at == target;
}

} // namespace

uint32_t NormaliseExceptionAddress(X86::IMemoryReader& code, uint32_t routineStart,
                                   uint32_t routineEnd, uint32_t address) {
    if (routineStart == 0 || address < routineStart) return address;
    // Tables without routine ends: the routine runs at least past the candidate.
    if (routineEnd <= routineStart) routineEnd = address + 5;
    // Example: routineStart 0x1000, no end recorded, address 0x1010. The end becomes 0x1015, so
    // both 0x1010 and 0x1014 lie inside the range checked.
    if (IsInstructionBoundary(code, routineStart, routineEnd, address)) return address;
    // address + 4 is tried only when the address itself is no boundary; if neither is a boundary,
    // the address is kept.
    if (IsInstructionBoundary(code, routineStart, routineEnd, address + 4)) return address + 4;
    return address;
}

uint32_t CallBefore(X86::IMemoryReader& code, uint32_t routineStart, uint32_t routineEnd,
                    uint32_t returnAddress) {
    // returnAddress may equal routineEnd, for a call that is the last instruction, but must lie
    // past routineStart, since a call ends after the routine's start.
    if (routineStart == 0 || returnAddress <= routineStart || returnAddress > routineEnd)
        return 0;
    uint32_t at = routineStart;
    while (at < returnAddress) {
        const X86::TCodeInfo info = X86::DecodeInstruction(code, at, nullptr, false);
        if (!info.valid || info.end <= at) return 0;
        // The instruction ending exactly at returnAddress decides the result: a call gives its own
        // address, and anything else gives 0.
        if (info.end == returnAddress) return info.isCall ? at : 0;
        at = info.end;
    }
    return 0;
}

uint32_t OverflowTrapInstruction(X86::IMemoryReader& code, uint32_t address, uint32_t eip) {
    constexpr uint8_t kInto = 0xCE;
    constexpr uint8_t kIntImmediate = 0xCD;
    constexpr uint8_t kOverflowVector = 4;
    uint8_t last = 0, first = 0;
    // An eip below 2 leaves no room for a two-byte instruction before it; an unreadable byte gives
    // 0.
    if (eip < 2 || !code.Read(eip - 1, &last, 1)) return 0;
    uint32_t length = 0;
    // INTO is checked first; the byte before is read only when the last byte is the vector 4.
    if (last == kInto)
        length = 1;
    else if (last == kOverflowVector && code.Read(eip - 2, &first, 1) && first == kIntImmediate)
        length = 2;
    // Example: CD 04 at 0x2000 and eip 0x2002. An address of 0x2002 or 0x2000 gives 0x2000; any
    // other address gives 0.
    if (length == 0 || (address != eip && address != eip - length)) return 0;
    return eip - length;
}

} // namespace qv
