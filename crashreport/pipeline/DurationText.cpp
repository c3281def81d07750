/*
 * Turns a count of seconds into text of its two largest units; AppendPart writes one unit and
 * DurationText picks the pair by the total's size.
 */
#include "crashreport/pipeline/DurationText.h"

namespace qv {

namespace {

void AppendPart(std::string& text, uint64_t count, const char* unit) {
    if (count == 0) return;
    text += std::to_string(count);
    text += ' ';
    text += unit;
    if (count != 1) text += 's';
    text += ' ';
}

} // namespace

std::string DurationText(uint64_t seconds) {
    std::string text;
    // Lower units are cut off, not rounded: 90061 seconds give "1 day 1 hour ".
    if (seconds >= 86400) {
        AppendPart(text, seconds / 86400, "day");
        AppendPart(text, seconds % 86400 / 3600, "hour");
    } else if (seconds >= 3600) {
        AppendPart(text, seconds / 3600, "hour");
        AppendPart(text, seconds % 3600 / 60, "minute");
    } else {
        AppendPart(text, seconds / 60, "minute");
        AppendPart(text, seconds % 60, "second");
    }
    return text;
}

} // namespace qv
