# Image and system tools, Windows build: a test DLL whose export table holds named exports, an
# export by ordinal only and a forwarder, and objdump's reading of the images the PE tests
# parse (the test DLL, Quorvane.exe and the test program itself), written by pe_facts.py as
# plain lines that the tests compare with their own parsing.
if(NOT WIN32 OR NOT TARGET diagnostics_win32_tests)
    return()
endif()

set(qv_testdll_dir ${CMAKE_CURRENT_LIST_DIR}/win/testdll)
add_library(ImageToolsTestDll SHARED ${qv_testdll_dir}/ImageToolsTestDll.cpp
    ${qv_testdll_dir}/ImageToolsTestDll.def)
set_target_properties(ImageToolsTestDll PROPERTIES PREFIX "" OUTPUT_NAME ImageToolsTestDll
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_options(ImageToolsTestDll PRIVATE -static -static-libgcc)
QvWarnings(ImageToolsTestDll)

find_program(QV_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(qv_facts_dir ${CMAKE_CURRENT_BINARY_DIR}/pe-facts)
file(MAKE_DIRECTORY ${qv_facts_dir})

function(QvPeFacts name target)
    add_custom_command(OUTPUT ${qv_facts_dir}/${name}.facts
        COMMAND ${QV_PYTHON3} ${qv_testdll_dir}/pe_facts.py ${QV_OBJDUMP} $<TARGET_FILE:${target}>
                ${qv_facts_dir}/${name}.facts
        DEPENDS ${target} $<TARGET_FILE:${target}> ${qv_testdll_dir}/pe_facts.py VERBATIM)
endfunction()
QvPeFacts(ImageToolsTestDll ImageToolsTestDll)
QvPeFacts(Quorvane Quorvane)
add_custom_target(ImageToolsPeFacts DEPENDS ${qv_facts_dir}/ImageToolsTestDll.facts
    ${qv_facts_dir}/Quorvane.facts)
add_dependencies(diagnostics_win32_tests ImageToolsTestDll ImageToolsPeFacts)

# The test program's own facts are written right after it is linked.
add_custom_command(TARGET diagnostics_win32_tests POST_BUILD
    COMMAND ${QV_PYTHON3} ${qv_testdll_dir}/pe_facts.py ${QV_OBJDUMP}
            $<TARGET_FILE:diagnostics_win32_tests> ${qv_facts_dir}/self.facts VERBATIM)

target_compile_definitions(diagnostics_win32_tests PRIVATE
    QV_IMAGETOOLS_DLL="Z:$<TARGET_FILE:ImageToolsTestDll>"
    QV_QUORVANE_EXE="Z:$<TARGET_FILE:Quorvane>"
    QV_PE_FACTS_DIR="Z:${qv_facts_dir}")
