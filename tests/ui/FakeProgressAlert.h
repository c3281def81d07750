// A progress window without a window: keeps the areas and the current area and position by
// the rules of IProgressAlert, and records every move so tests can follow an operation.
#pragma once

#include "crashreport/ui/ProgressAlert.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

class TFakeProgressAlert final : public IProgressAlert {
public:
    struct TArea {
        std::string text; // as added (before an empty text takes its predecessor's)
        int64_t weight;
    };
    struct TMove {
        int32_t area;
        int32_t position;
    };

    int32_t QV_STDCALL QueryInterface(const TBvGuid&, void** object) override {
        *object = nullptr;
        return kBvNoInterface;
    }
    uint32_t QV_STDCALL AddRef() override { return 1; }
    uint32_t QV_STDCALL Release() override { return 1; }
    std::string QV_STDCALL GetTitle() override { return title; }
    void QV_STDCALL SetTitle(const char* text) override { title = text; }
    void QV_STDCALL AddArea(const char* text, int64_t weight) override {
        areas.push_back({text, weight});
    }
    void QV_STDCALL ClearAreas() override {
        areas.clear();
        current = 0;
        position = 0;
    }
    void QV_STDCALL AreaDone() override { SetCurrentArea(current + 1); }
    void QV_STDCALL SetCurrentArea(int32_t n) override {
        const auto count = static_cast<int32_t>(areas.size());
        if (n == current || n < 0 || n > count) return;
        current = n == count ? count - 1 : n;
        position = n == count ? 1000 : 0;
        moves.push_back({current, position});
    }
    void QV_STDCALL SetPosition(int32_t p) override {
        position = p;
        moves.push_back({current, position});
    }
    bool QV_STDCALL Show(TWindowHandle, bool) override { return ++shows, true; }
    void QV_STDCALL Close() override {}
    void QV_STDCALL ProcessMessages() override {}

    // The text the window shows for area n: an empty text takes the one before it.
    std::string ShownText(int32_t n) const {
        for (; n >= 0; --n)
            if (!areas[static_cast<size_t>(n)].text.empty())
                return areas[static_cast<size_t>(n)].text;
        return {};
    }

    std::string title;
    std::vector<TArea> areas;
    int32_t current = 0;
    int32_t position = 0;
    std::vector<TMove> moves;
    int shows = 0;
};

} // namespace qv::test
