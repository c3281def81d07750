// Thread-creation hooks: every thread the program starts runs its procedure inside the crash
// reporter's wrapper (an exception frame and a C++ catch; an escaping exception ends the thread
// with exit code 0xFFFFFFFF after it is reported, source 16, or 17 for the window layer's thread
// objects), and is recorded in the thread-information list with its creating thread, the code
// that created it and, for thread objects, their class name. Work items queued with
// QueueUserWorkItem run in the same kind of wrapper and are recorded on their pool thread while
// they run.
//
// Routes, tried in this order:
//   1. The relative call inside the system's CreateThread to CreateRemoteThreadEx (or
//      CreateRemoteThread) is pointed at the hook; the code analyser finds it, following
//      kernel32's export into kernelbase. This catches every caller: the program, the C library
//      (_beginthreadex), winpthreads (std::thread) and system libraries.
//      Wine 8: kernel32!CreateThread jumps through its import to kernelbase!CreateThread, which
//      calls CreateRemoteThreadEx relatively: this route is taken (tested).
//      Windows 8 to 11: kernel32's CreateThread is the same kind of stub and kernelbase's
//      CreateThread calls CreateRemoteThreadEx inside kernelbase, so the same route applies.
//      Windows 7: kernel32!CreateThread calls CreateRemoteThreadEx, which lives in kernelbase:
//      through kernel32's jump stub (a relative call: route 1) or through an import pointer
//      (route 2); both are handled. (Windows 7 to 11 as far as their module layout is known to
//      us; not tested on them.)
//   2. The import slots of CreateThread in every module loaded at installation are redirected
//      (the program, the C library, winpthreads is linked into the program). Modules loaded
//      later are not hooked on this route.
// QueueUserWorkItem is always redirected in the import slots of every loaded module.
// Threads that no route reaches (started by the system's thread pool, by ntdll directly, or by
// modules loaded later on route 2) are recorded when they first meet the reporter
// (NoteCurrentThread), without creator.
//
// The creating address is found by the stack scan of ThreadCreator.h: for std::thread and
// _beginthreadex it is the program's line that started the thread, not a frame of the C++
// library, winpthreads or the C library.
//
// Installation and removal are serialised; every patch is recorded and undone by
// RemoveThreadHooks (a slot or call that someone else changed after us is left alone).
#pragma once

#include "crashreport/pipeline/win/CodePatch.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace qv {

enum class TThreadHookRoute {
    None,         // not installed
    RelativeCall, // the call inside the system's CreateThread
    Imports,      // CreateThread's import slots
};

struct TThreadHookOptions {
    bool importsOnly = false; // skip route 1 (tests of route 2)
};

// Decodes the thread-starting routines that the creator search skips, once per process; the
// handling thread calls it when it starts, so that the first thread the program creates need not
// (whoever comes first decodes them, nobody waits). Never fails: without memory the first search
// that needs them tries again.
void PrepareThreadStarters();

// Needs the thread-information list open (OpenThreadInfoBuffer). False when no route could be
// installed; work-item hooks that find no import are no failure.
bool InstallThreadHooks(const TThreadHookOptions& options = {});
void RemoveThreadHooks();

TThreadHookRoute InstalledThreadHookRoute();
// The patches in place (for checks that removal restores every word).
std::vector<TCodePatch> ThreadHookPatches();

// The exit code of a thread whose procedure ended by an exception.
constexpr DWORD kFailedThreadExitCode = 0xFFFFFFFF;

// Runs a thread procedure or work item in the wrapper: inside an exception frame and a C++ catch,
// tolerant of a wrong calling convention. An escaping exception is reported with source and
// relatedObject, and kFailedThreadExitCode is returned. A structured exception is reported on
// the stack below the fault's stack pointer, which keeps the abandoned frames intact for the
// report's walk of this thread.
DWORD RunThreadProcedure(LPTHREAD_START_ROUTINE procedure, void* argument, uint8_t source,
                         void* relatedObject);

} // namespace qv
