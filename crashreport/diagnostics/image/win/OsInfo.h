// The operating-system record of this machine, identified once per process and then copied to
// every caller, and the other per-system facts the crash reporter asks for.
#pragma once

#include "crashreport/diagnostics/image/OsInfo.h"

namespace qv {

// Identifies the system at the first call (without a lock: a race computes the same record
// twice) and returns a copy.
OsInfo QueryOsInfo();

// The facts QueryOsInfo identifies from: GetVersionEx (the wide extended record, else the
// short one; the ANSI record on 9x), the edition metrics and GetNativeSystemInfo.
OsVersionFacts ReadOsVersionFacts();

// Whether the process runs on an NT-family system (the high bit of GetVersion is clear).
bool IsNtFamily();

// Free system, GDI or user resources in percent. Only 9x-family systems have such a figure;
// this program does not run there, so the result is always 0.
int FreeResourcePercent(int kind);

} // namespace qv
