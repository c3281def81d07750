# The crash corpus: each tests/crashes/cases/<Name>.cpp is a small crashing program with its
# expectation written in it (see check-crashes). Each is built at -O0 and at -O2
# (crash_<Name>_O0/O2.exe) with the corpus's settings resource and packed debug information,
# like Quorvane.exe; crashes_corpus runs every program under Wine in a folder of its own and
# checks the bug-report file it saved. crashes_checker_selftest checks the checker's reading of
# the report format against the bug report's golden files (no Wine needed).
find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(qvCrashes ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME crashes_checker_selftest
    COMMAND ${QV_PYTHON3} ${qvCrashes}/check-crashes --self-test
            ${CMAKE_SOURCE_DIR}/tests/pipeline/golden/bugreport-complete.txt)

if(NOT WIN32)
    return()
endif()

file(GLOB qvCrashCases CONFIGURE_DEPENDS ${qvCrashes}/cases/*.cpp)
set(qvCrashPrograms)
set(qvCrashTargets)
foreach(source ${qvCrashCases})
    get_filename_component(name ${source} NAME_WE)
    foreach(level O0 O2)
        set(target crash_${name}_${level})
        add_executable(${target} ${source})
        QvLinkProduct(${target})
        target_link_options(${target} PRIVATE -mconsole)
        target_compile_options(${target} PRIVATE -${level})
        QvFinishProgram(${target} SETTINGS ${qvCrashes}/CrashSettings.txt)
        list(APPEND qvCrashPrograms $<TARGET_FILE:${target}>)
        list(APPEND qvCrashTargets ${target})
    endforeach()
endforeach()
# cmake --build build/win --target crash_corpus builds every case.
add_custom_target(crash_corpus)
add_dependencies(crash_corpus ${qvCrashTargets})

add_test(NAME crashes_corpus
    COMMAND ${QV_PYTHON3} ${qvCrashes}/check-crashes
            --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run
            --work ${CMAKE_BINARY_DIR}/crashes
            --debuginfo ${CMAKE_BINARY_DIR}/debuginfo
            --addr2line ${CMAKE_ADDR2LINE}
            --sources ${qvCrashes}/cases
            ${qvCrashPrograms})
set_tests_properties(crashes_corpus PROPERTIES TIMEOUT 900)

# crash_bench.exe: speed figures (tests/crashes/bench-crashes runs it; no ctest entry, figures
# are no test).
add_executable(crash_bench ${qvCrashes}/bench/CrashBench.cpp)
QvAddCrashReporter(crash_bench SETTINGS ${qvCrashes}/CrashSettings.txt)
target_link_options(crash_bench PRIVATE -mconsole)
