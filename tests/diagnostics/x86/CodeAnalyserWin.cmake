# Code analyser on this process, Windows build: objdump's reading of a few functions of the
# test program, written right after it is linked, for the test that compares the analyser's
# reading of the same functions in memory (CodeAnalyserWinProcessTest.cpp).
if(NOT WIN32 OR NOT TARGET diagnostics_win32_tests)
    return()
endif()

find_program(QV_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(qv_code_facts ${CMAKE_CURRENT_BINARY_DIR}/code-analyser-objdump.txt)
add_custom_command(TARGET diagnostics_win32_tests POST_BUILD
    COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/CodeAnalyserWinObjdump.py ${QV_OBJDUMP}
            $<TARGET_FILE:diagnostics_win32_tests> ${qv_code_facts}
            _CodeAnalyserWinTwoImports _CodeAnalyserWinCopy _CodeAnalyserWinStoreThroughNull
    VERBATIM)
target_compile_definitions(diagnostics_win32_tests PRIVATE
    QV_CODE_ANALYSER_OBJDUMP="Z:${qv_code_facts}")
