# The special cases of the diagnostics' subsystem folders. The order matters: post-link steps
# run in the order they are added, and the code analyser's objdump reading of the Win32 test
# program must see its symbols before the debug-information packing strips them.
foreach(part x86/CodeAnalyserWin debuginfo/DebugInfo image/ImageTools x86/X86 stackwalk/StackWalk)
    include(${CMAKE_CURRENT_LIST_DIR}/${part}.cmake)
endforeach()
