// The crash reporter's start-up and shut-down.
//
// StartReporter (once, before the main window exists): notes the start time, takes the restart
// hand-over, reads this module's settings; without settings it stops there. It opens the
// thread-information list (a failure ends the process after an "internal error" box titled
// "Brevanta", exit code 0); with Enabled it installs the interception points (Hooks*.h), starts
// the handling thread, installs the thread-creation hooks and the stand-in show step, and
// allocates the emergency reserve.
//
// StopReporter undoes every patch, removes every hook, stops the handling thread (write a
// terminating request, wait up to 500 ms, else end it; when the process is blocked only the pipe
// is closed), releases the thread-information list, the emergency reserve and this module's
// settings. A later StartReporter starts everything again.
#pragma once

#include "crashreport/pipeline/win/CodePatch.h"

#include <cstdint>
#include <vector>

namespace qv {

// True when the reporter is installed (settings exist and Enabled is set).
bool StartReporter();
void StopReporter();
bool ReporterInstalled();

// Milliseconds of the performance counter at start-up (the report's up time).
uint64_t ReporterStartMilliseconds();

// Every code and import patch in place now (tests check that StopReporter undid them).
std::vector<TCodePatch> ReporterPatches();

} // namespace qv
