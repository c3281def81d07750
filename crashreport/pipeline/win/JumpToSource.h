// Jump to source: the exception dialog asks a running development environment to open the
// source line of a call-stack entry.
//
// When a main window of the environment exists (found by its window class, kIdeMainWindowClass),
// every top-level window whose class name is "ostToolsMsgHandlerWindow" + "$" + that main
// window's thread id in hexadecimal (followed by the end of the name or "$", as the message-
// handler windows write it: "ostToolsMsgHandlerWindow$<thread id>$<code address>", letter case
// ignored like the system's class names) is sent the registered message
// "BrevantaIdeJumpCommand" with wParam this process's id and lParam the zero-terminated
// call-stack line, waiting at most 1000 ms for each.
//
// The name ends where the thread id ends: a handler window of thread 0x1A2B is not one of
// thread 0x1A. Returns the number of windows that answered; 0 without an environment or a
// registered message. Nothing here throws or keeps state.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// The window class of the development environment's main window.
inline constexpr char kIdeMainWindowClass[] = "TIdeMainWindow";
inline constexpr char kIdeJumpMessage[] = "BrevantaIdeJumpCommand";
inline constexpr unsigned kIdeJumpTimeoutMs = 1000;

int JumpToSource(const char* callStackLine);

// "ostToolsMsgHandlerWindow$1a2b" for thread 0x1A2B: the start of the class names addressed.
std::string IdeHandlerClassPrefix(uint32_t threadId);

// Whether a class name belongs to the handler windows of the prefix's thread.
bool IsIdeHandlerClass(const char* className, const std::string& prefix);

} // namespace qv
