# The handling pipeline under Wine: pipeline_case.exe runs one case per process (closing,
# restarting, crashing, starting the reporter afresh); PipelineCasesTest.cpp in
# pipeline_win32_tests starts it for each case and checks exit code and output.
# FaultingDll.dll faults in its DllMain while the loader lock is held.
if(WIN32 AND TARGET pipeline_win32_tests)
    set(cases ${CMAKE_CURRENT_LIST_DIR}/win/Cases)
    add_executable(pipeline_case ${cases}/PipelineCase.cpp)
    QvLinkProduct(pipeline_case)
    target_link_options(pipeline_case PRIVATE -mconsole)
    QvFinishProgram(pipeline_case SETTINGS ${cases}/CaseSettings.txt)
    add_library(FaultingDll SHARED ${cases}/FaultingDll.cpp)
    set_target_properties(FaultingDll PROPERTIES PREFIX "")
    target_link_options(FaultingDll PRIVATE -static-libgcc)
    add_dependencies(pipeline_win32_tests pipeline_case FaultingDll)
    target_compile_definitions(pipeline_win32_tests PRIVATE
        QV_PIPELINE_CASE="Z:$<TARGET_FILE:pipeline_case>"
        QV_FAULTING_DLL="Z:$<TARGET_FILE:FaultingDll>")
endif()
