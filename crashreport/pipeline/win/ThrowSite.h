// The place of the latest C++ throw on each thread. The program is linked with
// --wrap=__cxa_throw (cmake/Quorvane.cmake), so every throw, the C++ library's own included,
// passes here first: with DWARF unwinding a C++ exception never shows up as a structured
// exception, and once it is caught its origin is gone.
#pragma once

#include <cstdint>

namespace qv {

// The return address of the calling thread's latest __cxa_throw call (inside the throwing
// routine, just behind the throw), 0 before the thread's first throw.
uint32_t LastThrowAddress();

} // namespace qv
