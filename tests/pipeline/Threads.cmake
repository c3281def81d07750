# Thread tracking under Wine: pipeline_win32_tests resolves the creation addresses of its threads
# to lines of its own sources, so it carries packed debug information like Quorvane.exe.
if(WIN32 AND TARGET pipeline_win32_tests)
    QvPackDebugInfo(pipeline_win32_tests)
endif()
