// The handling request: what an interception point hands to the handling thread, written whole
// (56 bytes) into the handling pipe, and the small rules that complete it. Portable: the fields
// are 32-bit values of the Win32 process (handles and pointers as numbers), so the layout is the
// same whatever compiles it.
#pragma once

#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <cstddef>
#include <cstdint>

namespace qv {

// Exactly the 56 bytes of the pipe, little-endian, fields at fixed offsets.
struct THandlingRequest {
    uint32_t completionEvent = 0; // manual-reset event; 0 ends the handling thread
    uint32_t threadId = 0;
    uint8_t kind = 0; // TExceptionKind (ExceptionInterfaces.h)
    uint8_t padding1[3] = {};
    uint32_t exceptObject = 0;
    uint32_t exceptAddress = 0;
    uint8_t mayContinue = 0;
    uint8_t padding2[3] = {};
    uint32_t stackPointer = 0;
    uint32_t framePointer = 0;
    uint32_t context = 0;    // a 204-byte x86 context record, or 0
    uint32_t reportText = 0; // string variable for the report instead of a dialog (always 0 here)
    uint8_t source = 0;      // TExceptionSource
    uint8_t padding3[3] = {};
    uint32_t relatedObject = 0; // sender of the event, or the thread object
    uint32_t package = 0;       // package module handle (always 0 here)
    uint32_t preparedStack = 0; // stack candidates prepared at fault time, or 0
};
static_assert(sizeof(THandlingRequest) == 56);
static_assert(offsetof(THandlingRequest, kind) == 8);
static_assert(offsetof(THandlingRequest, exceptObject) == 12);
static_assert(offsetof(THandlingRequest, mayContinue) == 20);
static_assert(offsetof(THandlingRequest, context) == 32);
static_assert(offsetof(THandlingRequest, source) == 40);
static_assert(offsetof(THandlingRequest, preparedStack) == 52);

constexpr size_t kHandlingRequestSize = 56;
// The byte form written into the pipe (little-endian whatever the host).
void EncodeHandlingRequest(const THandlingRequest& request, uint8_t (&bytes)[kHandlingRequestSize]);
THandlingRequest DecodeHandlingRequest(const uint8_t (&bytes)[kHandlingRequestSize]);

// The context's stack and frame pointers describe the fault when the exception address lies 0 to
// 4 bytes past the context's instruction pointer (x87 faults report the next instruction; a call
// reports its return address); otherwise the caller's own registers are used.
inline bool ContextDescribesAddress(uint32_t exceptAddress, uint32_t contextEip) {
    return exceptAddress - contextEip <= 4;
}

// The address normalisation: when `address` is no instruction boundary of the routine
// [routineStart, routineEnd) (routineEnd 0: not recorded; decoded from its start) but `address` + 4
// is, the reported address was taken 4 bytes short (a return address read as the call's operand)
// and is moved forward. Returns the address to report; unchanged when the routine cannot be decoded
// up to it.
uint32_t NormaliseExceptionAddress(X86::IMemoryReader& code, uint32_t routineStart,
                                   uint32_t routineEnd, uint32_t address);

// The call that returns to `returnAddress`, found by decoding the routine [routineStart,
// routineEnd) from its start (the call of a routine that does not return may be the routine's
// last instruction, so returnAddress may equal routineEnd). Returns the call's address; 0 when
// no call ends there, or the routine cannot be decoded up to it.
uint32_t CallBefore(X86::IMemoryReader& code, uint32_t routineStart, uint32_t routineEnd,
                    uint32_t returnAddress);

// The overflow trap (0xC0000095) comes from INTO (CE) or INT 4 (CD 04). A trap is reported
// after the trapping instruction has run: its eip is the next instruction (Intel SDM Vol. 3A,
// 6.5 "Exception Classifications"; vector 4, #OF, is a trap). Windows reports the INTO itself
// as the exception address with that eip; Wine reports eip as the address too. Returns the
// trapping instruction's address when the instruction ending at `eip` is INTO or INT 4 and
// `address` is eip or that instruction; 0 otherwise (also when the code cannot be read). The
// report names that instruction, in the address and in the saved eip (it changed nothing but
// eip). Once per exception: the instruction before the trapping one may end in CE as well.
uint32_t OverflowTrapInstruction(X86::IMemoryReader& code, uint32_t address, uint32_t eip);

// A critical section's lock-count word says whether the lock is held. Newer systems (Windows
// Vista SP1 and later) keep the lock in the low bit (1 = free); older ones count from -1 (free).
enum class TLockLayout : uint8_t { Older, Newer };
inline bool LockCountHeld(int32_t lockCount, TLockLayout layout) {
    return layout == TLockLayout::Newer ? (lockCount & 1) == 0 : lockCount >= 0;
}
// The layout, from the count of a fresh lock entered once by its maker: 0 on older systems, -2
// (the low bit cleared, no waiters) on newer ones.
inline TLockLayout LockLayoutFromEnteredCount(int32_t lockCount) {
    return lockCount == 0 ? TLockLayout::Older : TLockLayout::Newer;
}

} // namespace qv
