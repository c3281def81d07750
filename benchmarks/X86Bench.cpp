// Speed of the x86 code analyser on real code: linear decoding of a whole .text section,
// and the full analysis (and disassembly text) of every function of the program.
// Inputs: build/win/Quorvane.exe (build the Windows flavour first) and, for a larger
// section, Wine's kernelbase.dll. Functions are the COFF function symbols of .text.
#include "crashreport/diagnostics/x86/CodeAnalyser.h"
#include "crashreport/diagnostics/x86/DisAsmText.h"
#include "tests/diagnostics/x86/X86PeFile.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Inputs of the benchmarks below; a file that cannot be loaded shows as a skipped benchmark with
// the loader's message.
const std::string Program = std::string(QV_SOURCE_DIR) + "/build/win/Quorvane.exe";
const std::string SystemDll = "/usr/lib/i386-linux-gnu/wine/i386-windows/kernelbase.dll";

// One loaded PE image; memory stays null whenever loading failed or .text is absent, and error
// then holds the reason.
struct TImage {
    X86Test::TPeFile file;
    std::unique_ptr<X86Test::TPeImageReader> memory;
    uint32_t textStart = 0, textSize = 0;
    std::vector<uint32_t> functions;
    std::string error;
};

TImage& Image(const std::string& path) {
    // Images are cached by path, failures included, so each file is read and parsed at most once
    // per run.
    static std::map<std::string, std::unique_ptr<TImage>> cache;
    auto& slot = cache[path];
    if (slot) return *slot;
    slot = std::make_unique<TImage>();
    TImage& image = *slot;
    if (!image.file.Load(path, image.error)) return image;
    const X86Test::TPeSection* text = image.file.Find(".text");
    if (!text) {
        image.error = path + ": no .text";
        return image;
    }
    image.memory = std::make_unique<X86Test::TPeImageReader>(image.file);
    // Virtual address of .text: image base plus the section's relative address.
    image.textStart = image.file.ImageBase() + text->virtualAddress;
    image.textSize = text->virtualSize;
    image.functions = image.file.FunctionSymbols(".text");
    return image;
}

// The image's own range as the module of every address in it.
class TImageHooks : public X86::ICodeAnalyserHooks {
public:
    explicit TImageHooks(const X86Test::TPeFile& file) : file_(file) {}
    // Reports the whole image as one committed region whose allocation base is the image base.
    bool QueryRegion(uint32_t address, X86::TMemoryRegion& region) override {
        // The subtraction runs only after the lower test, so it cannot wrap; the first address
        // past the image is outside.
        if (address < file_.ImageBase() || address - file_.ImageBase() >= file_.ImageSize())
            return false;
        region.committed = true;
        region.start = file_.ImageBase();
        region.size = file_.ImageSize();
        region.allocationBase = file_.ImageBase();
        return true;
    }

private:
    const X86Test::TPeFile& file_;
};

void DecodeText(benchmark::State& state, const std::string& path) {
    TImage& image = Image(path);
    if (!image.memory) return state.SkipWithError(image.error.c_str());
    int64_t instructions = 0;
    for (auto _ : state) {
        // Linear sweep: an undecodable byte advances by one, so the scan always makes progress and
        // resynchronises.
        for (uint32_t at = image.textStart; at < image.textStart + image.textSize;) {
            const X86::TCodeInfo info = X86::DecodeInstruction(*image.memory, at, nullptr, false);
            at = info.valid ? info.end : at + 1;
            ++instructions;
        }
    }
    // Each iteration covers the whole section, so bytes processed grow by textSize per pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * image.textSize);
    // kIsRate divides the instruction total by the elapsed time.
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void AnalyseFunctions(benchmark::State& state, const std::string& path, bool render) {
    TImage& image = Image(path);
    if (!image.memory) return state.SkipWithError(image.error.c_str());
    if (image.functions.empty()) return state.SkipWithError("no function symbols");
    TImageHooks hooks(image.file);
    // Counts accumulate over every iteration, so the ratio and rate below cover the whole run.
    int64_t analysed = 0, valid = 0;
    for (auto _ : state) {
        for (uint32_t entry : image.functions) {
            X86::TFunctionInfo info;
            // The render path disassembles to text, which also fills info; the other path analyses
            // only.
            if (render) {
                benchmark::DoNotOptimize(
                    X86::DisassembleFunction({*image.memory, hooks}, entry, 0, 0, info));
            } else {
                info = X86::AnalyseFunction({*image.memory, hooks}, entry, true, {});
            }
            valid += info.valid;
            ++analysed;
        }
    }
    state.counters["functions"] = static_cast<double>(image.functions.size());
    // Share of analyses that came out valid over all iterations: 950 of 1000 gives 95.
    state.counters["valid%"] = 100.0 * static_cast<double>(valid) / static_cast<double>(analysed);
    state.counters["functions/s"] =
        benchmark::Counter(static_cast<double>(analysed), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(DecodeText, Quorvane, Program)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeText, kernelbase, SystemDll)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AnalyseFunctions, Quorvane, Program, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AnalyseFunctions, kernelbase, SystemDll, false)->Unit(benchmark::kMillisecond);
// Only the program is timed with disassembly text.
BENCHMARK_CAPTURE(AnalyseFunctions, QuorvaneText, Program, true)->Unit(benchmark::kMillisecond);

} // namespace
