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
