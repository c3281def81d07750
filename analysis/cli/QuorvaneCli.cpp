// quorvane-cli: the analysis of a study file without windows, for scripts and tests.
//
//   quorvane-cli analyze FILE [--random-effects] [--decimal-separator C]
//
// Prints the report lines exactly as the main window appends them (the first line is the full
// path of FILE). Exit codes: 0 report printed; 1 the data could not be loaded or analysed (the
// message goes to standard error; after an arithmetic trap the lines produced before it are
// printed first); 2 bad usage. Diagnostics of the probability functions go to standard error.
#include "analysis/MathErrors.h"
#include "analysis/MetaAnalysis.h"
#include "analysis/Probability.h"
#include "analysis/StudyData.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <filesystem>
#endif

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
    "  --decimal-separator C    print numbers with the character C as decimal point (default .)\n"
    "\n"
    "Exit codes: 0 report printed, 1 data error (message on standard error), 2 bad usage.\n";

enum ExitCode { kOk = 0, kDataError = 1, kUsageError = 2 };

struct Options {
    std::string file;
    bool randomEffects = false;
    char separator = '.';
};

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "quorvane-cli: %s\n", problem.c_str());
    std::fprintf(stderr, "Try 'quorvane-cli --help'.\n");
    return kUsageError;
}

// A separator must be one printable character that cannot be mistaken for part of a number.
bool ValidSeparator(std::string_view text) {
    if (text.size() != 1) return false;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    return c > 32 && c != 127 && !(c >= '0' && c <= '9') && c != '-' && c != '+';
}

// Parses the arguments after "analyze". Returns an empty string or the problem.
std::string ParseAnalyze(int argc, char** argv, Options& options) {
    bool haveFile = false;
    for (int i = 2; i < argc; ++i) {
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
                return "the decimal separator must be one character other than a digit or sign";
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

// The full path, as the open-file dialog of the windowed program would give it.
std::string FullPath(const std::string& path) {
#ifdef _WIN32
    char buffer[4096];
    if (_fullpath(buffer, path.c_str(), sizeof buffer)) return buffer;
    return path;
#else
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
#endif
}

void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

int Analyze(const Options& options) {
    SetProbabilityDiagnostics(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    const LoadOutcome loaded = LoadStudyFile(FullPath(options.file));
    if (!loaded.Ok()) {
        std::fprintf(stderr, "%s\n", loaded.Message.c_str());
        return kDataError;
    }
    const std::string refusal = AnalysisRefusal(loaded.Data);
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return kDataError;
    }
    std::vector<std::string> lines;
    try {
        AppendAnalysisReport(loaded.Data, options.randomEffects, options.separator, lines);
    } catch (const EMathError& error) {
        PrintLines(lines);
        std::fprintf(stderr, "%s\n", error.what());
        return kDataError;
    }
    PrintLines(lines);
    return kOk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        if (argc != 2) return UsageError("--help takes no arguments");
        std::fputs(kUsage, stdout);
        return kOk;
    }
    if (command == "--version") {
        if (argc != 2) return UsageError("--version takes no arguments");
        std::printf("quorvane-cli %s\n", kVersion);
        return kOk;
    }
    if (command != "analyze") return UsageError("unknown command '" + std::string(command) + "'");
    Options options;
    const std::string problem = ParseAnalyze(argc, argv, options);
    if (!problem.empty()) return UsageError(problem);
    return Analyze(options);
}
