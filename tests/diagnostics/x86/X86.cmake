# Peer comparison of the x86 decoder with objdump (tests/diagnostics/x86/peer): every
# instruction of the .text section of real PE files must have the length objdump gives it,
# and neither side may accept what the other rejects outside the classes the script decides.
# Only files whose bytes are the same in every clone are compared, so no result depends on
# the folder the tree was cloned to:
#   native build:  Wine's system DLLs, the mingw runtime DLLs Debian ships (gcc's runtime,
#                  libstdc++, libgfortran with AVX/AVX2/FMA/FMA4/AVX-512 routines, libobjc,
#                  winpthread), and random bytes (where both decode, lengths agree)
#   Windows build: Quorvane.exe, with the decoding tool of the native build
#                  (QV_NATIVE_TOOLS_DIR). The product embeds no source or build path (no
#                  __FILE__, no path defines), so its code is the same in every clone; the
#                  test programs embed QV_SOURCE_DIR and gtest's __FILE__ strings, which move
#                  addresses, and are not compared.
# The tool lives with the native build-time tools so that the Windows build finds it.
set(QV_X86_PEER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/peer/X86PeerCompare.py)
find_program(QV_MINGW_OBJDUMP i686-w64-mingw32-objdump)
if(NOT QV_MINGW_OBJDUMP)
    set(QV_MINGW_OBJDUMP i686-w64-mingw32-objdump) # ./test installs binutils-mingw-w64-i686
endif()

if(NOT WIN32)
    add_executable(x86_peer_decode ${CMAKE_CURRENT_LIST_DIR}/peer/X86PeerDecode.cpp)
    QvLinkProduct(x86_peer_decode)
    set_target_properties(x86_peer_decode PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                     ${CMAKE_BINARY_DIR}/tools)
    set(wine_dlls /usr/lib/i386-linux-gnu/wine/i386-windows)
    # gcc-mingw-w64-i686-posix-runtime and mingw-w64-i686-dev (scripts/deps)
    set(mingw_runtime /usr/lib/gcc/i686-w64-mingw32/12-posix)
    set(peer_files
        kernelbase ${wine_dlls}/kernelbase.dll user32 ${wine_dlls}/user32.dll
        ntdll ${wine_dlls}/ntdll.dll msvcrt ${wine_dlls}/msvcrt.dll
        libgcc ${mingw_runtime}/libgcc_s_dw2-1.dll libstdcxx ${mingw_runtime}/libstdc++-6.dll
        libgfortran ${mingw_runtime}/libgfortran-5.dll libobjc ${mingw_runtime}/libobjc-4.dll
        libwinpthread /usr/i686-w64-mingw32/lib/libwinpthread-1.dll)
    while(peer_files)
        list(POP_FRONT peer_files name file)
        add_test(NAME x86_peer_objdump_${name}
            COMMAND /usr/bin/python3 ${QV_X86_PEER_SCRIPT} --tool $<TARGET_FILE:x86_peer_decode>
                    --objdump ${QV_MINGW_OBJDUMP} ${file})
        set_tests_properties(x86_peer_objdump_${name} PROPERTIES TIMEOUT 300)
    endwhile()
    # Generated corpus: every opcode and group with each prefix and ModR/M and SIB forms
    # taken in turn (--sample). Lengths must agree everywhere, and the texts operand by
    # operand outside the script's documented notation rules and processor decisions;
    # no "(bad)" may be accepted outside ACCEPTED_BAD.
    add_test(NAME x86_peer_objdump_corpus
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/X86CorpusCompare.py
                --tool $<TARGET_FILE:x86_peer_decode> --objdump ${QV_MINGW_OBJDUMP}
                --check all --sample --show 3)
    set_tests_properties(x86_peer_objdump_corpus PROPERTIES TIMEOUT 600)
    add_test(NAME x86_peer_objdump_random_bytes
        COMMAND /usr/bin/python3 ${QV_X86_PEER_SCRIPT} --tool $<TARGET_FILE:x86_peer_decode>
                --objdump ${QV_MINGW_OBJDUMP} --random 1)
    set_tests_properties(x86_peer_objdump_random_bytes PROPERTIES TIMEOUT 300)
elseif(QV_NATIVE_TOOLS_DIR)
    add_test(NAME x86_peer_objdump_programs
        COMMAND /usr/bin/python3 ${QV_X86_PEER_SCRIPT}
                --tool ${QV_NATIVE_TOOLS_DIR}/x86_peer_decode --objdump ${QV_MINGW_OBJDUMP}
                $<TARGET_FILE:Quorvane>)
    set_tests_properties(x86_peer_objdump_programs PROPERTIES TIMEOUT 300)
endif()
