# The bug-report file under Wine: report_save_probe saves reports in a loop; pipeline_win32_tests
# kills it at random moments and runs two of them at once on one file.
if(WIN32 AND TARGET pipeline_win32_tests)
    add_executable(report_save_probe ${CMAKE_CURRENT_LIST_DIR}/win/ReportSave/ReportSaveProbe.cpp)
    QvLinkProduct(report_save_probe)
    target_link_options(report_save_probe PRIVATE -mconsole)
    add_dependencies(pipeline_win32_tests report_save_probe)
    target_compile_definitions(pipeline_win32_tests PRIVATE
        QV_REPORT_SAVE_PROBE="Z:$<TARGET_FILE:report_save_probe>")
endif()
