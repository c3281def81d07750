// The emergency reserve: four regions of 4 MB reserved address space and four regions of 512 KB
// committed memory, all without access. Released at the start of each report, so that a process
// that ran out of address space or memory leaves room for the reporting work, and taken again at
// its end. Safe to call from any thread; calls that find the reserve in the wanted state do
// nothing.
#pragma once

namespace qv {

// False when not every region could be had (those that could are kept).
bool AllocateEmergencyReserve();
void ReleaseEmergencyReserve();
// How many of the eight regions are held now (tests).
int EmergencyReserveRegions();

} // namespace qv
