// The code analyser's names from this test program's own packed debug information.
#include "crashreport/diagnostics/x86/win/CodeAnalyserDebugNames.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace X86 {
namespace {

// Checks that TDebugInfoNameSource reads routine names and line numbers for this test program from
// its own packed debug information, and that TProcessCodeHooks built on it returns the same
// answers. It also checks that the source reports no run-time exception helpers, both for this
// program's module and for a module base of 0.
uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// noinline keeps a standalone body, so its address is a routine start that the debug information
// can name.
__attribute__((noinline)) int NamedForTheAnalyser(int x) {
    return x * 5 + 2;
}

TEST(CodeAnalyserDebugNames, RoutineNamesAndLinesComeFromThePackedDebugInformation) {
    TDebugInfoNameSource names;
    const uint32_t entry = Address(reinterpret_cast<const void*>(&NamedForTheAnalyser));
    const std::string name = names.ProcNameAt(entry);
    EXPECT_NE(name.find("NamedForTheAnalyser"), std::string::npos) << name;
    // Names are looked up by exact start address, so one byte into the routine gives an empty
    // name.
    EXPECT_EQ(names.ProcNameAt(entry + 1), ""); // only routine starts are named
    EXPECT_GT(names.LineNumberAt(entry), 0);
    TProcessCodeHooks hooks(&names);
    EXPECT_EQ(hooks.DebugNameAt(entry), name);
    EXPECT_EQ(hooks.LineNumberAt(entry), names.LineNumberAt(entry));
}

TEST(CodeAnalyserDebugNames, ThisRuntimeHasNoExceptionHelpers) {
    TDebugInfoNameSource names;
    const TSpecialRoutines helpers = names.RuntimeHelpersIn(Address(GetModuleHandleA(nullptr)));
    EXPECT_EQ(helpers.handleOnException, 0u);
    EXPECT_EQ(helpers.handleAutoException, 0u);
    EXPECT_EQ(helpers.handleFinally, 0u);
    EXPECT_EQ(helpers.halt0, 0u);
    EXPECT_EQ(helpers.handleAnyException, 0u);
    // A base of 0 matches no module, so every helper stays 0.
    const TSpecialRoutines none = names.RuntimeHelpersIn(0);
    EXPECT_EQ(none.halt0, 0u);
}

} // namespace
} // namespace X86
