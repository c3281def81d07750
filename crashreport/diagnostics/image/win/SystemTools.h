// Win32 side of the small system tools: elapsed ticks since a GetTickCount value, and method
// thunks that let a plain callback (a window procedure, a timer procedure) reach an object.
#pragma once

#include "crashreport/diagnostics/image/SystemTools.h"

#include <cstdint>

namespace qv {

// Milliseconds since start, a GetTickCount value; right across the counter's wrap.
uint32_t TicksSince(uint32_t start);

// 17 bytes of executable code that call method with object put in front of the caller's stack
// arguments: pop eax; push object; push eax; jmp [method]. The method must be __stdcall (it
// removes the extra argument together with the others). Null when no executable memory is
// available. The thunk lives until FreeMethodThunk.
void* MakeMethodThunk(void* object, const void* method);
void FreeMethodThunk(void* thunk);

} // namespace qv
