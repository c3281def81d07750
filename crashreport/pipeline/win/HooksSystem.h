// The operating system's interception points:
// - the unhandled-exception filter (source 14, may not continue), kept installed: the import
//   slots of SetUnhandledExceptionFilter in every module loaded at installation are redirected,
//   so a later caller's filter is only noted (and answered as if it had been installed);
// - a vectored handler, called first for every exception: it names threads for the
//   thread-naming exception 0x406D1388 (nothing is reported), and makes the last-chance check
//   for callbacks whose exceptions the system swallows (window procedures and timer procedures
//   called back by the system; Wine swallows them all, 64-bit Windows those of 32-bit
//   programs): an error exception whose address lies outside the system's modules, with no
//   frame of a non-system module (nor one of the crash reporter's) left to handle it, is
//   reported at once (source 14). A stack overflow is reported the same way by the faulting
//   thread writing the request from static storage and waiting.
//
// Installation and removal run on the reporter's start-up and shut-down; every patch is recorded
// and undone.
#pragma once

#include "crashreport/pipeline/win/CodePatch.h"

#include <windows.h>

#include <string>
#include <vector>

namespace qv {

void InstallSystemHooks();
void RemoveSystemHooks();
// The patches in place (tests).
std::vector<TCodePatch> SystemHookPatches();

// The filter itself (tests call it to check the conversion without crashing the test).
LONG WINAPI ReporterUnhandledFilter(EXCEPTION_POINTERS* pointers);

// For the copies of record and context that an interception point reports, once per
// exception: an overflow trap (0xC0000095) names its INTO or INT 4 in the address and in the
// context's eip, instead of the instruction after it (OverflowTrapInstruction,
// HandlingRequest.h). Other exceptions, and code that cannot be read, are left alone.
void NormaliseTrapAddress(EXCEPTION_RECORD& record, CONTEXT& context);

// The message of an operating-system exception that reaches the top of a thread:
// "Access violation at address 0040100A in module 'Quorvane.exe'. Read of address 00000000" and
// the texts of the other codes.
std::string TopLevelExceptionMessage(const EXCEPTION_RECORD& record);

} // namespace qv
