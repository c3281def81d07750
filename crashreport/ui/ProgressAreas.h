// The arithmetic of the progress window: weighted areas, the current area and the position in
// it, and the bar position they give. Kept apart from the window so it is tested natively; the
// window (win/ProgressAlertWin.cpp) holds one of these under its lock.
//
// Weights and starts are 64-bit so that an operation measured in bytes (an upload of several
// gigabytes) can use its sizes as weights directly. Nothing here fails: negative weights count
// as 0 and out-of-range requests are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The bar's range and the range of a position within an area.
inline constexpr int32_t kProgressRange = 1000;
// The area a window shown without any area runs over.
inline constexpr char kPleaseWaitText[] = "Please wait...";
inline constexpr int64_t kPleaseWaitWeight = 1000;

struct TProgressArea {
    int64_t start = 0; // sum of the weights of all earlier areas
    int64_t weight = 0;
    std::string text;
};

class TProgressAreas {
public:
    // Appends an area; an empty text takes the text of the area before it.
    void Add(const std::string& text, int64_t weight);
    // Removes every area; the current area, the position and the total become 0.
    void Clear();
    // Adds the "Please wait..." area when there is none.
    void EnsureOne();
    // False (nothing changes) when n is the current area, negative or above the count. n equal
    // to the count selects the last area at position 1000, any other n area n at position 0.
    bool SetCurrent(int32_t n);
    // Clamped to 0-1000.
    void SetPosition(int32_t position);

    int32_t Count() const { return static_cast<int32_t>(areas_.size()); }
    int32_t Current() const { return current_; }
    int32_t Position() const { return position_; }
    int64_t Total() const { return total_; }
    const std::vector<TProgressArea>& Areas() const { return areas_; }
    // The text of the current area ("" without areas).
    std::string CurrentText() const;
    // The texts of the current and every later area: the texts the label must have room for.
    std::vector<std::string> RemainingTexts() const;
    // ((S + W * p / 1000) * 1000) / T for the current area in 64-bit integers (0 without any
    // weight), within the bar's range; exact for totals up to 9.2 * 10^15.
    int32_t BarPosition() const;

private:
    std::vector<TProgressArea> areas_;
    int64_t total_ = 0;
    int32_t current_ = 0;
    int32_t position_ = 0;
};

} // namespace qv
