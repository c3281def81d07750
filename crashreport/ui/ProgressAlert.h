// The progress window's interface: a small topmost window with a text line and a bar that
// shows how far a long operation (sending or uploading a bug report) has come. The operation is
// split into weighted areas, each with its own text; the caller moves from area to area and sets
// the position (0-1000) within the current one.
//
// Laid out like the crash reporter's other interfaces (IBvUnknown first, then the slots below in
// this order, stdcall on 32-bit Windows), so modules built apart can drive each other's windows.
// Every slot may be called from any thread: updates from a thread other than the window's own
// are posted to it. The object is created by CreateProgressAlert (win/ProgressAlertWin.h) and
// lives while a reference to it is held; releasing the last one closes the window.
//
// Failures: Show returns false when the window is already shown or could not be created; the
// other slots cannot fail (a window that does not exist simply is not updated).
#pragma once

#include "crashreport/pipeline/SettingsTypes.h"

#include <cstdint>
#include <string>

namespace qv {

// {5B8F6C2E-0D4A-4F61-9C3E-7A1B2D3E4F50}
inline constexpr TBvGuid kIidProgressAlert = {
    0x5B8F6C2E, 0x0D4A, 0x4F61, {0x9C, 0x3E, 0x7A, 0x1B, 0x2D, 0x3E, 0x4F, 0x50}};

// A window handle as Win32 hands it out (HWND), kept opaque for portable callers.
using TWindowHandle = void*;

struct IProgressAlert : IBvUnknown {
    virtual std::string QV_STDCALL GetTitle() = 0;
    // Changes the caption of a shown window when the text differs.
    virtual void QV_STDCALL SetTitle(const char* title) = 0;
    // Appends an area; an empty text takes the text of the area before it.
    virtual void QV_STDCALL AddArea(const char* text, int64_t weight) = 0;
    // Removes every area; the current area and the total weight become 0.
    virtual void QV_STDCALL ClearAreas() = 0;
    // Selects the next area (as SetCurrentArea(current + 1)).
    virtual void QV_STDCALL AreaDone() = 0;
    // Ignored when n is the current area, negative or above the area count; n equal to the
    // count selects the last area at position 1000, any other n area n at position 0.
    virtual void QV_STDCALL SetCurrentArea(int32_t n) = 0;
    // Position within the current area, 0-1000; moves the bar.
    virtual void QV_STDCALL SetPosition(int32_t position) = 0;
    // Creates and shows the window once; false when it was already shown.
    virtual bool QV_STDCALL Show(TWindowHandle parent, bool activate) = 0;
    virtual void QV_STDCALL Close() = 0;
    // Dispatches the pending messages when called on the window's thread.
    virtual void QV_STDCALL ProcessMessages() = 0;
};

} // namespace qv
