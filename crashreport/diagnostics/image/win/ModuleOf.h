// The loaded module whose image holds an address: of a routine, to find the module that carries
// the code asking (its resources, its file), or of any code or data address.
#pragma once

#include <windows.h>

namespace qv {

// The module whose image holds address, without taking a reference (the caller's own code keeps
// its module loaded; for other addresses the answer is only good while that module stays).
// Null for a null address or one in no module's image (heap, stack, freed or unmapped memory).
HMODULE ModuleOf(const void* address);

} // namespace qv
