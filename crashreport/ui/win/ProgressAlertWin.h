// The progress window on Win32 (TIProgressAlert behind IProgressAlert, see ../ProgressAlert.h).
//
// The window ("prgrAlertWndClass": a captioned, topmost tool window with a dialog frame) belongs
// to the thread that calls Show, which must keep dispatching messages while the window exists
// (its own message loop, a modal loop, or ProcessMessages every few tens of milliseconds).
// Calls from other threads never touch the window directly: position, area and title changes
// are posted to it, and Close sends it a system close command, so a Close from another thread
// returns once the owning thread has taken the window down. Close requests of the user (close
// box, Alt+F4) are ignored. The window's parent, if any, is disabled while the window exists.
#pragma once

#include "crashreport/ui/ProgressAlert.h"

namespace qv {

inline constexpr char kProgressAlertClass[] = "prgrAlertWndClass";
// Control identifiers of the window's children.
inline constexpr int kProgressGlyphId = 1;
inline constexpr int kProgressLabelId = 2;
inline constexpr int kProgressBarId = 3;

// A new progress window object without a window, holding one reference for the caller. title
// becomes the caption; glyphModule (null: the program file) and glyphName (null or "": none)
// name a 32 x 32 glyph resource such as "BVISEND32", shown when it exists with that size.
// Returns null only when memory runs out.
IProgressAlert* CreateProgressAlert(const char* title, TModuleHandle glyphModule,
                                    const char* glyphName);

} // namespace qv
