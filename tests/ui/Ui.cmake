# The crash reporter's windows under Wine: ui_win32_tests carries the glyph resources (as every
# program with the crash reporter does) and a settings resource (win/UiWin32Settings.txt), reads
# Quorvane.exe's, and shares the window layer's no-window-manager setting so hiding windows
# under plain Xvfb does not wait.
# ui_window_screenshots runs the screenshot tests inside Wine's virtual desktop, where windows
# have frames, and keeps the pictures in <build>/screenshots.
if(WIN32)
    QvAddGlyphResources(ui_win32_tests)
    # The send tests' exception objects need settings of the module to copy.
    QvAddSettingsResource(ui_win32_tests ${CMAKE_CURRENT_LIST_DIR}/win/UiWin32Settings.txt ANY_NAMES)
    target_sources(ui_win32_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/framework/win/NoWindowManager.cpp)
    target_link_libraries(ui_win32_tests PRIVATE comctl32)
    add_dependencies(ui_win32_tests Quorvane)
    add_test(NAME ui_window_screenshots
        COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/in-desktop ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:ui_win32_tests> --gtest_also_run_disabled_tests
            --gtest_filter=WindowShots.*)
    set_tests_properties(ui_window_screenshots PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# The glyph renderer: the real description renders into files that Python's imaging library
# reads as the bitmaps intended, and a bad line is named with its file and line.
if(NOT WIN32)
    set(glyph_out ${CMAKE_CURRENT_BINARY_DIR}/glyphs)
    add_test(NAME glyphrender_bitmaps_independent_check
        COMMAND sh -c "\"$0\" \"$1\" \"$2\" && /usr/bin/python3 \"$3\" \"$2\" \"$1\""
            $<TARGET_FILE:glyphrender> ${CMAKE_SOURCE_DIR}/resources/glyphs/Glyphs.txt ${glyph_out}
            ${CMAKE_CURRENT_LIST_DIR}/check_glyphs.py)
    add_test(NAME glyphrender_names_the_bad_line
        COMMAND glyphrender ${CMAKE_CURRENT_LIST_DIR}/data/BadGlyphs.txt ${glyph_out}-bad)
    set_tests_properties(glyphrender_names_the_bad_line PROPERTIES
        PASS_REGULAR_EXPRESSION "BadGlyphs.txt:5: error: ellipse takes 4 numbers, not 3")
endif()
