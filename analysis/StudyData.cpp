#include "analysis/StudyData.h"

#include "analysis/ExtendedMath.h"
#include "analysis/StudyNumber.h"
#include "support/Utf8.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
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

std::string NoteText(const LoadNote& note) {
    if (note.Line == 0) return note.Text;
    std::string place = "line " + std::to_string(note.Line);
    if (note.Column > 0) place += ", column " + std::to_string(note.Column);
    return place + ": " + note.Text;
}

namespace {

constexpr size_t kMaxTokenLength = 64;
// A refused token is quoted in a note up to this many characters.
constexpr size_t kQuotedLength = 24;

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

// Appended to a character, not "text" + std::string: GCC 12 at -O3 reports a false -Wrestrict
// on the latter (GCC bug 105329).
std::string Quoted(std::string_view token) {
    std::string quoted(1, '"');
    quoted.append(token.substr(0, kQuotedLength));
    quoted += token.size() <= kQuotedLength ? "\"" : "...\"";
    return quoted;
}

// Line and column of byte positions asked for in increasing order; one pass over the text.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    LoadNote At(size_t pos, std::string text) {
        for (; scanned_ < pos; ++scanned_) {
            const char c = text_[scanned_];
            const bool crBefore = scanned_ > 0 && text_[scanned_ - 1] == '\r';
            if (c == '\r' || (c == '\n' && !crBefore)) ++line_;
            if (c == '\r' || c == '\n') lineStart_ = scanned_ + 1;
        }
        return {line_, pos - lineStart_ + 1, std::move(text)};
    }

private:
    std::string_view text_;
    size_t scanned_ = 0, line_ = 1, lineStart_ = 0;
};

// One number as read: its value, where its token starts (npos at the end of the text) and
// the token itself.
struct ReadToken {
    double value = 0;
    size_t start = std::string_view::npos;
    std::string_view token;
    bool AtEnd() const { return start == std::string_view::npos; }
};

// Stream-wise reading position in the text, like reading numbers from a text file.
class StudyReader {
public:
    explicit StudyReader(std::string_view text) : text_(text) {}

    // Moves past the next LF (or to the end). A lone CR is an ordinary character here.
    void SkipLine() {
        const size_t lf = text_.find('\n', pos_);
        pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    }
    bool AtEnd() const { return pos_ == text_.size(); }

    // Skips blanks and line ends, then reads one token; at the end of the text gives 0.0.
    // On failure `problem` (without its place) says what is wrong with the token.
    bool ReadNumber(ReadToken& read, std::string& problem) {
        read = ReadToken{};
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        if (pos_ == text_.size()) return true;
        read.start = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_]))
            ++pos_;
        read.token = text_.substr(read.start, pos_ - read.start);
        // A longer run is refused whole: cutting it would read one number as two.
        if (read.token.size() > kMaxTokenLength) {
            problem = Quoted(read.token) + " has " + std::to_string(read.token.size()) +
                      " characters; a number has at most 64";
            return false;
        }
        switch (ReadStudyNumber(read.token, read.value)) {
        case StudyNumberStatus::Ok:
            return true;
        case StudyNumberStatus::OutOfRange:
            problem = Quoted(read.token) + " is beyond the range of a number";
            return false;
        case StudyNumberStatus::Invalid:
            break;
        }
        problem = Quoted(read.token) + " is not a number";
        return false;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// "the line holds only one number" for the first line after the header with fewer than two
// numbers, with the count of the others: such a line makes the stream reading pair numbers
// of different studies (or count a study that reads 0.0 and 0.0).
void NoteShortLines(std::string_view text, std::vector<LoadNote>& warnings) {
    size_t line = 1, tokens = 0, shortLines = 0;
    LoadNote first;
    bool inToken = false;
    auto endLine = [&] {
        if (line > 1 && tokens < 2) {
            if (shortLines++ == 0) {
                first.Line = line;
                first.Text = tokens == 0 ? "the line holds no number, yet counts as a study"
                                         : "the line holds only one number";
            }
        }
        ++line;
        tokens = 0;
        inToken = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\n' && i > 0 && text[i - 1] == '\r') continue;
            endLine();
        } else if (IsBlank(c)) {
            inToken = false;
        } else if (!inToken) {
            inToken = true;
            ++tokens;
        }
    }
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') endLine();
    if (shortLines == 0) return;
    if (shortLines > 1) {
        first.Text += " (and " + std::to_string(shortLines - 1) + " more line" +
                      (shortLines > 2 ? "s" : "") + " with fewer than two numbers)";
    }
    warnings.push_back(std::move(first));
}

// Warnings on studies whose effect size and variance the reading took from two lines.
class SpanNotes {
public:
    void Study(int number, const LoadNote& effect, const LoadNote& variance) {
        if (effect.Line == variance.Line) return;
        if (count_++ == 0) {
            first_ = {effect.Line, 0,
                      "study " + std::to_string(number) + " takes its effect size here and " +
                          "its variance from line " + std::to_string(variance.Line)};
        }
    }
    void AddTo(std::vector<LoadNote>& warnings) const {
        if (count_ == 0) return;
        LoadNote note = first_;
        if (count_ > 1) {
            note.Text += " (and " + std::to_string(count_ - 1) + " more stud" +
                         (count_ > 2 ? "ies" : "y") + " across two lines)";
        }
        warnings.push_back(std::move(note));
    }

private:
    size_t count_ = 0;
    LoadNote first_;
};

