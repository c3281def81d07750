// quorvane-cli: the analysis of a study file without windows, for scripts and tests.
//
//   quorvane-cli analyze FILE [--random-effects] [--decimal-separator C]
//
// Prints the report lines exactly as the main window appends them (the first line is the full
// path of FILE, in UTF-8). Exit codes: 0 report printed; 1 the data could not be loaded or
// analysed (the message goes to standard error, followed by where in the file the problem
// is; after an arithmetic trap the lines produced before it are printed first); 2 bad usage.
// Warnings on lines the stream reading may misread, and each distinct diagnostic of the
// probability functions (once, with its count), go to standard error; they do not change
// the exit code.
#include "analysis/MathErrors.h"
#include "analysis/MetaAnalysis.h"
#include "analysis/Probability.h"
#include "analysis/StudyData.h"
#include "analysis/cli/CliPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char* kVersion = "1.0.2.11";

constexpr const char* kUsage =
    "Usage: quorvane-cli analyze FILE [--random-effects] [--decimal-separator C]\n"
    "       quorvane-cli --help | --version\n"
    "\n"
    "Analyses the study table FILE (a header line, then one study per line: effect size and\n"
    "variance, separated by white space, \".\" as decimal point) and prints the fixed-effects\n"
    "report with its fail-safe numbers.\n"
    "\n"
    "  --random-effects         add the random-effects block\n"
    "  --decimal-separator C    print numbers with the character C as decimal point (default .;\n"
    "                           one ASCII character, not a digit, a sign, e or E)\n"
    "\n"
    "Exit codes: 0 report printed, 1 data error (message on standard error, then the line and\n"
    "column of the problem), 2 bad usage. Warnings on lines with fewer than two numbers go to\n"
    "standard error and leave the exit code alone.\n";

enum ExitCode { kOk = 0, kDataError = 1, kUsageError = 2 };

struct Options {
    std::string file;
    bool randomEffects = false;
    char separator = '.';
};

void Print(std::FILE* stream, const std::string& text) {
    cli::WriteText(stream, text + "\n");
}

int UsageError(const std::string& problem) {
    Print(stderr, "quorvane-cli: " + problem);
    Print(stderr, "Try 'quorvane-cli --help'.");
    return kUsageError;
}

// A separator is one printable ASCII character that cannot be read as part of a number: not
// a digit, a sign or an exponent letter ("0e5" would read back as 0 times ten to the 5th).
// A non-ASCII character is refused too: it would be more than one byte in the report.
bool ValidSeparator(std::string_view text) {
    if (text.size() != 1) return false;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    return c > 32 && c < 127 && !(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' &&
           c != 'E';
}

// Parses the arguments after "analyze". Returns an empty string or the problem.
std::string ParseAnalyze(const std::vector<std::string>& argv, Options& options) {
    const size_t argc = argv.size();
    bool haveFile = false;
    for (size_t i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--random-effects") {
            options.randomEffects = true;
        } else if (arg == "--decimal-separator" || arg.starts_with("--decimal-separator=")) {
            std::string_view value;
            if (arg == "--decimal-separator") {
                if (++i == argc) return "--decimal-separator needs a character";
                value = argv[i];
            } else {
                value = arg.substr(std::string_view("--decimal-separator=").size());
            }
            if (!ValidSeparator(value)) {
                return "the decimal separator must be one ASCII character other than a digit, "
                       "a sign, e or E";
            }
            options.separator = value[0];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + std::string(arg) + "'";
        } else if (haveFile) {
            return "more than one FILE given";
        } else {
            options.file = arg;
            haveFile = true;
        }
    }
    return haveFile ? "" : "analyze needs a FILE";
}

void PrintLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    cli::WriteText(stdout, text);
    std::fflush(stdout);
}

// The diagnostics of the probability functions can repeat hundreds of times in one report:
// each distinct line is kept once, in order of first appearance, with its count.
class DiagnosticCounts {
public:
    void Add(const std::string& line) {
        for (auto& [text, count] : lines_) {
            if (text == line) {
                ++count;
                return;
            }
        }
        lines_.emplace_back(line, 1);
    }
    void Print() const {
        for (const auto& [text, count] : lines_)
            ::Print(stderr, count == 1 ? text : text + " (" + std::to_string(count) + " times)");
    }

private:
    std::vector<std::pair<std::string, size_t>> lines_;
};

// After a load message: where the problem is, then the warnings on misread lines.
void PrintNotes(const LoadOutcome& loaded) {
    if (!loaded.Problem.Empty()) Print(stderr, "  " + NoteText(loaded.Problem));
    for (const LoadNote& warning : loaded.Warnings)
        Print(stderr, "warning: " + NoteText(warning));
    if (!loaded.Warnings.empty()) {
        Print(stderr, "warning: every line after the header is one study, and numbers are read "
                      "across line ends, so the numbers of different studies may be paired");
    }
}

int Analyze(const Options& options) {
    static DiagnosticCounts diagnostics;
    SetProbabilityDiagnostics([](const std::string& line) { diagnostics.Add(line); });
    const LoadOutcome loaded = LoadStudyFile(cli::FullPath(options.file));
    if (!loaded.Ok()) {
        Print(stderr, loaded.Message);
        PrintNotes(loaded);
        return kDataError;
    }
    PrintNotes(loaded);
    const std::string refusal = AnalysisRefusal(loaded.Data);
    if (!refusal.empty()) {
        Print(stderr, refusal);
        return kDataError;
    }
    std::vector<std::string> lines;
    try {
        AppendAnalysisReport(loaded.Data, options.randomEffects, options.separator, lines);
    } catch (const EMathError& error) {
        PrintLines(lines);
        diagnostics.Print();
        Print(stderr, error.what());
        return kDataError;
    }
    PrintLines(lines);
    diagnostics.Print();
    return kOk;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = cli::Utf8Arguments(argc, argv);
    if (arguments.size() < 2) return UsageError("no command given");
    const std::string_view command = arguments[1];
    if (command == "--help" || command == "-h") {
        if (arguments.size() != 2) return UsageError("--help takes no arguments");
        cli::WriteText(stdout, kUsage);
        return kOk;
    }
    if (command == "--version") {
        if (arguments.size() != 2) return UsageError("--version takes no arguments");
        Print(stdout, std::string("quorvane-cli ") + kVersion);
        return kOk;
    }
    if (command != "analyze") return UsageError("unknown command '" + std::string(command) + "'");
    Options options;
    const std::string problem = ParseAnalyze(arguments, options);
    if (!problem.empty()) return UsageError(problem);
    return Analyze(options);
}
