// ostTraceProcess: the program's only export, for an outside tool that wants a snapshot of the
// process (it starts a thread in the process with CreateRemoteThread, the export as routine and
// the buffer size as argument). It builds a complete bug report of kind 1 (a snapshot) without
// exception object under the main module's settings (no please-wait box, thread list on) and,
// when the report is not empty, copies it to the clipboard (bufferSize < 1) or into the named
// shared memory "Global\ostTraceProcessMap" (else "ostTraceProcessMap"), which the tool has
// made: at most bufferSize - 1 characters and a zero byte. While it runs, the calling thread is
// named "-" and the handling thread "HandleExceptionThread", and TracingProcess() is true.
// Exported undecorated (stdcall, one 32-bit argument); returns 0.
#pragma once

#include <windows.h>

extern "C" DWORD WINAPI ostTraceProcess(DWORD bufferSize);

namespace qv {

bool TracingProcess();

} // namespace qv
