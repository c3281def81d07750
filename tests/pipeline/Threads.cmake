# Thread tracking under Wine: pipeline_win32_tests resolves the creation addresses of its threads
# to lines of its own sources, so it carries packed debug information like Quorvane.exe.
if(WIN32 AND TARGET pipeline_win32_tests)
    QvPackDebugInfo(pipeline_win32_tests)
endif()

# ThreadsTestDll.dll carries the thread list's code but no debug information: it shares the
# program's list, and the threads it starts are not paused.
if(WIN32 AND TARGET pipeline_win32_tests)
    add_library(ThreadsTestDll SHARED ${CMAKE_CURRENT_LIST_DIR}/win/Threads/ThreadsTestDll.cpp)
    QvLinkProduct(ThreadsTestDll)
    set_target_properties(ThreadsTestDll PROPERTIES PREFIX "")
    add_dependencies(pipeline_win32_tests ThreadsTestDll)
    target_compile_definitions(pipeline_win32_tests PRIVATE
        QV_THREADS_DLL="Z:$<TARGET_FILE:ThreadsTestDll>")
endif()

# The thread-start benchmark (not a test): scripts/wine-run build/win/tests/thread_start_bench.exe
if(WIN32)
    add_executable(thread_start_bench ${CMAKE_CURRENT_LIST_DIR}/win/Threads/ThreadStartBench.cpp)
    QvLinkProduct(thread_start_bench)
    target_link_options(thread_start_bench PRIVATE -mconsole)
endif()
