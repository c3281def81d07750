# Packed debug information for every program that carries the crash reporter.
#
# QvPackDebugInfo(target) links a small resource placeholder "EXCEPT" of type "OST" into the
# program and adds a post-link step that runs the native tool debugpack
# (${QV_NATIVE_TOOLS_DIR}/debugpack) on the freshly linked image, which still carries DWARF:
#   1. the unstripped image is kept as ${CMAKE_BINARY_DIR}/debuginfo/<name>.dbg.exe (for
#      addr2line and gdb);
#   2. debugpack reads its DWARF and builds the blob (units, routines, lines);
#   3. binutils' strip removes the debug sections (strip moves no code);
#   4. debugpack appends the blob to the placeholder's resource data; only the sections behind
#      the resources (.reloc) move;
#   5. debugpack proves that the code and every section before the resources are byte for byte
#      and address for address those of the unstripped image, that no DWARF is left and that the
#      resource reads back to the lists it was built from. Otherwise the program is deleted and
#      the build fails.
# The full blob is also written as ${CMAKE_BINARY_DIR}/debuginfo/<name>.ost (the companion file a
# user may put beside the program) with a <name>.stats file of sizes and counts.
# Debug information must be compiled in: -g is added when the build type does not give it.
#
# The packing step changes the program in place, so its outputs cannot be the outputs of a
# build rule of their own and make never looks at them: when they were deleted, or older than
# a program linked without the step, the program still counted as up to date and debuginfo/
# stayed empty. Before every build of the program, cmake/DebugInfoFreshness.cmake removes the
# program when one of its outputs is missing or older than it, so the build links and packs it
# again. (Ninja, which reruns a rule whose byproduct is missing, gets the same from BYPRODUCTS.)
# The outputs are named after the target.

set(QV_DEBUGINFO_DIR ${CMAKE_BINARY_DIR}/debuginfo)

# The blob is read from the DWARF of the linked image, and the image is stripped afterwards, so
# the Windows flavour compiles debug information in whatever the build type: a Release build
# without it would link only the C runtime's lines and lose the names and lines of our code.
string(TOUPPER "${CMAKE_BUILD_TYPE}" qv_build_type)
if(WIN32 AND NOT " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${qv_build_type}} " MATCHES " -g[0-9]? ")
    add_compile_options(-g)
endif()
set(QV_DEBUGINFO_FRESHNESS ${CMAKE_CURRENT_LIST_DIR}/DebugInfoFreshness.cmake)

function(QvPackDebugInfo target)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(packed ${target} QV_DEBUGINFO_PACKED)
    if(packed)
        return()
    endif()
    set_target_properties(${target} PROPERTIES QV_DEBUGINFO_PACKED TRUE)
    if(NOT QV_NATIVE_TOOLS_DIR)
        message(FATAL_ERROR "QvPackDebugInfo(${target}): set QV_NATIVE_TOOLS_DIR to the native "
                            "build's tools folder (./test and ./run do)")
    endif()
    if(NOT CMAKE_STRIP)
        message(FATAL_ERROR "QvPackDebugInfo(${target}): no strip program for the target")
    endif()

    # The placeholder: a 4-byte resource whose directory entry the tool points at the blob.
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_debuginfo)
    # Written only when different, so that configuring again does not relink the program.
    set(rc "// Placeholder for the packed debug information (cmake/DebugInfoPacking.cmake)\n")
    string(APPEND rc "EXCEPT OST \"${target}_debuginfo.bin\"\n")
    file(CONFIGURE OUTPUT ${base}.bin CONTENT "QvDI" @ONLY)
    file(CONFIGURE OUTPUT ${base}.rc CONTENT "${rc}" @ONLY)
    add_custom_command(OUTPUT ${base}.o
        COMMAND ${CMAKE_RC_COMPILER} -O coff -I ${CMAKE_CURRENT_BINARY_DIR} -i ${base}.rc -o ${base}.o
        DEPENDS ${base}.rc ${base}.bin
        COMMENT "Debug-information placeholder for ${target}"
        VERBATIM)
    set_source_files_properties(${base}.o PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${target} PRIVATE ${base}.o)

    # A new packing tool packs again: the program is linked anew when the tool changes.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QV_NATIVE_TOOLS_DIR}/debugpack)
    file(MAKE_DIRECTORY ${QV_DEBUGINFO_DIR})
    # Named after the target (a generator expression would not do for BYPRODUCTS).
    set(out ${QV_DEBUGINFO_DIR}/${target})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${QV_NATIVE_TOOLS_DIR}/debugpack pack --input $<TARGET_FILE:${target}>
                --strip ${CMAKE_STRIP} --debug-copy ${out}.dbg.exe --ost ${out}.ost
                --stats ${out}.stats
        BYPRODUCTS ${out}.dbg.exe ${out}.ost ${out}.stats
        COMMENT "Packing the debug information of ${target}"
        VERBATIM)

    # The freshness check runs before the program's own rules. A command naming the program
    # through $<TARGET_FILE> would make the check depend on the program, so the paths reach it
    # in a generated file.
    file(GENERATE OUTPUT ${base}_paths.cmake CONTENT
        "set(program \"$<TARGET_FILE:${target}>\")\nset(outputs \"${out}\")\n")
    add_custom_target(${target}_debuginfo_freshness
        COMMAND ${CMAKE_COMMAND} -DPATHS=${base}_paths.cmake -P ${QV_DEBUGINFO_FRESHNESS}
        VERBATIM)
    add_dependencies(${target} ${target}_debuginfo_freshness)
endfunction()
