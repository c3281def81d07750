# Finishing steps for every program that carries the crash reporter (Quorvane.exe and the
# crash test programs): its settings resource, the glyphs of the crash reporter's windows and
# its packed debug information. Each step lives in its own file so they can grow independently.
# All are required: an optional include of a missing file is no configure dependency, so a tree
# configured without the file did not configure again when it appeared and built its programs
# without the step.
include(${CMAKE_CURRENT_LIST_DIR}/SettingsResource.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/GlyphResources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DebugInfoPacking.cmake)

# QvFinishProgram(target [SETTINGS file.txt])
function(QvFinishProgram target)
    cmake_parse_arguments(arg "" "SETTINGS" "" ${ARGN})
    if(arg_SETTINGS)
        QvAddSettingsResource(${target} ${arg_SETTINGS})
    endif()
    QvAddGlyphResources(${target})
    QvPackDebugInfo(${target})
endfunction()
