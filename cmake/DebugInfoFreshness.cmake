# cmake -DPATHS=<target>_debuginfo_paths.cmake -P DebugInfoFreshness.cmake
#
# Run before every build of a program with packed debug information (cmake/DebugInfoPacking.cmake).
# PATHS sets `program` (the linked program) and `outputs` (debuginfo/<name>, without suffix).
# When the program exists but its packing outputs do not, or its blob files are older than the
# program, the program was not packed by the step that wrote them (linked before the step
# existed, outputs deleted): the program is removed, so this build links and packs it again.
# debugpack writes <name>.dbg.exe before the packed program and <name>.ost and <name>.stats after
# it, so only the latter two are compared by time.
include(${PATHS})
if(NOT EXISTS "${program}")
    return()
endif()
get_filename_component(name "${outputs}" NAME)
set(stale "")
foreach(suffix .dbg.exe .ost .stats)
    if(NOT EXISTS "${outputs}${suffix}")
        list(APPEND stale "no ${name}${suffix}")
    endif()
endforeach()
foreach(suffix .ost .stats)
    # IS_NEWER_THAN is also true for equal times, so this is "older than the program".
    if(EXISTS "${outputs}${suffix}" AND NOT "${outputs}${suffix}" IS_NEWER_THAN "${program}")
        list(APPEND stale "${name}${suffix} older than the program")
    endif()
endforeach()
if(stale)
    list(JOIN stale "; " reasons)
    message(STATUS "Linking and packing ${program} again (debuginfo/: ${reasons})")
    file(REMOVE "${program}")
endif()
