// Loading and analysing (random effects on) synthetic study files of 10^4, 10^5 and 10^6
// studies. The files are generated on first use next to this program (in the build tree):
// effects drawn from N(0.3, 0.2^2), variances from U(0.01, 0.1), each written with 15
// decimals, about 37 bytes a line (37 MB for 10^6 studies). Target: 10^6 studies loaded and
// analysed in under 0.5 s on one core, the cost growing linearly with n.
#include "analysis/MathErrors.h"
#include "analysis/MetaAnalysis.h"
#include "analysis/StudyData.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

// Writes the synthetic file for n studies unless it exists already; returns its path.
std::string StudyFile(int n) {
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "analysis-bench-data";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / ("studies-" + std::to_string(n) + ".txt");
    if (std::filesystem::exists(path)) return path.string();
    const std::string temporary = path.string() + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return path.string();
    std::mt19937_64 random(20240101u + static_cast<unsigned>(n));
    std::normal_distribution<double> effect(0.3, 0.2);
    std::uniform_real_distribution<double> variance(0.01, 0.1);
    std::fputs("Effect Variance\r\n", file);
    for (int i = 0; i < n; ++i) {
        std::fprintf(file, "%.15f %.15f\r\n", effect(random), variance(random));
    }
    std::fclose(file);
    std::filesystem::rename(temporary, path);
    return path.string();
}

const StudyData& Loaded(int n) {
    static std::map<int, StudyData> cache;
    auto found = cache.find(n);
    if (found == cache.end()) {
        const LoadOutcome outcome = LoadStudyFile(StudyFile(n));
        if (!outcome.Ok()) std::fprintf(stderr, "%s\n", outcome.Message.c_str());
        found = cache.emplace(n, outcome.Data).first;
    }
    return found->second;
}

// Shows the fail-safe lines of each size once, so the figures can be judged.
void ShowReportOnce(int n, const std::vector<std::string>& lines) {
    static std::map<int, bool> shown;
    if (shown[n]) return;
    shown[n] = true;
    for (const std::string& line : lines) {
        if (line.find("Dashwick") != std::string::npos ||
            line.find("s2pooled") != std::string::npos) {
            std::fprintf(stderr, "  n=%d:%s\n", n, line.c_str());
        }
    }
}

std::vector<std::string> Analyze(const StudyData& data) {
    std::vector<std::string> lines;
    try {
        AppendAnalysisReport(data, true, '.', lines);
    } catch (const EMathError& error) {
        lines.push_back(error.what());
    }
    return lines;
}

void BM_Load(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string path = StudyFile(n);
    for (auto _ : state) {
        LoadOutcome outcome = LoadStudyFile(path);
        benchmark::DoNotOptimize(outcome);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_Analyze(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const StudyData& data = Loaded(n);
    for (auto _ : state) {
        std::vector<std::string> lines = Analyze(data);
        benchmark::DoNotOptimize(lines);
        ShowReportOnce(n, lines);
    }
    state.SetComplexityN(n);
}

void BM_LoadAndAnalyze(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string path = StudyFile(n);
    for (auto _ : state) {
        const LoadOutcome outcome = LoadStudyFile(path);
        std::vector<std::string> lines = Analyze(outcome.Data);
        benchmark::DoNotOptimize(lines);
    }
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(BM_Load)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Analyze)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoadAndAnalyze)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
