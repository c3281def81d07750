# Settings resources for the Win32 settings tests:
#   pipeline_win32_tests carries win/TestSettings.txt;
#   SettingsTestDllOn.dll and SettingsTestDllOff.dll carry the crash reporter's settings code and
#   their own settings (NoSettings false / true);
#   pipeline_twomodules_tests, a program with its own settings, loads both DLLs and checks that
#   all modules share one settings block.
if(WIN32)
    set(settings_tests ${CMAKE_CURRENT_LIST_DIR}/win)
    QvAddSettingsResource(pipeline_win32_tests ${settings_tests}/TestSettings.txt ANY_NAMES)
    foreach(variant On Off)
        set(dll SettingsTestDll${variant})
        add_library(${dll} SHARED ${settings_tests}/TwoModules/SettingsTestDll.cpp)
        QvLinkProduct(${dll})
        set_target_properties(${dll} PROPERTIES PREFIX "")
        QvAddSettingsResource(${dll} ${settings_tests}/TwoModules/Dll${variant}.txt ANY_NAMES)
    endforeach()
    QvAddTestProgram(pipeline_twomodules_tests ${settings_tests}/TwoModules/TwoModulesTest.cpp)
    QvAddSettingsResource(pipeline_twomodules_tests ${settings_tests}/TwoModules/Program.txt
        ANY_NAMES)
    add_dependencies(pipeline_twomodules_tests SettingsTestDllOn SettingsTestDllOff)
    target_compile_definitions(pipeline_twomodules_tests PRIVATE
        QV_DLL_ON="Z:$<TARGET_FILE:SettingsTestDllOn>"
        QV_DLL_OFF="Z:$<TARGET_FILE:SettingsTestDllOff>")
    # pipeline_win32_tests reads Quorvane.exe's settings resource.
    add_dependencies(pipeline_win32_tests Quorvane)
endif()

# The native settings writer: a bad line is reported with its file and line, and an existing
# stream is left as it was.
if(NOT WIN32)
    set(bad_stream ${CMAKE_CURRENT_BINARY_DIR}/BadSettings.bin)
    add_test(NAME settingswriter_keeps_the_old_stream_on_errors
        COMMAND sh -c "printf old > \"$1\"; ! \"$0\" \"$2\" \"$1\" && [ \"$(cat \"$1\")\" = old ]"
            $<TARGET_FILE:settingswriter> ${bad_stream}
            ${CMAKE_CURRENT_LIST_DIR}/data/BadSettings.txt)
    add_test(NAME settingswriter_names_the_bad_line
        COMMAND settingswriter ${CMAKE_CURRENT_LIST_DIR}/data/BadSettings.txt ${bad_stream})
    set_tests_properties(settingswriter_names_the_bad_line PROPERTIES
        PASS_REGULAR_EXPRESSION "BadSettings.txt:3: error: unknown setting \"Enabeld\"")
endif()
