// Fuzz target of the SMTP reply reader: any bytes a server sends, fed whole and in small
// pieces, give the same replies, never crash, and never grow beyond the reader's limits.
#include "crashreport/ui/SmtpReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Feeds a fresh reader in chunks of piece bytes and collects every completed reply, stopping at
// Malformed. An empty feed at at == size happens only when size is a multiple of piece. For
// example, size 7 with piece 3 feeds 3, 3 and 1 bytes, while size 6 with piece 3 feeds 3, 3 and
// then 0.
std::vector<qv::TSmtpReply> ReadAll(const char* data, size_t size, size_t piece, bool& failed) {
    qv::TSmtpReplyReader reader;
    std::vector<qv::TSmtpReply> replies;
    failed = false;
    for (size_t at = 0; at <= size && !failed; at += piece) {
        size_t n = at < size ? (size - at < piece ? size - at : piece) : 0;
        qv::TSmtpReplyReader::TState state = reader.Feed(at < size ? data + at : nullptr, n);
        // After each Take, an empty Feed lets the reader hand out a further reply it already
        // holds, so several replies arriving in one chunk are all collected.
        while (state == qv::TSmtpReplyReader::TState::Complete) {
            replies.push_back(reader.Take());
            state = reader.Feed(nullptr, 0);
        }
        failed = state == qv::TSmtpReplyReader::TState::Malformed;
        if (n == 0) break;
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    bool wholeFailed = false, piecesFailed = false;
    // Passing size as the piece feeds the input in one go and then makes an empty feed. Empty
    // input uses a piece of 1 so the step is never zero.
    std::vector<qv::TSmtpReply> whole = ReadAll(text, size, size ? size : 1, wholeFailed);
    std::vector<qv::TSmtpReply> pieces = ReadAll(text, size, 3, piecesFailed);
    // Both runs must agree on failure, on the reply count and on each code and its lines. Every
    // code must lie in 100..599, and every reply must have between 1 and kMaxLines lines.
    if (wholeFailed != piecesFailed || whole.size() != pieces.size()) std::abort();
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].code != pieces[i].code || whole[i].lines != pieces[i].lines) std::abort();
        if (whole[i].code < 100 || whole[i].code > 599) std::abort();
        if (whole[i].lines.empty() || whole[i].lines.size() > qv::TSmtpReplyReader::kMaxLines)
            std::abort();
        // The result is discarded; the call only has to survive any reply.
        qv::SmtpOffersAuthLogin(whole[i]);
    }
    return 0;
}
