// Glyph resources come from a module the caller names (the program, or a DLL that carries its
// own crash reporter): any bytes are either a glyph of exactly the right size, which blends
// into pixels without alpha, or ignored, without reading past them.
#include "crashreport/ui/GlyphResource.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int n : {qv::kSmallGlyph, qv::kBigGlyph}) {
        const auto glyph = qv::ParseGlyph(data, size, n);
        if (!glyph) continue;
        if (size != qv::GlyphResourceSize(n) || glyph->size != n) std::abort();
        std::vector<uint32_t> out(static_cast<size_t>(n) * static_cast<size_t>(n));
        for (uint32_t ground : {0x000000u, 0xF0F0F0u, 0xFFFFFFu}) {
            qv::BlendGlyph(*glyph, ground, out.data());
            for (uint32_t pixel : out)
                if (pixel >> 24) std::abort();
        }
    }
    return 0;
}
