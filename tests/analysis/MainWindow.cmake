# The Win32 tests of the main and About windows read the real Quorvane.exe, and share the
# window layer's setting for Xvfb without a window manager.
if(TARGET analysis_win32_tests)
    add_dependencies(analysis_win32_tests Quorvane)
    target_sources(analysis_win32_tests PRIVATE
        ${CMAKE_SOURCE_DIR}/tests/framework/win/NoWindowManager.cpp)
endif()
