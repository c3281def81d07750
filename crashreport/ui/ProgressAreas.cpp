#include "crashreport/ui/ProgressAreas.h"

#include <algorithm>

namespace qv {

void TProgressAreas::Add(const std::string& text, int64_t weight) {
    TProgressArea area;
    area.start = total_;
    area.weight = std::max<int64_t>(weight, 0);
    area.text = text.empty() && !areas_.empty() ? areas_.back().text : text;
    // A sum beyond 2^63 cannot come from real sizes; saturating keeps the arithmetic defined.
    total_ = area.weight > INT64_MAX - total_ ? INT64_MAX : total_ + area.weight;
    areas_.push_back(std::move(area));
}

void TProgressAreas::Clear() {
    areas_.clear();
    total_ = 0;
    current_ = 0;
    position_ = 0;
}

void TProgressAreas::EnsureOne() {
    if (areas_.empty()) Add(kPleaseWaitText, kPleaseWaitWeight);
}

bool TProgressAreas::SetCurrent(int32_t n) {
    if (n == current_ || n < 0 || n > Count()) return false;
    if (n == Count()) {
        // Past the last area: the whole operation is done, shown with the last area's text.
        current_ = std::max(Count() - 1, 0);
        position_ = kProgressRange;
    } else {
        current_ = n;
        position_ = 0;
    }
    return true;
}

void TProgressAreas::SetPosition(int32_t position) {
    position_ = std::clamp(position, 0, kProgressRange);
}

std::string TProgressAreas::CurrentText() const {
    if (current_ < 0 || current_ >= Count()) return {};
    return areas_[static_cast<size_t>(current_)].text;
}

std::vector<std::string> TProgressAreas::RemainingTexts() const {
    std::vector<std::string> texts;
    for (int32_t i = std::max(current_, 0); i < Count(); ++i)
        texts.push_back(areas_[static_cast<size_t>(i)].text);
    return texts;
}

int32_t TProgressAreas::BarPosition() const {
    if (total_ <= 0 || current_ < 0 || current_ >= Count()) return 0;
    const TProgressArea& area = areas_[static_cast<size_t>(current_)];
    // W * p / 1000 split as (W / 1000) * p + (W % 1000) * p / 1000: the same integer, with no
    // product above W.
    const int64_t within = area.weight / kProgressRange * position_ +
                           area.weight % kProgressRange * position_ / kProgressRange;
    int64_t done = area.start + within; // <= total_, as start + weight <= total_
    int64_t total = total_;
    // done * 1000 fits in 64 bits up to totals of 9.2 * 10^15; beyond that both are scaled down
    // alike, which may move the bar by one step of 1000.
    while (total > INT64_MAX / kProgressRange) {
        done >>= 1;
        total >>= 1;
    }
    const int64_t bar = done * kProgressRange / total;
    return static_cast<int32_t>(std::clamp<int64_t>(bar, 0, kProgressRange));
}

} // namespace qv
