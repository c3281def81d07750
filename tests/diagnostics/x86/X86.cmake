# Peer comparison of the x86 decoder with objdump (tests/diagnostics/x86/peer): every
# instruction of the .text section of real PE files must have the length objdump gives it.
#   native build:  Wine's system DLLs, and random bytes (where both decode, lengths agree)
#   Windows build: Quorvane.exe and a large mingw-built program (diagnostics_tests.exe),
#                  with the decoding tool of the native build (QV_NATIVE_TOOLS_DIR)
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
    foreach(dll kernelbase user32 ntdll msvcrt)
        add_test(NAME x86_peer_objdump_${dll}
            COMMAND /usr/bin/python3 ${QV_X86_PEER_SCRIPT} --tool $<TARGET_FILE:x86_peer_decode>
                    --objdump ${QV_MINGW_OBJDUMP} ${wine_dlls}/${dll}.dll)
        set_tests_properties(x86_peer_objdump_${dll} PROPERTIES TIMEOUT 300)
    endforeach()
    add_test(NAME x86_peer_objdump_random_bytes
        COMMAND /usr/bin/python3 ${QV_X86_PEER_SCRIPT} --tool $<TARGET_FILE:x86_peer_decode>
                --objdump ${QV_MINGW_OBJDUMP} --random 1)
    set_tests_properties(x86_peer_objdump_random_bytes PROPERTIES TIMEOUT 300)
elseif(QV_NATIVE_TOOLS_DIR)
    add_test(NAME x86_peer_objdump_programs
        COMMAND /usr/bin/python3 ${QV_X86_PEER_SCRIPT}
                --tool ${QV_NATIVE_TOOLS_DIR}/x86_peer_decode --objdump ${QV_MINGW_OBJDUMP}
                $<TARGET_FILE:Quorvane> $<TARGET_FILE:diagnostics_tests>)
    set_tests_properties(x86_peer_objdump_programs PROPERTIES TIMEOUT 300)
endif()
