# QvAddSettingsResource(target settingsText [ANY_NAMES])
#
# Gives a Windows program or DLL its crash-reporter settings: the native tool settingswriter
# (from QV_NATIVE_TOOLS_DIR, built by the native flavour) turns the readable settings file into
# the binary settings stream, and a generated .rc stores that stream as the RCDATA resource
# "TBREVANTA". ANY_NAMES lets test resources use names the crash reporter does not know.
function(QvAddSettingsResource target settingsText)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(arg "ANY_NAMES" "" "" ${ARGN})
    if(NOT QV_NATIVE_TOOLS_DIR)
        message(FATAL_ERROR "QvAddSettingsResource(${target}): set QV_NATIVE_TOOLS_DIR to the "
            "native build's tools folder (./test does), so that settingswriter can be run")
    endif()
    get_filename_component(settingsText ${settingsText} ABSOLUTE)
    set(tool ${QV_NATIVE_TOOLS_DIR}/settingswriter)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.settings)
    set(stream ${dir}/TBREVANTA.bin)
    set(rc ${dir}/Settings.rc)
    set(options "")
    if(arg_ANY_NAMES)
        set(options --any-names)
    endif()
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(OUTPUT ${stream}
        COMMAND ${tool} ${options} ${settingsText} ${stream}
        DEPENDS ${settingsText} ${tool}
        COMMENT "Settings resource of ${target} from ${settingsText}"
        VERBATIM)
    file(CONFIGURE OUTPUT ${rc} CONTENT
        "// Generated from ${settingsText}: the crash reporter's settings stream.\nTBREVANTA RCDATA \"${stream}\"\n")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${stream})
    set_source_files_properties(${stream} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${rc} ${stream})
endfunction()
