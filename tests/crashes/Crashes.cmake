# The crash corpus: each tests/crashes/cases/<Name>.cpp is a small crashing program with its
# expectation written in it (see check-crashes). Each is built at -O0 and at -O2
# (crash_<Name>_O0/O2.exe) with the corpus's settings resource and packed debug information,
# like Quorvane.exe; crashes_corpus runs every program under Wine in a folder of its own and
# checks the bug-report file it saved. A case's program knows its level as QV_CASE_LEVEL ("O0").
# Each tests/crashes/dlls/<Name>.cpp is a DLL a case loads (@dll Name), built at the same two
# levels (crashdll_<Name>_O0/O2.dll) with its own packed debug information and, when
# dlls/<Name>.txt exists, its own settings resource. Each tests/crashes/drivers/<Name>.cpp is a
# program that runs a case from outside (@driver Name), built once as crashdriver_<Name>.exe.
# crashes_checker_selftest checks the checker's reading of the report format against the bug
# report's golden files (no Wine needed).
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
        target_compile_definitions(${target} PRIVATE QV_CASE_LEVEL="${level}")
        QvFinishProgram(${target} SETTINGS ${qvCrashes}/CrashSettings.txt)
        list(APPEND qvCrashPrograms $<TARGET_FILE:${target}>)
        list(APPEND qvCrashTargets ${target})
    endforeach()
endforeach()
file(GLOB qvCrashDlls CONFIGURE_DEPENDS ${qvCrashes}/dlls/*.cpp)
foreach(source ${qvCrashDlls})
    get_filename_component(name ${source} NAME_WE)
    foreach(level O0 O2)
        set(target crashdll_${name}_${level})
        add_library(${target} SHARED ${source})
        set_target_properties(${target} PROPERTIES PREFIX "")
        target_compile_options(${target} PRIVATE -${level})
        QvWarnings(${target})
        QvLinkSystem(${target})
        if(EXISTS ${qvCrashes}/dlls/${name}.txt)
            QvAddSettingsResource(${target} ${qvCrashes}/dlls/${name}.txt)
        endif()
        QvPackDebugInfo(${target})
        list(APPEND qvCrashTargets ${target})
    endforeach()
endforeach()
file(GLOB qvCrashDrivers CONFIGURE_DEPENDS ${qvCrashes}/drivers/*.cpp)
foreach(source ${qvCrashDrivers})
    get_filename_component(name ${source} NAME_WE)
    set(target crashdriver_${name})
    add_executable(${target} ${source})
    target_link_options(${target} PRIVATE -mconsole)
    QvWarnings(${target})
    QvLinkSystem(${target})
    list(APPEND qvCrashTargets ${target})
endforeach()
# cmake --build build/win --target crash_corpus builds every case, DLL and driver.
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
