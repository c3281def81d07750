#include "crashreport/ui/HttpReply.h"

#include "support/TextUtils.h"

namespace qv {
namespace {

bool IsWordBlank(char c) {
    return c == ' ' || c == '\t';
}

// One line of reply from pos: its text without CR LF or LF, and where the next line starts.
// ended is false when no LF was found (the text runs to the end of reply).
struct TLine {
    std::string_view text;
    size_t next = 0;
    bool ended = false;
};

TLine LineAt(std::string_view reply, size_t pos) {
    TLine line;
    size_t lf = reply.find('\n', pos);
    line.ended = lf != std::string_view::npos;
    size_t end = line.ended ? lf : reply.size();
    line.text = reply.substr(pos, end - pos);
    if (line.ended && !line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    line.next = line.ended ? lf + 1 : reply.size();
    return line;
}

// The second blank-separated word of a status line ("HTTP/1.1 200 OK" gives "200").
std::string_view StatusWord(std::string_view line) {
    size_t pos = 0;
    while (pos < line.size() && IsWordBlank(line[pos]))
        ++pos;
    while (pos < line.size() && !IsWordBlank(line[pos]))
        ++pos;
    while (pos < line.size() && IsWordBlank(line[pos]))
        ++pos;
    size_t end = pos;
    while (end < line.size() && !IsWordBlank(line[end]))
        ++end;
    return line.substr(pos, end - pos);
}

// Position after the empty line that ends the header block whose first line starts at pos, or
// npos when that line has not arrived.
size_t HeaderEnd(std::string_view reply, size_t pos) {
    while (pos < reply.size()) {
        TLine line = LineAt(reply, pos);
        if (!line.ended) return std::string_view::npos;
        if (line.text.empty()) return line.next;
        pos = line.next;
    }
    return std::string_view::npos;
}

// Looks for the Location line of a "302" among the header lines from pos.
THttpReplyJudgement JudgeRedirect(std::string_view reply, size_t pos, bool complete,
                                  THttpReplyJudgement judgement) {
    constexpr std::string_view kLocation = "location:";
    while (pos < reply.size()) {
        TLine line = LineAt(reply, pos);
        if (!line.ended) break;
        if (line.text.empty()) {
            judgement.verdict = THttpVerdict::Failure; // header ended without Location
            return judgement;
        }
        if (StartsWithFolded(kLocation, line.text)) {
            judgement.location = TrimmedCopy(line.text.substr(kLocation.size()));
            judgement.verdict = THttpVerdict::Success;
            return judgement;
        }
        pos = line.next;
    }
    judgement.verdict = complete ? THttpVerdict::Failure : THttpVerdict::NeedMore;
    return judgement;
}

} // namespace

THttpReplyJudgement JudgeHttpReply(std::string_view reply, bool complete) {
    THttpReplyJudgement judgement;
    size_t pos = 0;
    for (;;) {
        if (pos >= reply.size()) {
            judgement.verdict = complete ? THttpVerdict::Failure : THttpVerdict::NeedMore;
            return judgement;
        }
        TLine statusLine = LineAt(reply, pos);
        if (!statusLine.ended && !complete) return judgement; // NeedMore
        std::string_view status = StatusWord(statusLine.text);
        if (status == "100") {
            ++judgement.continueReplies;
            size_t end = HeaderEnd(reply, statusLine.next);
            if (end == std::string_view::npos) {
                judgement.verdict = complete ? THttpVerdict::Failure : THttpVerdict::NeedMore;
                return judgement;
            }
            pos = end;
            continue;
        }
        judgement.status = std::string(status);
        if (status == "200") {
            judgement.verdict = THttpVerdict::Success;
            return judgement;
        }
        if (status == "302" && statusLine.ended)
            return JudgeRedirect(reply, statusLine.next, complete, judgement);
        judgement.verdict = THttpVerdict::Failure;
        return judgement;
    }
}

bool IsWebAddress(std::string_view url) {
    size_t rest;
    if (StartsWithFolded("http://", url))
        rest = 7;
    else if (StartsWithFolded("https://", url))
        rest = 8;
    else
        return false;
    if (url.size() <= rest) return false;
    for (char c : url) {
        auto code = static_cast<unsigned char>(c);
        if (code <= 32 || code >= 127 || c == '"') return false;
    }
    return true;
}

} // namespace qv
