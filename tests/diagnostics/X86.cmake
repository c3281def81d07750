# Special test programs of the x86 code analyser. Native build: the peer comparison with
# objdump over the .text sections of real PE files (Wine's system DLLs); Windows build:
# the same for the program itself, with the native decoding tool built in the native tree.
if(NOT WIN32)
    add_executable(x86_peer_decode ${CMAKE_CURRENT_LIST_DIR}/X86Peer/X86PeerDecode.cpp)
    QvLinkProduct(x86_peer_decode)
endif()
