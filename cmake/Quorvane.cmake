# Build helpers shared by every folder. Sources are collected by folder convention so
# that adding a file needs no edit here:
#   <area>/*.cpp        portable code (never includes <windows.h>), built in both flavours
#   <area>/win/*.cpp    Win32-only code, built in the Windows flavour only
#   <area>/cli/*.cpp    programs, not part of the libraries
# The diagnostics are split into one folder per subsystem, each an area of its own.
set(QV_DIAGNOSTICS_SUBSYSTEMS debuginfo x86 image lists stackwalk)
list(TRANSFORM QV_DIAGNOSTICS_SUBSYSTEMS PREPEND crashreport/diagnostics/
     OUTPUT_VARIABLE qv_diagnostics_areas)
set(QV_AREAS support analysis crashreport/pipeline crashreport/diagnostics ${qv_diagnostics_areas}
    crashreport/ui framework)

# Headers that only exist for Win32: portable files must not include them.
set(QV_WIN32_HEADERS windows winsock winsock2 ws2tcpip commctrl commdlg richedit tlhelp32 psapi
    setupapi dbghelp winnt winbase winuser wingdi wininet iphlpapi mapi shellapi shlobj objbase
    winver winreg winternl excpt intrin)

function(QvWarnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(QV_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(NOT WIN32 AND QV_SANITIZE AND NOT QV_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
            -fno-sanitize-recover=all -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

function(QvLinkSystem target)
    if(WIN32)
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
        target_link_libraries(${target} PRIVATE
            /usr/i686-w64-mingw32/lib/libz.a
            comctl32 comdlg32 gdi32 user32 kernel32 advapi32 shell32 ole32 oleaut32 uuid
            version psapi setupapi ws2_32 wsock32 iphlpapi wininet mapi32 winspool msimg32
            ntdll)
    else()
        find_package(ZLIB REQUIRED)
        find_package(Threads REQUIRED)
        target_link_libraries(${target} PRIVATE ZLIB::ZLIB Threads::Threads)
    endif()
endfunction()

function(QvCheckPortableIncludes)
    string(JOIN "|" alternatives ${QV_WIN32_HEADERS})
    set(offenders "")
    foreach(area ${QV_AREAS})
        file(GLOB_RECURSE files CONFIGURE_DEPENDS
            ${CMAKE_SOURCE_DIR}/${area}/*.cpp ${CMAKE_SOURCE_DIR}/${area}/*.h)
        foreach(f ${files})
            if(f MATCHES "/win/" OR f MATCHES "_win\\.(cpp|h)$")
                continue()
            endif()
            file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${alternatives})\\.h[>\"]")
            if(hits)
                list(APPEND offenders ${f})
            endif()
        endforeach()
    endforeach()
    if(offenders)
        message(FATAL_ERROR "Portable files include Win32 headers (move them to a win/ folder):\n${offenders}")
    endif()
endfunction()

function(QvGlobAreas out kind)
    set(result "")
    foreach(area ${QV_AREAS})
        if(kind STREQUAL "portable")
            file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${area}/*.cpp)
        else()
            file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${area}/win/*.cpp)
        endif()
        list(APPEND result ${files})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

function(QvAddPortableLibrary)
    QvGlobAreas(sources portable)
    add_library(qv_portable STATIC ${sources} ${CMAKE_SOURCE_DIR}/cmake/Empty.cpp)
    target_include_directories(qv_portable PUBLIC ${CMAKE_SOURCE_DIR})
    QvWarnings(qv_portable)
    if(WIN32)
        target_include_directories(qv_portable PUBLIC /usr/i686-w64-mingw32/include)
    else()
        find_package(ZLIB REQUIRED)
        target_link_libraries(qv_portable PUBLIC ZLIB::ZLIB)
    endif()
endfunction()

function(QvAddWindowsLibrary)
    QvGlobAreas(sources win)
    add_library(qv_win STATIC ${sources} ${CMAKE_SOURCE_DIR}/cmake/Empty.cpp)
    target_include_directories(qv_win PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_definitions(qv_win PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
        WINVER=0x0601)
    target_link_libraries(qv_win PUBLIC qv_portable)
    QvWarnings(qv_win)
endfunction()

# Links the libraries in a group so the order of the static archives never matters.
function(QvLinkProduct target)
    if(WIN32)
        target_link_libraries(${target} PRIVATE -Wl,--start-group qv_win qv_portable -Wl,--end-group)
        # Every C++ throw passes the crash reporter first, which notes where it was thrown
        # (crashreport/pipeline/win/ThrowSite.h); the C++ library's own throws come after the
        # group, so the wrapper is linked in whether or not the target's code throws.
        target_link_options(${target} PRIVATE -Wl,--wrap=__cxa_throw
            -Wl,--undefined=___wrap___cxa_throw)
        # The ends of catch blocks, pure virtual calls, abort and std::terminate likewise
        # (crashreport/pipeline/win/HooksLinkWrappers.h).
        target_link_options(${target} PRIVATE -Wl,--wrap=__cxa_end_catch
            -Wl,--wrap=__cxa_pure_virtual -Wl,--wrap=abort -Wl,--wrap=_ZSt9terminatev
            -Wl,--undefined=___wrap___cxa_end_catch)
        target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX
            _WIN32_WINNT=0x0601 WINVER=0x0601)
    else()
        target_link_libraries(${target} PRIVATE qv_portable)
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    QvWarnings(${target})
    QvLinkSystem(${target})
endfunction()
