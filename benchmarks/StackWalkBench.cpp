// Speed of the stack walker on the fake program of its tests: a 20-deep call chain, a 1 MB
// stack of data with a short chain at its newest end (stale values and plain data above it),
// and a 1 MB stack full of recursion (131071 frames, the shape of a stack overflow). The
// routine tables are warm after the first walk, as they are for the second thread of a report.
#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"
#include "tests/diagnostics/stackwalk/StackWalkFakeProgram.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace StackWalkTest;

struct TBenchStack {
    TFakeProcess process;
    TFakeProgram program;
    TStopPoint stop;
};

void Walk(benchmark::State& state, TBenchStack& bench) {
    qv::diag::TStackWalkTables tables;
    qv::diag::TStackWalkInput input;
    input.isException = true;
    input.faultAddress = bench.stop.eip;
    input.stackBottom = bench.stop.esp;
    input.stackTop = StackHigh;
    input.framePointer = bench.stop.ebp;
    size_t frames = 0;
    for (auto _ : state) {
        const qv::diag::TStackWalkResult result =
            qv::diag::WalkThreadStack(bench.process, tables, input, {});
        frames = result.trace.size();
        benchmark::DoNotOptimize(result.hash2);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["stack_kb"] = (StackHigh - bench.stop.esp) / 1024.0;
}

void BM_Walk20Deep(benchmark::State& state) {
    static TBenchStack bench;
    bench.program.Install(bench.process);
    bench.stop = bench.program.Recursion(bench.process, 20);
    Walk(state, bench);
}

// 1 MB: random data with now and then a stale return address, then Main -> A -> B -> C -> D.
void BM_WalkMegabyteOfData(benchmark::State& state) {
    static TBenchStack bench;
    bench.program.Install(bench.process);
    bench.process.memory.Remove(StackLow);
    std::mt19937 random(18);
    TStackBuilder s(StackHigh);
    const uint32_t stale[] = {bench.program.At("m5L"), bench.program.At("rR"), bench.program.At("lD")};
    while (StackHigh - s.Esp() < (1u << 20) - 64)
        s.Push(random() % 64 == 0 ? stale[random() % 3] : static_cast<uint32_t>(random()));
    s.SetEbp(0);
    s.Push(0).Frame().Push(bench.program.At("mA")).Frame().Push(bench.program.At("aB"));
    s.Push(0).Push(0).Push(bench.program.At("bC")).Push(0).Push(bench.program.At("cD"));
    s.WriteTo(bench.process.memory);
    bench.stop = {s.Esp(), s.Ebp(), bench.program.At("fault")};
    Walk(state, bench);
}

// 1 MB of recursion: R calls itself until the stack is full.
void BM_WalkMegabyteOfRecursion(benchmark::State& state) {
    static TBenchStack bench;
    bench.program.Install(bench.process);
    bench.process.memory.Remove(StackLow);
    TStackBuilder s(StackHigh);
    s.Push(0).Frame().Push(bench.program.At("m2R"));
    while (StackHigh - s.Esp() < (1u << 20) - 16)
        s.Frame().Push(bench.program.At("rR"));
    s.Frame().Push(bench.program.At("rD"));
    s.WriteTo(bench.process.memory);
    bench.stop = {s.Esp(), s.Ebp(), bench.program.At("fault")};
    Walk(state, bench);
}

} // namespace

BENCHMARK(BM_Walk20Deep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkMegabyteOfData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkMegabyteOfRecursion)->Unit(benchmark::kMicrosecond);
