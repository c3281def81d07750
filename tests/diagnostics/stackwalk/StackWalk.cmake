# Stack walker, Windows build: the ground-truth programs. truth/TruthScenarios.cpp holds call
# chains known by construction; it is built at -O0 and at -O2 (stackwalk_truth_O0/O2.exe), each
# with its packed debug information like Quorvane.exe. The test diagnostics_stackwalk_truth runs
# both under Wine and checks the walker's figures (found and false frames) against the limits in
# measure-truth, printing the same figures for dbghelp's StackWalk64 on the same stopped threads.
if(NOT WIN32)
    return()
endif()

foreach(level O0 O2)
    set(target stackwalk_truth_${level})
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/truth/TruthScenarios.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/truth/TruthDriver.cpp)
    QvLinkProduct(${target})
    target_link_libraries(${target} PRIVATE dbghelp)
    target_link_options(${target} PRIVATE -mconsole)
    target_compile_options(${target} PRIVATE -${level})
    target_compile_definitions(${target} PRIVATE QV_TRUTH_BUILD="${level}")
    QvPackDebugInfo(${target})
endforeach()

find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME diagnostics_stackwalk_truth
    COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/truth/measure-truth
            --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run
            --report ${CMAKE_BINARY_DIR}/stackwalk-truth.txt
            $<TARGET_FILE:stackwalk_truth_O0> $<TARGET_FILE:stackwalk_truth_O2>)
set_tests_properties(diagnostics_stackwalk_truth PROPERTIES TIMEOUT 300)

# The .eh_frame reader against objdump's interpreted frame tables: every row of the dump
# program's own tables (a C++ program built like ours) and of Wine's kernelbase.dll (routines
# that realign the stack, with CFA expressions), looked up in the loaded modules.
add_executable(stackwalk_cfi_dump ${CMAKE_CURRENT_LIST_DIR}/cfi/CfiDump.cpp)
QvLinkProduct(stackwalk_cfi_dump)
target_link_options(stackwalk_cfi_dump PRIVATE -mconsole)
add_test(NAME diagnostics_stackwalk_cfi
    COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/cfi/compare-cfi
            --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run
            --dump $<TARGET_FILE:stackwalk_cfi_dump>
            self=$<TARGET_FILE:stackwalk_cfi_dump>
            kernelbase.dll=/usr/lib/i386-linux-gnu/wine/i386-windows/kernelbase.dll)
set_tests_properties(diagnostics_stackwalk_cfi PROPERTIES TIMEOUT 300)
