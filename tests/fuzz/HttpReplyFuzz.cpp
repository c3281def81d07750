// Fuzz target of the upload's reply judgement: any bytes a server sends, judged whole, piece by
// piece and as a redirect target, never crash and keep the judgement's promises.
#include "crashreport/ui/HttpReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data),
                                 size < qv::kHttpReplyLimit ? size : qv::kHttpReplyLimit);
    const qv::THttpReplyJudgement final = qv::JudgeHttpReply(reply, true);
    if (final.verdict == qv::THttpVerdict::NeedMore) std::abort();
    if (!final.location.empty() &&
        (final.verdict != qv::THttpVerdict::Success || final.status != "302"))
        std::abort();
    qv::IsWebAddress(final.location);
    // Growing the reply one piece at a time: once decided, more bytes never change the verdict.
    qv::THttpVerdict decided = qv::THttpVerdict::NeedMore;
    for (size_t end = 0; end <= reply.size(); end += 1 + end / 8) {
        const qv::THttpReplyJudgement partial = qv::JudgeHttpReply(reply.substr(0, end), false);
        if (decided != qv::THttpVerdict::NeedMore && partial.verdict != decided) std::abort();
        decided = partial.verdict;
    }
    if (decided != qv::THttpVerdict::NeedMore && decided != final.verdict) std::abort();
    return 0;
}
