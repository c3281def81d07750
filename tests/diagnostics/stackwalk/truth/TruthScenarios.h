// The ground-truth scenarios (TruthScenarios.cpp): each is a start routine and the routines of
// its chain as the debug information names them, newest first, each routine once (a recursion
// counts once), ending with the start routine.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace truth {

// A chain entry may name alternatives ("a|b"): routines that recurse into each other, whose
// frames in any order and number count as that one entry.
struct TScenario {
    const char* name;
    void (*start)(int);
    std::vector<std::string> chain;
};

// Called by Leaf instead of faulting when set: the driver walks the thread meanwhile.
using TStopHook = void (*)();
extern TStopHook stopHook;
// Set when a scenario reached Leaf (EnumWindows calls back only when a window exists).
extern volatile bool reached;

const TScenario* Scenarios(size_t& count);

} // namespace truth
