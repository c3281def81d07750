#include "analysis/StudyData.h"

#include "analysis/ExtendedMath.h"
#include "analysis/StudyNumber.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

const char* const kZeroVarianceMessage = "You cannot have studies with a variance of zero.";
const char* const kNegativeVarianceMessage = "You cannot have studies with a negative variance.";
const char* const kTinyVarianceMessage =
    "You cannot have studies with a variance so close to zero that its weight overflows.";
const char* const kNoDataLabel = "No Data";

std::string ReadErrorMessage(const std::string& fullPath) {
    return "Error reading values from " + fullPath + ".";
}

std::string OpenFailedMessage(const std::string& fullPath) {
    return "Cannot open the file " + fullPath + ".";
}

namespace {

constexpr size_t kMaxTokenLength = 64;

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Lines as a string list counts them: CR, LF and CR LF each end one line; a terminator at the
// very end opens no further line.
size_t CountLines(std::string_view text) {
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            ++lines;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            ++lines;
        }
    }
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') ++lines;
    return lines;
}

// Stream-wise reading position in the text, like reading numbers from a text file.
class StudyReader {
public:
    explicit StudyReader(std::string_view text) : text_(text) {}

    // Moves past the next LF (or to the end). A lone CR is an ordinary character here.
    void SkipLine() {
        const size_t lf = text_.find('\n', pos_);
        pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    }

    // Skips blanks and line ends, then reads one token; at the end of the text gives 0.0.
    bool ReadNumber(double& value) {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        if (pos_ == text_.size()) {
            value = 0.0;
            return true;
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && pos_ - start < kMaxTokenLength) {
            ++pos_;
        }
        return ParseStudyNumber(text_.substr(start, pos_ - start), value);
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

LoadOutcome Failure(LoadStatus status, std::string message) {
    LoadOutcome outcome;
    outcome.Status = status;
    outcome.Message = std::move(message);
    return outcome;
}

LoadOutcome ParseStudies(std::string_view text, const std::string& fullPath) {
    const size_t lines = CountLines(text);
    // An empty file has no header line: n would be -1.
    if (lines == 0 || lines - 1 > static_cast<size_t>(INT_MAX)) {
        return Failure(LoadStatus::ReadError, ReadErrorMessage(fullPath));
    }
    const int count = static_cast<int>(lines - 1);
    LoadOutcome outcome;
    StudyData& data = outcome.Data;
    data.StudyCount = count;
    data.FilePath = fullPath;
    // A successful load takes at least one character per study, so the text bounds the
    // memory, whatever line count it claims.
    const size_t expected = std::min(static_cast<size_t>(count), text.size() / 2 + 1);
    data.Effects.reserve(expected);
    data.Variances.reserve(expected);
    data.Weights.reserve(expected);

    ExtendedMath::ExtendedPrecisionScope precision;
    StudyReader reader(text);
    reader.SkipLine();
    for (int i = 0; i < count; ++i) {
        double effect = 0, variance = 0;
        if (!reader.ReadNumber(effect) || !reader.ReadNumber(variance)) {
            return Failure(LoadStatus::ReadError, ReadErrorMessage(fullPath));
        }
        reader.SkipLine();
        if (variance == 0) return Failure(LoadStatus::ZeroVariance, kZeroVarianceMessage);
        if (variance < 0) return Failure(LoadStatus::NegativeVariance, kNegativeVarianceMessage);
        const double weight = ExtendedMath::StoreDouble(1 / ExtendedMath::Ext(variance));
        if (std::isinf(weight)) return Failure(LoadStatus::TinyVariance, kTinyVarianceMessage);
        data.Effects.push_back(effect);
        data.Variances.push_back(variance);
        data.Weights.push_back(weight);
    }
    return outcome;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

LoadOutcome ParseStudyText(std::string_view text, const std::string& fullPath) {
    try {
        return ParseStudies(text, fullPath);
    } catch (const std::bad_alloc&) {
        return Failure(LoadStatus::ReadError, ReadErrorMessage(fullPath));
    }
}

LoadOutcome LoadStudyFile(const std::string& fullPath) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fullPath.c_str(), "rb"));
    if (!file) return Failure(LoadStatus::OpenFailed, OpenFailedMessage(fullPath));
    std::string text;
    try {
        if (std::fseek(file.get(), 0, SEEK_END) == 0) {
            const long size = std::ftell(file.get());
            if (size > 0) text.reserve(static_cast<size_t>(size));
            std::rewind(file.get());
        }
        char buffer[1 << 16];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
            text.append(buffer, got);
        }
    } catch (const std::bad_alloc&) {
        return Failure(LoadStatus::ReadError, ReadErrorMessage(fullPath));
    }
    if (std::ferror(file.get())) return Failure(LoadStatus::ReadError, ReadErrorMessage(fullPath));
    file.reset();
    return ParseStudyText(text, fullPath);
}

std::string FileNamePart(const std::string& fullPath) {
    const size_t cut = fullPath.find_last_of("\\/:");
    return cut == std::string::npos ? fullPath : fullPath.substr(cut + 1);
}

std::string DataLabelText(const StudyData& data) {
    return FileNamePart(data.FilePath) + ": " + std::to_string(data.StudyCount) + " studies";
}
