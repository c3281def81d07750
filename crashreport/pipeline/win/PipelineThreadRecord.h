// The thread exception record: one per thread, in thread-local storage. It holds the exception
// most recently converted from an operating-system exception in this thread (its object, address
// and the register context at the fault: the first 204 bytes of CONTEXT, without the extended
// registers) and the exception object the pipeline reported last, so that the end of the catch
// block that reported it does not report it again as hidden.
//
// Allocated from the process heap at the first use on a thread (nothing on threads that never
// meet an exception) and freed by ForgetThreadExceptionRecord when a wrapped thread ends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace qv {

// The context bytes the pipeline keeps: the x86 CONTEXT up to its extended registers.
constexpr size_t kSavedContextSize = 204;
static_assert(offsetof(CONTEXT, ExtendedRegisters) == kSavedContextSize);

struct TThreadExceptionRecord {
    uint32_t object = 0;  // identity of the converted exception (the thrown object's address)
    uint32_t address = 0; // its exception address
    bool hasContext = false;
    CONTEXT context{};                 // only the first kSavedContextSize bytes are meaningful
    std::exception_ptr reportedObject; // the object ReportException handled last on this thread
    // The latest C++ throw (the raise hook): return address of the __cxa_throw call, and the
    // thrower's frame and stack pointers at that call.
    uint32_t raiseAddress = 0;
    uint32_t raiseFramePointer = 0;
    uint32_t raiseStackPointer = 0;
    // Stack candidates prepared at the throw while the reporter runs (count + 5-byte items).
    std::vector<uint8_t> raisePreparedStack;
};

// The calling thread's record; created when `create` (null without memory, or when not asked).
TThreadExceptionRecord* ThreadExceptionRecord(bool create);
// Stores a conversion: object, address and context (may be null).
void NoteConvertedException(uint32_t object, uint32_t address, const CONTEXT* context);
// Clears object and address (the pipeline has finished with the exception).
void ClearConvertedException();
// The raise hook's note (called by the __cxa_throw wrapper): registers, then the stack
// candidates through the preparation routine the reporter installs (none without it).
void NoteRaise(uint32_t returnAddress, uint32_t framePointer, uint32_t stackPointer);
using TRaisePreparation = void (*)(TThreadExceptionRecord& record);
void SetRaisePreparation(TRaisePreparation preparation);
// Frees the calling thread's record.
void ForgetThreadExceptionRecord();

} // namespace qv
