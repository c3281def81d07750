# Finishing steps for every program that carries the crash reporter (Quorvane.exe and the
# crash test programs): its settings resource, the glyphs of the crash reporter's windows and
# its packed debug information. Each step lives in its own file so they can grow independently.
include(${CMAKE_CURRENT_LIST_DIR}/SettingsResource.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/GlyphResources.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/DebugInfoPacking.cmake OPTIONAL)

# QvFinishProgram(target [SETTINGS file.txt])
function(QvFinishProgram target)
    cmake_parse_arguments(arg "" "SETTINGS" "" ${ARGN})
    if(arg_SETTINGS AND COMMAND QvAddSettingsResource)
        QvAddSettingsResource(${target} ${arg_SETTINGS})
    endif()
    if(COMMAND QvAddGlyphResources)
        QvAddGlyphResources(${target})
    endif()
    if(COMMAND QvPackDebugInfo)
        QvPackDebugInfo(${target})
    endif()
endfunction()
