// Reads of this process's memory that never fault: the diagnostics read code and stacks of
// possibly damaged threads through these.
//
// A read first checks that the whole range is readable (committed, protection exactly
// PAGE_READONLY, PAGE_READWRITE, PAGE_WRITECOPY, PAGE_EXECUTE, PAGE_EXECUTE_READ,
// PAGE_EXECUTE_READWRITE or PAGE_EXECUTE_WRITECOPY; guard pages count as unreadable), in the
// snapshot when one is given and through VirtualQuery otherwise, and then copies through the
// system's process-memory read service, so that memory released meanwhile still cannot fault. The
// check matters: Wine's ReadProcessMemory on the own process copies through PAGE_NOACCESS and guard
// pages and returns zeros for free ranges.
#pragma once

#include "crashreport/diagnostics/image/GuardedReadSnapshot.h"

#include <cstddef>

namespace qv {

// Copies count bytes from source to destination. False, with destination contents
// unspecified, when source is null, the range wraps around the address space, any byte of it
// is unreadable (per snapshot when given) or the copy was short. A count of 0 succeeds for a
// readable source.
bool GuardedRead(const void* source, void* destination, size_t count,
                 const TDATryRead* snapshot = nullptr);

// True when every byte of [address, address + count) is readable now (count 0: address alone).
bool IsRangeReadable(const void* address, size_t count);

// True when the protection value counts as readable for guarded reads.
bool IsReadableProtection(unsigned long protection);

// Walks the address space from 0 with VirtualQuery and records which regions are readable.
// The caller owns the result and hands it to ReleaseReadableSnapshot. Null when memory ran out.
TDATryRead* TakeReadableSnapshot();
void ReleaseReadableSnapshot(TDATryRead* snapshot);

} // namespace qv
