// Calls code inside a structured-exception frame and inside a C++ catch, for the places where an
// exception must not leave the crash reporter's wrappers (thread procedures, work items, the
// reporting seam, the thread-naming exception).
//
// The frame is pushed on fs:[0] by a small hand-written assembly routine: the compiler's
// __try1/__except1 macros corrupt fs:[0] when optimising. Its handler copies the exception record
// and the register context, and resumes execution at the end of the routine with the stack and
// frame pointers it had, so the guarded code's frames are abandoned (as for any crash that is
// caught) and the caller continues with a result, and with the floating-point unit reset
// (FpuState.h: the copied context keeps the guarded code's state). The handler does nothing
// else: it may run on a thread whose stack just overflowed.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qv {

struct TCaughtException {
    bool caught = false;
    EXCEPTION_RECORD record{};
    CONTEXT context{};
};

// Runs function(argument) inside the frame. Returns its result, or 0 with caught set and the
// record and context copied when a structured exception reached the frame.
using TFramedFunction = uint32_t (*)(void* argument);
uint32_t CallInExceptionFrame(TFramedFunction function, void* argument, TCaughtException& caught);

// Calls a thread procedure or work item (one 32-bit argument, meant to be __stdcall) so that a
// wrong calling convention does no harm: the stack pointer is restored afterwards whether the
// procedure left its argument on the stack (__cdecl) or removed up to 12 bytes too many.
// C++ exceptions pass through it (it has unwind information).
extern "C" uint32_t QvCallThreadProcedure(const void* procedure, void* argument);

} // namespace qv
