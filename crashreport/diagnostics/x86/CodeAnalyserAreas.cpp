// Code areas of a function: adding (and merging with or cutting existing areas), lookups.
#include "crashreport/diagnostics/x86/CodeAnalyserFollower.h"

#include <algorithm>

namespace X86 {
namespace {

// Index value meaning "no such area", returned by the lookups below.
constexpr size_t npos = static_cast<size_t>(-1);

// from lies strictly between a and b (in either order).
bool Between(uint32_t from, uint32_t a, uint32_t b) {
    // The comparison is strict, so a value equal to either end is not between them. For example,
    // Between(0x150, 0x200, 0x100) is true, but Between(0x100, 0x200, 0x100) is false.
    return std::min(a, b) < from && from < std::max(a, b);
}

} // namespace

// Areas are only ever appended, so an index stays valid for the follower's lifetime. byStart_ gets
// a (start, index) pair inserted at its sorted position, so it stays ordered by start.
size_t TFunctionFollower::AppendArea(const TCodeArea& area) {
    if (info_.areas.size() == info_.areas.capacity())
        info_.areas.reserve(info_.areas.empty() ? 8 : info_.areas.size() * 2);
    info_.areas.push_back(area);
    const size_t index = info_.areas.size() - 1;
    // A pair with index 0 sorts before any pair with the same start, so lower_bound finds the
    // first slot at or after start.
    const auto at =
        std::lower_bound(byStart_.begin(), byStart_.end(), std::make_pair(area.start, size_t{0}));
    byStart_.insert(at, {area.start, index});
    return index;
}

size_t TFunctionFollower::FindArea(uint32_t start) const {
    const auto at =
        std::lower_bound(byStart_.begin(), byStart_.end(), std::make_pair(start, size_t{0}));
    // Matches only an exact start address; an address inside an area gives npos.
    return at != byStart_.end() && at->first == start ? at->second : npos;
}

size_t TFunctionFollower::FollowedAreaContaining(uint32_t address) const {
    // upper_bound with npos as the index finds the first area starting after address, and the one
    // before it has the greatest start not above address. For example, with starts 0x100 and
    // 0x180, address 0x150 lands on 0x180 and steps back to 0x100.
    auto at = std::upper_bound(byStart_.begin(), byStart_.end(), std::make_pair(address, npos));
    if (at == byStart_.begin()) return npos;
    const TCodeArea& area = info_.areas[(--at)->second];
    // Only that one area is checked: an unfollowed area, or an address past its end, gives npos.
    return area.Followed() && address <= area.end ? at->second : npos;
}

uint64_t TFunctionFollower::NextAreaStart(uint32_t from) const {
    const auto at =
        std::lower_bound(byStart_.begin(), byStart_.end(), std::make_pair(from, size_t{0}));
    // The 64-bit result 2^32 lies above every 32-bit address, so callers can compare it with an
    // instruction end without a special case.
    return at == byStart_.end() ? 0x100000000ull : at->first;
}

size_t TFunctionFollower::FirstUnfollowed() {
    // Areas only ever change from unfollowed to followed; new ones are appended.
    while (unfollowedCursor_ < info_.areas.size() && info_.areas[unfollowedCursor_].Followed())
        ++unfollowedCursor_;
    // The cursor only moves forward, which relies on the rule stated above.
    return unfollowedCursor_ < info_.areas.size() ? unfollowedCursor_ : npos;
}

std::vector<size_t> TFunctionFollower::AreasInOrder() const {
    std::vector<size_t> order;
    order.reserve(byStart_.size());
    // Indices come out in ascending start order.
    for (const auto& entry : byStart_)
        order.push_back(entry.second);
    return order;
}

void TFunctionFollower::AddArea(uint32_t start, uint32_t from, const TRegisterState& registers) {
    const size_t existing = FindArea(start);
    if (existing != npos) {
        TCodeArea& area = info_.areas[existing];
        // The source moves closer to start: with start 0x200, a reachedFrom of 0x100 is replaced
        // by 0x180, and a reachedFrom of 0x300 is replaced by 0x250.
        if (from != 0 && (area.reachedFrom == 0 || Between(from, area.reachedFrom, start)))
            area.reachedFrom = from;
        // The area's register state takes in each new path that reaches it.
        area.registers.MergeWith(registers);
        return;
    }
    // Past MaxAreas, new targets are dropped without notice.
    if (info_.areas.size() >= MaxAreas) return;
    TCodeArea area;
    area.start = start;
    area.reachedFrom = from;
    area.registers = registers;
    const size_t container = FollowedAreaContaining(start);
    if (container != npos) {
        TCodeArea& outer = info_.areas[container];
        if (outer.IsBlock()) return; // a branch into a table: nothing to follow there
        // Cut the followed area before start; the new area takes the rest as followed.
        area.end = outer.end;
        area.registers.MergeWith(outer.registers);
        // For example, an outer area 0x100..0x1FF cut at 0x180 becomes 0x100..0x17F, and the new
        // area covers 0x180..0x1FF.
        outer.end = start - 1;
    }
    AppendArea(area);
}

void TFunctionFollower::AddBlock(uint32_t start, uint32_t length, bool jumpTable) {
    // A zero length would make the end start - 1.
    if (length == 0) return;
    const size_t existing = FindArea(start);
    if (existing != npos) {
        TCodeArea& area = info_.areas[existing];
        if (area.Followed()) return; // already decoded as code: keep it
        // An unfollowed area at the same start becomes the block. The two table flags are always
        // set opposite to each other.
        area.end = start + length - 1;
        area.jumpTable = jumpTable;
        area.handlerTable = !jumpTable;
        return;
    }
    // A block that falls inside followed code is ignored.
    if (FollowedAreaContaining(start) != npos || info_.areas.size() >= MaxAreas) return;
    TCodeArea block;
    block.start = start;
    block.end = start + length - 1;
    block.jumpTable = jumpTable;
    block.handlerTable = !jumpTable;
    AppendArea(block);
}

} // namespace X86
