# Debug-information checks. Native build: the packing tool's own tests. Windows build:
#  - the Win32 tests of this area describe their own code, so their program carries its packed
#    debug information like Quorvane.exe;
#  - debuginfo_describe (a small program that loads a module and prints DescribeAddress and
#    RoutineAt for code addresses) and the script compare-addr2line check the packed
#    information against i686-w64-mingw32-addr2line on the unstripped image: every instruction
#    of the fixed program debuginfo_wordstats, a sample of Quorvane.exe and of the test program;
#  - the packed Quorvane.exe has no DWARF, carries the resource, and its code equals the
#    unstripped image's (checked with objdump, independently of debugpack's own check).
if(NOT WIN32)
    # The packing tool's table builder and name rules, natively like the tool itself.
    file(GLOB debugpack_sources ${CMAKE_SOURCE_DIR}/tools/debugpack/*.cpp)
    list(FILTER debugpack_sources EXCLUDE REGEX "/main\\.cpp$")
    QvAddTestProgram(debugpack_tests ${CMAKE_CURRENT_LIST_DIR}/pack/DebugPackTest.cpp
                     ${debugpack_sources})
    return()
endif()
if(TARGET diagnostics_win32_tests)
    QvPackDebugInfo(diagnostics_win32_tests)
endif()

add_executable(debuginfo_describe ${CMAKE_CURRENT_LIST_DIR}/peer/DescribeAddresses.cpp)
QvLinkProduct(debuginfo_describe)
target_link_options(debuginfo_describe PRIVATE -mconsole)
QvPackDebugInfo(debuginfo_describe)

find_program(QV_PYTHON3 NAMES python3 REQUIRED)
add_test(NAME diagnostics_debuginfo_addr2line
    COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/peer/compare-addr2line
            --describer $<TARGET_FILE:debuginfo_describe>
            --image $<TARGET_FILE:Quorvane>
            --unstripped ${CMAKE_BINARY_DIR}/debuginfo/Quorvane.dbg.exe
            --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run
            --report ${CMAKE_BINARY_DIR}/debuginfo/Quorvane.addr2line.txt)
set_tests_properties(diagnostics_debuginfo_addr2line PROPERTIES TIMEOUT 300)
# The same on a larger C++ program with templates, inlining, lambdas and libraries without DWARF.
if(TARGET diagnostics_win32_tests)
    add_test(NAME diagnostics_debuginfo_addr2line_cxx
        COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/peer/compare-addr2line
                --describer $<TARGET_FILE:debuginfo_describe>
                --image $<TARGET_FILE:diagnostics_win32_tests>
                --unstripped ${CMAKE_BINARY_DIR}/debuginfo/diagnostics_win32_tests.dbg.exe
                --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run
                --report ${CMAKE_BINARY_DIR}/debuginfo/diagnostics_win32_tests.addr2line.txt)
    set_tests_properties(diagnostics_debuginfo_addr2line_cxx PROPERTIES TIMEOUT 300)
endif()

add_test(NAME diagnostics_debuginfo_packed_image
    COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/peer/check-packed $<TARGET_FILE:Quorvane>
            ${CMAKE_BINARY_DIR}/debuginfo/Quorvane.dbg.exe)

# The fixed program: a C++ program built from its one file like our programs (static libstdc++,
# winpthreads and run-time, packed by our step) with the source and build folders mapped to
# fixed names and no link time stamp, so that its bytes, and the verdicts of the comparisons
# on it, are the same in every clone at any path and in every later build. Every instruction
# start of it is compared with addr2line.
add_executable(debuginfo_wordstats ${CMAKE_CURRENT_LIST_DIR}/peer/WordStatsProgram.cpp)
target_compile_options(debuginfo_wordstats PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=/quorvane
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/quorvane-build)
target_link_options(debuginfo_wordstats PRIVATE -mconsole -static -static-libgcc
    -static-libstdc++ -Wl,--no-insert-timestamp)
# Compiled without ccache: with CCACHE_BASEDIR ccache hands the compiler a relative source path,
# which the prefix maps do not rewrite, so the DWARF would differ between trees inside and
# outside that folder.
set_target_properties(debuginfo_wordstats PROPERTIES CXX_COMPILER_LAUNCHER "")
QvWarnings(debuginfo_wordstats)
QvPackDebugInfo(debuginfo_wordstats)
add_test(NAME diagnostics_debuginfo_addr2line_whole
    COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/peer/compare-addr2line --all
            --describer $<TARGET_FILE:debuginfo_describe>
            --image $<TARGET_FILE:debuginfo_wordstats>
            --unstripped ${CMAKE_BINARY_DIR}/debuginfo/debuginfo_wordstats.dbg.exe
            --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run
            --report ${CMAKE_BINARY_DIR}/debuginfo/debuginfo_wordstats.addr2line.txt)
set_tests_properties(diagnostics_debuginfo_addr2line_whole PROPERTIES TIMEOUT 600)
add_test(NAME diagnostics_debuginfo_packed_image_wordstats
    COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/peer/check-packed
            $<TARGET_FILE:debuginfo_wordstats>
            ${CMAKE_BINARY_DIR}/debuginfo/debuginfo_wordstats.dbg.exe)
