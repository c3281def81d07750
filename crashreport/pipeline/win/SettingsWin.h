// The settings of this module's code on Windows: settings objects for a module, for a code
// address or for the caller, and the primary settings. Every module that carries the crash
// reporter has its own copy of this code; all of them share the process-wide settings block.
#pragma once

#include "crashreport/pipeline/SettingsProcess.h"

#include <windows.h>

namespace qv {

// Created on first use and kept for the life of the process (never destroyed, so that nothing
// runs at process exit while other threads may hold the block's lock).
TSettingsProcess& Win32SettingsProcess();

// New settings objects (never empty unless memory runs out; maybe invalid).
TBvRef<TIBvSettings> SettingsForModule(HMODULE module);
TBvRef<TIBvSettings> SettingsForAddress(const void* address);
// The settings that apply to the caller's return address, or to a caller `framesUp` frames
// further up (found through the frame-pointer chain, so deeper frames are a best effort).
TBvRef<TIBvSettings> SettingsForCaller(unsigned framesUp = 0);

TBvRef<TIBvSettings> PrimarySettings();
// Drops this module's primary settings (the crash reporter's shut-down): its entry and block
// reference go with the last other user.
void ReleasePrimarySettings();

} // namespace qv
