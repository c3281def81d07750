// Phase 4, "RealizeOptimalLinkChains": between each pair of consecutive confirmed items, the
// best-scoring chain of links is shown and every other item hidden; and the recursion removal
// of phases 2 and 5.
//
// Scores are unsigned 64-bit: 2^60 means "no chain", bit 62 marks a chain that reaches its end
// item, bit 61 a chain whose links all have routines. They are computed by dynamic programming
// from the end item outward (each link leads strictly toward the end), so no recursion depth
// grows with the stack.
#include "crashreport/diagnostics/stackwalk/StackWalkState.h"

#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>

namespace qv::diag {
namespace {

constexpr uint64_t NoChain = 1ull << 60;
constexpr uint64_t ReachedBit = 1ull << 62;
constexpr uint64_t RoutinesBit = 1ull << 61;
constexpr uint64_t EndWithoutRoutine = 0x5000000000000000ull;
constexpr uint64_t EndWithRoutine = 0x7000000000000000ull;
// Longest repeating part that recursion removal looks for (in shown items): real recursions
// repeat a handful of frames, and comparing longer parts of a stack full of return addresses
// would take time cubic in its size.
constexpr int32_t MaxRecursionPeriod = 64;

// Adds 2^e below bit 60 without carrying into the flag bits.
uint64_t AddPoints(uint64_t score, int e) {
    const uint64_t flags = score & ~(NoChain - 1);
    uint64_t low = (score & (NoChain - 1)) + (1ull << e);
    if (low >= NoChain) low = NoChain - 1;
    return flags | low;
}

bool HasLine(const TMapFile* table, uint32_t address) {
    TAddress next = 0;
    return table && FindLineAt(*table, address - 1, next) > 0;
}

} // namespace

// Scores toward one end item for both values of the routine flag, for every item from a to
// the end; chosen is the best link (index into the list) or -1.
struct TChainScores {
    explicit TChainScores(int32_t a, int32_t b)
        : low(std::min(a, b)), score(static_cast<size_t>(std::abs(a - b) + 1), {NoChain, NoChain}),
          chosen(score.size(), {-1, -1}) {}
    size_t At(int32_t item) const { return static_cast<size_t>(item - low); }
    int32_t low;
    std::vector<std::array<uint64_t, 2>> score;
    std::vector<std::array<int32_t, 2>> chosen;
};

uint64_t TStackWalker::ScoreList(int32_t a, int32_t b, bool allRoutines) {
    TChainScores dp(a, b);
    const bool forward = b > a; // b is newer: the callee side
    // Items strictly between a and b, nearest to b first, then a itself.
    std::vector<int32_t> order;
    if (forward) {
        for (int32_t k = b - 1; k > a; --k) order.push_back(k);
    } else {
        for (int32_t k = b + 1; k < a; ++k) order.push_back(k);
    }
    order.push_back(a);
    for (int32_t x : order) {
        if (Aborted()) return NoChain;
        TWalkItem& item = items_[x];
        TWalkLinkList& list = forward ? item.callee : item.caller;
        std::array<uint64_t, 2> best{NoChain, NoChain};
        std::array<int32_t, 2> choice{-1, -1};
        if (!item.invalid) {
            for (size_t j = 0; j < list.links.size(); ++j) {
                const TWalkLink& link = list.links[j];
                const int32_t d = link.other;
                const bool between = forward ? (d > x && d < b) : (d < x && d > b);
                if (d != b && !between) continue;
                if (d >= 0 && items_[d].invalid) continue;
                const bool withRoutine = link.routine >= 0;
                for (int flag = 0; flag < 2; ++flag) {
                    uint64_t base;
                    if (d == b) {
                        base = withRoutine ? EndWithRoutine : EndWithoutRoutine;
                    } else {
                        base = dp.score[dp.At(d)][flag && withRoutine];
                    }
                    if (base <= NoChain) continue;
                    int e = 0;
                    if (!withRoutine) {
                        base &= ~RoutinesBit;
                    } else {
                        e = flag ? 28 : ((base & RoutinesBit) ? 28 : 14);
                        if (tables_.Routine(link.routine).approved) e += 14;
                        const TMapFile* table =
                            item.module >= 0 ? tables_.Module(item.module).debugInfo : nullptr;
                        if (d >= 0 && item.module >= 0 && items_[d].module >= 0 && table) {
                            const bool mine = HasLine(table, item.address);
                            const TMapFile* theirs = tables_.Module(items_[d].module).debugInfo;
                            e += mine ? (HasLine(theirs, items_[d].address) ? 9 : 6) : 3;
                        }
                    }
                    const uint64_t score = AddPoints(base, e);
                    if (score > best[flag]) {
                        best[flag] = score;
                        choice[flag] = static_cast<int32_t>(j);
                    }
                }
            }
        }
        dp.score[dp.At(x)] = best;
        dp.chosen[dp.At(x)] = choice;
    }
    // Keep the chosen links along the chain from a as each list's best link.
    bool flag = allRoutines;
    for (int32_t x = a; x != b && x >= 0;) {
        TWalkLinkList& list = forward ? items_[x].callee : items_[x].caller;
        list.best = dp.chosen[dp.At(x)][flag];
        if (list.best < 0) break;
        TWalkLink& link = list.links[static_cast<size_t>(list.best)];
        link.score = dp.score[dp.At(x)][flag];
        link.scored = true;
        flag = flag && link.routine >= 0;
        x = link.other;
    }
    return dp.score[dp.At(a)][allRoutines];
}

void TStackWalker::ShowChain(int32_t from, int32_t to) {
    const bool forward = to > from;
    for (int32_t x = from; x >= 0 && x != to;) {
        items_[x].hidden = items_[x].invalid;
        const TWalkLinkList& list = forward ? items_[x].callee : items_[x].caller;
        if (list.best < 0) break;
        x = list.links[static_cast<size_t>(list.best)].other;
        if (x >= 0 && x != to) items_[x].hidden = items_[x].invalid;
    }
}

void TStackWalker::ConnectPair(int32_t a, int32_t b) {
    if (b - a <= 1) return;
    const uint64_t forward = a < 0 ? 0 : ScoreList(a, b, true);
    const uint64_t backward = (forward & ReachedBit) ? 0 : ScoreList(b, a, true);
    for (int32_t k = a + 1; k < b; ++k)
        items_[k].hidden = true;
    if (forward > backward)
        ShowChain(a, b);
    else if (backward > NoChain)
        ShowChain(b, a);
}

void TStackWalker::RealizeOptimalLinkChains() {
    const int32_t count = static_cast<int32_t>(items_.size());
    int32_t b = -1;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (Aborted()) return;
        Progress(static_cast<int>(int64_t{count - 1 - i} * 350 / std::max(count, 1) + 650));
        if (!items_[i].confirmed || items_[i].invalid) continue;
        if (b >= 0) ConnectPair(i, b);
        b = i;
    }
    if (b >= 0 && !Aborted()) ConnectPair(-1, b);
}

