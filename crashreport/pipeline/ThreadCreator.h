// Finds the code that created a thread: the return address of the call into the thread-starting
// routines (CreateThread, _beginthreadex, pthread_create, std::thread, the window layer's thread
// object, ...) made from code outside them.
//
// The run-time routines on the way (the C++ library, winpthreads, the C library, kernel32 and
// kernelbase) keep no frame-pointer chain, so the stack is scanned instead: a word counts as the
// creator's return address when it points just behind a call instruction whose target is the
// entry of a thread-starting routine (directly, through an import pointer, or through a jump
// stub), and lies outside those routines' own code. Stale words left on the stack by earlier
// calls rarely pass that test, since their call must have gone to a thread-starting routine too.
// A call through a register or a computed pointer has no target to check; such a word is taken
// only when no checked call is found, and only above the innermost run-time frames.
//
// Pure logic over an ICreatorCode; it reads nothing else, allocates nothing and never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

class ICreatorCode {
public:
    virtual ~ICreatorCode() = default;
    // Copies count bytes of loaded code at address; false when they are not code of a module
    // that is loaded and readable.
    virtual bool ReadCode(uint32_t address, void* destination, uint32_t count) = 0;
    // Reads the 32-bit pointer stored at address (an import slot); false when unreadable.
    virtual bool ReadPointer(uint32_t address, uint32_t& value) = 0;
    // The entry of a thread-starting routine (the hooks' own entries included).
    virtual bool IsStarterEntry(uint32_t address) = 0;
    // An address inside the code of a thread-starting routine.
    virtual bool InStarterBody(uint32_t address) = 0;
};

// How the word before a return address was called.
enum class TCallKind {
    None,        // no call instruction ends there
    Starter,     // a call whose target is a thread-starting routine
    OtherTarget, // a call with a known target that starts no thread
    Unchecked,   // a call through a register or computed pointer
};
TCallKind ClassifyReturnAddress(uint32_t returnAddress, ICreatorCode& code);

// stack: the words from the search's start (the hook's stack position) toward the stack base.
// Returns the creator's return address, or 0 when none is found; checked (when given) tells
// whether it was found through a call with a checked target.
uint32_t FindCreationAddress(const uint32_t* stack, size_t count, ICreatorCode& code,
                             bool* checked = nullptr);

} // namespace qv
