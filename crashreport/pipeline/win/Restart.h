// The restart and close operations of the exception dialog, which the pipeline's automatic
// decisions use too, and the restart hand-over between the old and the new instance.
//
// Restart: the program is started again with the current command line, suspended; the named
// block "BrevantaRestart$<new process id in upper-case hex>" (88 bytes, everybody may open it)
// receives the old process's id (bytes 0-3), the block's handle duplicated into the new process
// (4-7, so the block outlives the old process) and the exception time ring (8-87); the new
// process is resumed and the old one ends with exit code 2, also when the new one could not be
// started. Close ends the process at once with exit code 1, without finalisation.
//
// The hand-over (at the new instance's start-up): the block named after the own process id is
// opened read-only; when present, the duplicated handle is closed, the old process is waited for
// without limit and the ring is taken over.
#pragma once

#include "crashreport/pipeline/ExceptionTimeRing.h"

#include <windows.h>

#include <string>

namespace qv {

constexpr UINT kCloseExitCode = 1;
constexpr UINT kRestartExitCode = 2;

// The process's exception time ring (owned by the handling thread; the hand-over fills it before
// the thread starts).
ExceptionTimeRing& PipelineTimeRing();
// Now, in ring seconds (system time as file time / 10,000,000).
uint64_t RingNow();

// "BrevantaRestart$1A2C" for process id 0x1A2C.
std::string RestartBlockName(DWORD processId);

[[noreturn]] void CloseApplication();
[[noreturn]] void RestartApplication();

// True when this instance was started by a restart (the ring is then the predecessor's).
bool TakeOverRestartBlock();

// Writes the hand-over block for a new instance created suspended (RestartApplication's step
// between creating and resuming it; tests start an instance this way and let the old one
// linger). False when the block cannot be made; it stays open for the life of this process.
bool HandOverRestartBlock(const PROCESS_INFORMATION& started);

} // namespace qv