// One pass: for each shown item from the newest, the nearest older shown item with the same
// address; when the items between them repeat the same number of items before the older one,
// the newer repetition goes. Returns true when something was removed.
bool TStackWalker::RemoveOneRepetition(bool hide) {
    std::vector<int32_t> shown;
    for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i)
        if (!items_[i].hidden && !items_[i].invalid) shown.push_back(i);
    const int32_t n = static_cast<int32_t>(shown.size());
    std::vector<int32_t> previous(static_cast<size_t>(n), -1);
    std::unordered_map<uint32_t, int32_t> last;
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t address = items_[shown[k]].address;
        const auto at = last.find(address);
        if (at != last.end()) previous[k] = at->second;
        last[address] = k;
    }
    bool changed = false;
    for (int32_t k = n - 1; k > 0; --k) {
        const int32_t p = previous[k];
        if (p < 0) continue;
        const int32_t j = k - p - 1;
        if (p < j || j > MaxRecursionPeriod) continue;
        bool repeats = true;
        for (int32_t t = 0; t <= j && repeats; ++t)
            repeats = items_[shown[k - t]].address == items_[shown[p - t]].address;
        if (!repeats) continue;
        bool removedAny = false;
        for (int32_t t = p + 1; t <= k; ++t) {
            TWalkItem& item = items_[shown[t]];
            if (item.top) continue;
            item.hidden = true;
            item.confirmed = false;
            if (!hide) {
                item.invalid = true;
                item.caller.links.clear();
                item.callee.links.clear();
            }
            removedAny = true;
        }
        changed = changed || removedAny;
        k = p + 1; // go on below the removed repetition
    }
    return changed;
}

void TStackWalker::RemoveRecursion(bool hide) {
    while (!Aborted() && RemoveOneRepetition(hide)) {
    }
}

} // namespace qv::diag
