// The floating-point state the crash reporter's own code runs with.
//
// A program may unmask x87 or SSE exceptions. An x87 exception stays pending after the
// instruction that caused it and is raised by the next waiting x87 instruction (Intel SDM
// Vol. 1, 8.6 "x87 FPU Exception Synchronization"); the system dispatches it (0xC000008E & co.)
// with the unit in that state, so reporter code entered on the faulting thread would fault again
// at its first x87 instruction, and again inside that handler, until the stack overflows.
// Therefore every interception point that runs reporter code on the faulting thread starts with
// TDefaultFpuScope, the reporter's own threads start with EnterDefaultFpuState, and a context
// the reporter resumes in its own code is cleaned with ResetContextFpu. The program's state at
// the fault stays in the exception's context record (FloatSave, ExtendedRegisters) for the
// report. Nothing here fails or allocates.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qv {

// fninit's control word: every x87 exception masked, 64-bit precision, round to nearest (what
// the run-time starts a program with).
inline constexpr uint16_t kDefaultX87Control = 0x037F;
// MXCSR after reset: every SSE exception masked, round to nearest, no flags.
inline constexpr uint32_t kDefaultMxcsr = 0x1F80;

struct TFpuControl {
    uint16_t x87Control = kDefaultX87Control;
    uint32_t mxcsr = kDefaultMxcsr;
};

// Empties the x87 unit (fninit: pending exceptions cleared without waiting, registers empty,
// default control word) and loads the default MXCSR (on processors with SSE). Returns the
// control words found.
TFpuControl EnterDefaultFpuState();
// Loads control words again after EnterDefaultFpuState: the x87 exception flags are cleared
// first, so an unmasked exception does not come back pending; MXCSR is loaded as found (SSE
// exceptions are raised by the instruction that causes them, never by a flag left set).
void RestoreFpuControl(const TFpuControl& control);

// The default state for the reporter's code, the caller's control words again at the end.
class TDefaultFpuScope {
public:
    TDefaultFpuScope() : saved_(EnterDefaultFpuState()) {}
    ~TDefaultFpuScope() { RestoreFpuControl(saved_); }
    TDefaultFpuScope(const TDefaultFpuScope&) = delete;
    TDefaultFpuScope& operator=(const TDefaultFpuScope&) = delete;

private:
    TFpuControl saved_;
};

// For a context in which execution resumes in the reporter's own code (the abandoned code's
// state must not come back): the x87 part of FloatSave and of the FXSAVE image in
// ExtendedRegisters as after fninit, and the default MXCSR.
void ResetContextFpu(CONTEXT& context);

// The calling thread's control and status words as they are (no waiting instruction is used).
struct TFpuSnapshot {
    uint16_t x87Control = 0;
    uint16_t x87Status = 0;
    uint32_t mxcsr = 0; // 0 without SSE
};
TFpuSnapshot ReadFpuState();

} // namespace qv
