// Final layout of the disassembly lines (internal to the renderer's sources): the marked
// line, the line-number column, the limit around the marked line, CR LF joining.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace X86 {

class ICodeAnalyserHooks;

struct TTextLine {
    std::string text;
    bool code = false;    // an instruction or "db" line: it starts with an address
    uint32_t address = 0; // code lines: the bytes the line shows
    uint32_t size = 0;
};

// Width of the line-number column (0: no line numbers): the digits of the line of the
// function's last byte, or of the marked address's line times 10.
int LineNumberWidth(ICodeAnalyserHooks& hooks, uint32_t lastByte, uint32_t markedAddress);

// Marks the line that holds markedAddress with ">" in column 10, inserts the line numbers
// before column 10 when width > 0, applies the limit, joins with CR LF.
std::string LayoutLines(std::vector<TTextLine>& lines, ICodeAnalyserHooks& hooks,
                        uint32_t markedAddress, int limit, int width);

} // namespace X86
