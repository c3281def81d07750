// Enumeration of the installed hardware for the "hardware" report list.
#pragma once

#include "crashreport/diagnostics/lists/HardwareList.h"

namespace qv {

// On NT-family systems: every present device of every class through the setup library (loaded
// by name; without it the list is empty), less legacy drivers, unknown devices, volumes,
// software-enumerated devices and devices whose driver hides them; with the class display names
// and each device's driver facts from the registry. Empty on 9x-family systems.
HardwareList EnumerateHardware();

} // namespace qv