LoadOutcome Failure(LoadStatus status, std::string message, LoadNote problem = {}) {
    LoadOutcome outcome;
    outcome.Status = status;
    outcome.Message = std::move(message);
    outcome.Problem = std::move(problem);
    return outcome;
}

// Where the study that ended the load went wrong. `read` is the number concerned; at the end
// of the text the note names the study's own line (its number plus one, after the header).
LoadNote StudyNote(LineCursor& cursor, int study, const ReadToken& read, const std::string& what) {
    if (!read.AtEnd()) return cursor.At(read.start, what);
    return {static_cast<size_t>(study) + 1, 0, what};
}

LoadOutcome ParseStudies(std::string_view text, const std::string& fullPath) {
    const size_t lines = CountLines(text);
    // An empty file has no header line: n would be -1.
    if (lines == 0) {
        return Failure(LoadStatus::ReadError, ReadErrorMessage(fullPath),
                       {0, 0, "the file is empty: it has no header line"});
    }
    if (lines - 1 > static_cast<size_t>(INT_MAX)) {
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

    std::vector<LoadNote> warnings;
    NoteShortLines(text, warnings);
    SpanNotes spans;
    LineCursor cursor(text);
    auto fail = [&](LoadStatus status, std::string message, LoadNote problem) {
        LoadOutcome failed = Failure(status, std::move(message), std::move(problem));
        spans.AddTo(warnings);
        failed.Warnings = std::move(warnings);
        return failed;
    };

    ExtendedMath::ExtendedPrecisionScope precision;
    StudyReader reader(text);
    reader.SkipLine();
    if (count > 0 && reader.AtEnd() && text.find('\n') == std::string_view::npos) {
        warnings.push_back({1, 0,
                            "the lines end in CR alone, and only LF ends the header line: "
                            "the header takes the whole file"});
    }
    for (int i = 0; i < count; ++i) {
        const int study = i + 1;
        ReadToken effect, variance;
        std::string problem;
        if (!reader.ReadNumber(effect, problem) || !reader.ReadNumber(variance, problem)) {
            const ReadToken& bad = variance.start != std::string_view::npos ? variance : effect;
            return fail(LoadStatus::ReadError, ReadErrorMessage(fullPath),
                        cursor.At(bad.start, problem));
        }
        reader.SkipLine();
        if (!effect.AtEnd() && !variance.AtEnd()) {
            const LoadNote effectPlace = cursor.At(effect.start, "");
            spans.Study(study, effectPlace, cursor.At(variance.start, ""));
        }
        const std::string quoted = variance.AtEnd() ? "" : Quoted(variance.token);
        if (variance.value == 0) {
            const std::string what =
                variance.AtEnd() ? "study " + std::to_string(study) +
                                       " reads past the end of the file, as 0.0" +
                                       (effect.AtEnd() ? " and 0.0" : " for its variance")
                                 : "study " + std::to_string(study) + " has the variance " + quoted;
            return fail(LoadStatus::ZeroVariance, kZeroVarianceMessage,
                        StudyNote(cursor, study, variance, what));
        }
        if (variance.value < 0) {
            return fail(LoadStatus::NegativeVariance, kNegativeVarianceMessage,
                        cursor.At(variance.start, "study " + std::to_string(study) +
                                                      " has the variance " + quoted));
        }
        const double weight = ExtendedMath::StoreDouble(1 / ExtendedMath::Ext(variance.value));
        if (std::isinf(weight)) {
            return fail(LoadStatus::TinyVariance, kTinyVarianceMessage,
                        cursor.At(variance.start, "study " + std::to_string(study) +
                                                      " has the variance " + quoted));
        }
        data.Effects.push_back(effect.value);
        data.Variances.push_back(variance.value);
        data.Weights.push_back(weight);
    }
    spans.AddTo(warnings);
    outcome.Warnings = std::move(warnings);
    return outcome;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens a UTF-8 path for reading. Windows takes 8-bit names in the ANSI code page, which
// cannot name every file: there the name goes to the wide function as UTF-16.
std::FILE* OpenForReading(const std::string& utf8Path) {
#ifdef _WIN32
    const std::u16string wide = qv::Utf8ToUtf16(utf8Path);
    return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"rb");
#else
    return std::fopen(utf8Path.c_str(), "rb");
#endif
}

bool IsFolder(const std::string& utf8Path) {
    std::error_code error;
    const std::u8string name(utf8Path.begin(), utf8Path.end());
    return std::filesystem::is_directory(std::filesystem::path(name), error);
}

} // namespace

LoadOutcome ParseStudyText(std::string_view text, const std::string& fullPath) {
    try {
        return ParseStudies(text, fullPath);
    } catch (const std::bad_alloc&) {
        return Failure(LoadStatus::ReadError, ReadErrorMessage(fullPath));
    }
}

LoadOutcome LoadStudyFile(const std::string& fullPath) {
    // A folder opens as a file on some systems and fails only at reading: refuse it alike.
    if (IsFolder(fullPath)) {
        return Failure(LoadStatus::OpenFailed, OpenFailedMessage(fullPath),
                       {0, 0, "it is a folder, not a file"});
    }
    std::unique_ptr<std::FILE, FileCloser> file(OpenForReading(fullPath));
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
