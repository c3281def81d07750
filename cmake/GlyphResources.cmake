# QvAddGlyphResources(target)
#
# Gives a Windows program or DLL the crash reporter's glyphs ("BVISEND", "BVIBIG", ...): the
# native tool glyphrender (from QV_NATIVE_TOOLS_DIR) renders resources/glyphs/Glyphs.txt into
# 32-bit bitmaps and a .rc that makes them bitmap resources. The rendered files and an enlarged
# preview (glyphs-preview.png) stay in <build>/glyphs.
set(QV_GLYPH_DESCRIPTION ${CMAKE_CURRENT_LIST_DIR}/../resources/glyphs/Glyphs.txt)
get_filename_component(QV_GLYPH_DESCRIPTION ${QV_GLYPH_DESCRIPTION} ABSOLUTE)

function(QvAddGlyphResources target)
    if(NOT WIN32)
        return()
    endif()
    if(NOT QV_NATIVE_TOOLS_DIR)
        message(FATAL_ERROR "QvAddGlyphResources(${target}): set QV_NATIVE_TOOLS_DIR to the "
            "native build's tools folder (./test does), so that glyphrender can be run")
    endif()
    set(dir ${CMAKE_BINARY_DIR}/glyphs)
    set(rc ${dir}/Glyphs.rc)
    if(NOT TARGET qv_glyphs)
        # One rendering for every program; the .rc names the bitmaps by absolute path.
        set(tool ${QV_NATIVE_TOOLS_DIR}/glyphrender)
        add_custom_command(OUTPUT ${rc} ${dir}/glyphs-preview.png
            COMMAND ${tool} ${QV_GLYPH_DESCRIPTION} ${dir}
            DEPENDS ${QV_GLYPH_DESCRIPTION} ${tool}
            COMMENT "Crash-reporter glyphs from ${QV_GLYPH_DESCRIPTION}"
            VERBATIM)
        add_custom_target(qv_glyphs DEPENDS ${rc})
    endif()
    set_source_files_properties(${rc} PROPERTIES GENERATED TRUE)
    target_sources(${target} PRIVATE ${rc})
    add_dependencies(${target} qv_glyphs)
endfunction()
