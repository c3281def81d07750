// Final layout of the disassembly lines.
#include "crashreport/diagnostics/x86/DisAsmLayout.h"

#include "crashreport/diagnostics/x86/CodeAnalyserHooks.h"

namespace X86 {
namespace {

// Column where the '>' mark goes and where the line-number column is inserted, so a line must
// reach it before either applies.
constexpr size_t MarkColumn = 9; // the 10th character

// Counts decimal digits, for example 1234 gives 4; zero and negative values give 1.
int Digits(int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Left-pads with zeros to width, so (7, 3) gives "007"; a longer number stays unpadded.
std::string ZeroPadded(int value, int width) {
    std::string digits = std::to_string(value);
    return std::string(digits.size() < static_cast<size_t>(width) ? width - digits.size() : 0,
                       '0') +
           digits;
}

// Compares the offset against size so that a line ending at 0xFFFFFFFF cannot overflow
// line.address + line.size.
bool Holds(const TTextLine& line, uint32_t address) {
    return line.code && address >= line.address && address - line.address < line.size;
}

void InsertLineNumbers(std::vector<TTextLine>& lines, ICodeAnalyserHooks& hooks, int width) {
    int previous = 0;
    for (TTextLine& line : lines) {
        if (!line.code || line.text.size() < MarkColumn) continue;
        const int number = hooks.LineNumberAt(line.address);
        // A number shows only when it differs from the last positive one, so a run of the same
        // line, even across unnumbered code, shows it once; other lines get width + 1 spaces to
        // keep the columns aligned.
        const bool show = number > 0 && number != previous;
        if (number > 0) previous = number;
        line.text.insert(MarkColumn,
                         show ? ZeroPadded(number, width) + " " : std::string(width + 1, ' '));
    }
}

// Keeps limit lines on either side of the marked line (before it only once more than
// limit * 12 / 10 precede it) and puts "[...]" where lines were dropped.
std::vector<std::string> Limited(const std::vector<TTextLine>& lines, int marked, int limit) {
    std::vector<std::string> kept;
    const int total = static_cast<int>(lines.size());
    int first = 0, last = total; // [first, last)
    if (limit > 0) {
        // With limit 10 the threshold is 12: a mark at index 12 keeps everything above it, while a
        // mark at 13 starts at index 3 behind "[...]".
        if (marked >= 0 && marked > limit * 12 / 10) first = marked - limit;
        const int reference = marked >= 0 ? marked : -1;
        // Without a mark the reference is -1, so only the first limit lines are kept.
        if (total - reference - 1 > limit) last = reference + 1 + limit;
    }
    if (first > 0) kept.push_back("[...]");
    for (int i = first; i < last; ++i)
        kept.push_back(lines[i].text);
    if (last < total) kept.push_back("[...]");
    return kept;
}

} // namespace

int LineNumberWidth(ICodeAnalyserHooks& hooks, uint32_t lastByte, uint32_t markedAddress) {
    const int last = hooks.LineNumberAt(lastByte);
    if (last > 0) return Digits(last);
    const int marked = markedAddress != 0 ? hooks.LineNumberAt(markedAddress) : 0;
    return marked > 0 ? Digits(static_cast<int64_t>(marked) * 10) : 0;
}

std::string LayoutLines(std::vector<TTextLine>& lines, ICodeAnalyserHooks& hooks,
                        uint32_t markedAddress, int limit, int width) {
    int marked = -1;
    for (size_t i = 0; i < lines.size() && markedAddress != 0; ++i) {
        if (Holds(lines[i], markedAddress) && lines[i].text.size() > MarkColumn) {
            lines[i].text[MarkColumn] = '>';
            marked = static_cast<int>(i);
            break;
        }
    }
    // Numbers go in after marking, so the inserted column pushes the '>' to the right of the
    // number.
    if (width > 0) InsertLineNumbers(lines, hooks, width);
    std::string text;
    text.reserve(200);
    for (const std::string& line : Limited(lines, marked, limit)) {
        text += line;
        text += "\r\n";
    }
    // Drops the CR LF after the last line.
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}

} // namespace X86
