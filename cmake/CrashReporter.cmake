# QvAddCrashReporter(target SETTINGS file.txt): everything a program needs to carry the crash
# reporter, in one call: the reporter's libraries and link wrappers (QvLinkProduct), its settings
# resource from file.txt, the reporter's glyphs and the program's packed debug information
# (QvFinishProgram). The program then starts the reporter with one line, a qv::TReporterScope at
# the top of WinMain (crashreport/pipeline/win/ReporterScope.h).
function(QvAddCrashReporter target)
    cmake_parse_arguments(arg "" "SETTINGS" "" ${ARGN})
    if(NOT arg_SETTINGS)
        message(FATAL_ERROR "QvAddCrashReporter(${target}): SETTINGS file.txt is needed")
    endif()
    QvLinkProduct(${target})
    QvFinishProgram(${target} SETTINGS ${arg_SETTINGS})
endfunction()
