# The handling pipeline under Wine: pipeline_case.exe runs one case per process (closing,
# restarting, crashing, starting the reporter afresh); PipelineCasesTest.cpp in
# pipeline_win32_tests starts it for each case and checks exit code and output.
# FaultingDll.dll faults in its DllMain while the loader lock is held. file_check_case.exe runs
# the file-integrity test at start-up, FileCheckDll.dll (NoSettings: the program's settings apply) the test of its
# own file and the program's; the test runs damaged copies of both.
if(WIN32 AND TARGET pipeline_win32_tests)
    set(cases ${CMAKE_CURRENT_LIST_DIR}/win/Cases)
    add_executable(pipeline_case ${cases}/PipelineCase.cpp)
    QvLinkProduct(pipeline_case)
    target_link_options(pipeline_case PRIVATE -mconsole)
    QvFinishProgram(pipeline_case SETTINGS ${cases}/CaseSettings.txt)
    add_library(FaultingDll SHARED ${cases}/FaultingDll.cpp)
    set_target_properties(FaultingDll PROPERTIES PREFIX "")
    target_link_options(FaultingDll PRIVATE -static-libgcc)
    add_executable(file_check_case ${cases}/FileCheckCase.cpp)
    QvLinkProduct(file_check_case)
    target_link_options(file_check_case PRIVATE -mconsole)
    QvFinishProgram(file_check_case SETTINGS ${cases}/FileCheckSettings.txt)
    add_library(FileCheckDll SHARED ${cases}/FileCheckDll.cpp)
    QvLinkProduct(FileCheckDll)
    set_target_properties(FileCheckDll PROPERTIES PREFIX "")
    QvAddSettingsResource(FileCheckDll ${cases}/FileCheckDllSettings.txt ANY_NAMES)
    add_dependencies(pipeline_win32_tests pipeline_case FaultingDll file_check_case FileCheckDll)
    target_compile_definitions(pipeline_win32_tests PRIVATE
        QV_PIPELINE_CASE="Z:$<TARGET_FILE:pipeline_case>"
        QV_FILE_CHECK_CASE="Z:$<TARGET_FILE:file_check_case>"
        QV_FILE_CHECK_DLL="Z:$<TARGET_FILE:FileCheckDll>"
        QV_FAULTING_DLL="Z:$<TARGET_FILE:FaultingDll>")
endif()

# The image checksum the packing step stamps into each program, against an independent
# computation (tests/pipeline/pe_peer.py) and objdump's reading of the CheckSum field.
if(WIN32 AND TARGET pipeline_case)
    find_program(QV_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
    find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    add_test(NAME pe_checksum_peer
        COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/pe_peer.py check ${QV_OBJDUMP}
                $<TARGET_FILE:Quorvane> $<TARGET_FILE:quorvane-cli> $<TARGET_FILE:pipeline_case>
                $<TARGET_FILE:file_check_case> $<TARGET_FILE:FileCheckDll>)
    # OpenThread is looked up at run time: no program imports it (it may be missing).
    add_test(NAME pipeline_imports_peer
        COMMAND ${QV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/pe_peer.py absent ${QV_OBJDUMP}
                OpenThread $<TARGET_FILE:Quorvane> $<TARGET_FILE:quorvane-cli>
                $<TARGET_FILE:pipeline_case>)
endif()
