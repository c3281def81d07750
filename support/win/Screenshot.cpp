// Screenshots: the whole (virtual) screen, or only the program's own top-level windows with
// everything in front of them or between them left white; the mouse cursor drawn in.
#include "support/win/NVBitmap.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace {

struct Area {
    int x, y, width, height;
};

struct TopWindow {
    RECT rect;
    bool visible;
    bool own; // of this process, visible and not minimised
};

// Top-level windows in z-order, front first (the order EnumWindows gives).
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    TopWindow entry{};
    entry.visible = IsWindowVisible(window) != FALSE;
    entry.own = entry.visible && process == GetCurrentProcessId() && !IsIconic(window);
    if (!GetWindowRect(window, &entry.rect)) return TRUE;
    reinterpret_cast<std::vector<TopWindow>*>(list)->push_back(entry);
    return TRUE;
}

class ScreenDC {
public:
    ScreenDC() : dc_(CreateDCA("DISPLAY", nullptr, nullptr, nullptr)) {}
    ~ScreenDC() {
        if (dc_) DeleteDC(dc_);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

class Region {
public:
    explicit Region(const RECT& r) : region_(CreateRectRgnIndirect(&r)) {}
    Region() : region_(CreateRectRgn(0, 0, 0, 0)) {}
    ~Region() {
        if (region_) DeleteObject(region_);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    HRGN Get() const { return region_; }

private:
    HRGN region_;
};

Area CaptureArea(HDC screen) {
    if (GetSystemMetrics(SM_CMONITORS) >= 1)
        return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    return {0, 0, GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES)};
}

// The bounding box of the own windows relative to the area's origin, clipped to the area.
bool OwnWindowsBox(const std::vector<TopWindow>& windows, const Area& area, RECT& box) {
    bool any = false;
    box = {};
    for (const TopWindow& w : windows) {
        if (!w.own) continue;
        if (w.rect.right - w.rect.left <= 0 && w.rect.bottom - w.rect.top <= 0) continue;
        const RECT r{w.rect.left - area.x, w.rect.top - area.y, w.rect.right - area.x,
                     w.rect.bottom - area.y};
        if (!any) box = r;
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
        any = true;
    }
    box.left = std::max<LONG>(box.left, 0);
    box.top = std::max<LONG>(box.top, 0);
    box.right = std::min<LONG>(box.right, area.width);
    box.bottom = std::min<LONG>(box.bottom, area.height);
    return any && box.right > box.left && box.bottom > box.top;
}

// The union over the own windows of each window's rectangle minus the rectangles of the
// visible windows in front of it, in screen coordinates. False when it is empty.
bool OwnWindowsRegion(const std::vector<TopWindow>& windows, HRGN result) {
    Region covered;
    if (!covered.Get()) return false;
    for (const TopWindow& w : windows) {
        if (!w.visible) continue;
        Region rect(w.rect);
        if (!rect.Get()) return false;
        if (w.own) {
            Region part;
            if (!part.Get() ||
                CombineRgn(part.Get(), rect.Get(), covered.Get(), RGN_DIFF) == ERROR ||
                CombineRgn(result, result, part.Get(), RGN_OR) == ERROR)
                return false;
        }
        if (CombineRgn(covered.Get(), covered.Get(), rect.Get(), RGN_OR) == ERROR) return false;
    }
    RECT bounds;
    return GetRgnBox(result, &bounds) != NULLREGION;
}

HCURSOR CurrentCursor(POINT& position) {
    using GetCursorInfoFunction = BOOL(WINAPI*)(PCURSORINFO);
    const auto getCursorInfo = reinterpret_cast<GetCursorInfoFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetCursorInfo")));
    if (getCursorInfo) {
        CURSORINFO info{};
        info.cbSize = sizeof info;
        if (!getCursorInfo(&info) || !(info.flags & CURSOR_SHOWING)) return nullptr;
        position = info.ptScreenPos;
        return info.hCursor;
    }
    // Without GetCursorInfo the cursor is that of the window under it, which only its own input
    // thread can tell.
    if (!GetCursorPos(&position)) return nullptr;
    HWND under = WindowFromPoint(position);
    const DWORD self = GetCurrentThreadId();
    const DWORD owner = under ? GetWindowThreadProcessId(under, nullptr) : 0;
    const bool attached = owner && owner != self && AttachThreadInput(self, owner, TRUE);
    HCURSOR cursor = GetCursor();
    if (attached) AttachThreadInput(self, owner, FALSE);
    return cursor;
}

void DrawCursor(HDC dc, int originX, int originY) {
    POINT position{};
    HCURSOR cursor = CurrentCursor(position);
    if (!cursor) return;
    POINT hotSpot{};
    ICONINFO icon{};
    if (GetIconInfo(cursor, &icon)) {
        hotSpot = {static_cast<LONG>(icon.xHotspot), static_cast<LONG>(icon.yHotspot)};
        if (icon.hbmMask) DeleteObject(icon.hbmMask);
        if (icon.hbmColor) DeleteObject(icon.hbmColor);
    }
    DrawIconEx(dc, position.x - hotSpot.x - originX, position.y - hotSpot.y - originY, cursor, 0, 0,
               0, nullptr, DI_NORMAL);
}

} // namespace

INVBitmapPtr TakeScreenshot(bool ownWindowsOnly) {
    ScreenDC screen;
    if (!screen.Get()) return {};
    const Area area = CaptureArea(screen.Get());
    RECT box{0, 0, area.width, area.height};
    Region clip;
    if (ownWindowsOnly) {
        std::vector<TopWindow> windows;
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
        if (!OwnWindowsBox(windows, area, box) || !clip.Get() ||
            !OwnWindowsRegion(windows, clip.Get()))
            return {};
        OffsetRgn(clip.Get(), -(area.x + box.left), -(area.y + box.top));
    }
    const int width = box.right - box.left, height = box.bottom - box.top;
    INVBitmapPtr bitmap = CreateNVBitmap(width, height);
    if (!bitmap) return {};
    HDC dc = bitmap->DC();
    const int originX = area.x + box.left, originY = area.y + box.top;
    if (ownWindowsOnly) {
        PatBlt(dc, 0, 0, width, height, WHITENESS);
        SelectClipRgn(dc, clip.Get());
    }
    const bool copied = BitBlt(dc, 0, 0, width, height, screen.Get(), originX, originY, SRCCOPY);
    SelectClipRgn(dc, nullptr);
    if (!copied) return {};
    // The cursor lies on top of everything on the screen, so it is drawn without the clip.
    DrawCursor(dc, originX, originY);
    return bitmap;
}

} // namespace qv
