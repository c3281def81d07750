// Judging an upload's reply from the bytes received so far (at most 5120), and which redirect
// targets may be handed to the shell.
//
// The status code is the second blank-separated word of a status line. Interim "100" replies
// are skipped up to and including their empty line (RFC 9110, section 15.2). "200" is success;
// "302" is success when its header carries a Location line, whose value is passed on; any other
// code, a status line without a code and a reply cut short are failure. Lines may end with
// CR LF or LF alone. Pure functions; bad input gives failure, never a fault.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Most reply bytes an upload reads.
inline constexpr size_t kHttpReplyLimit = 5120;

enum class THttpVerdict { NeedMore, Success, Failure };

struct THttpReplyJudgement {
    THttpVerdict verdict = THttpVerdict::NeedMore;
    std::string status;      // the status word judged ("" when none was reached)
    std::string location;    // of a successful "302"
    int continueReplies = 0; // interim "100" replies skipped
};

// Judges reply, the bytes received so far. complete says that no more will come (closed,
// waited out or the limit reached): then an unfinished status line is judged as it stands and
// anything else unfinished is failure, never NeedMore.
THttpReplyJudgement JudgeHttpReply(std::string_view reply, bool complete);

// Whether a redirect target may be opened with the shell: an absolute "http:" or "https:" URL
// (scheme in any case, something after "//") made of printable ASCII without blanks or double
// quotes. Anything else (a file path, a program, another scheme, text that could break out of
// a browser's quoted command line) may not: a server must not start programs on this machine.
bool IsWebAddress(std::string_view url);

} // namespace qv
