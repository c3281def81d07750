// The cost of starting and joining a thread with the creation hooks installed and without them:
// the median of many starts, per way of starting. Not a test (speeds vary with the machine);
// run it under Wine:
//     scripts/wine-run build/win/tests/thread_start_bench.exe [STARTS]
#include "crashreport/pipeline/win/ThreadHooks.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

DWORD WINAPI Empty(void*) {
    return 0;
}

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) * 1e6 / double(frequency.QuadPart);
}

template <class Start> void Time(int starts, Start start, std::vector<double>& times) {
    for (int i = 0; i < starts; ++i) {
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        start();
        QueryPerformanceCounter(&after);
        times.push_back(Microseconds(before, after));
    }
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

void CreateAndJoin() {
    HANDLE thread = CreateThread(nullptr, 0, &Empty, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void StdThreadAndJoin() {
    std::thread([] {}).join();
}

// Rounds alternate between no hooks and hooks, so that a busy machine's drift falls on both.
void Compare(const char* label, const qv::TThreadHookOptions& options, int starts) {
    constexpr int kRounds = 20;
    std::vector<double> plain, hooked, plainStd, hookedStd;
    for (int round = 0; round < kRounds; ++round) {
        Time(starts / kRounds, CreateAndJoin, plain);
        Time(starts / kRounds, StdThreadAndJoin, plainStd);
        qv::InstallThreadHooks(options);
        Time(starts / kRounds, CreateAndJoin, hooked);
        Time(starts / kRounds, StdThreadAndJoin, hookedStd);
        qv::RemoveThreadHooks();
    }
    std::printf("%s\n  CreateThread+join: %8.1f us without, %8.1f us with hooks (%+.1f)\n"
                "  std::thread+join:  %8.1f us without, %8.1f us with hooks (%+.1f)\n",
                label, Median(plain), Median(hooked), Median(hooked) - Median(plain),
                Median(plainStd), Median(hookedStd), Median(hookedStd) - Median(plainStd));
}

// The list's share of a hooked start: recording the new thread and clearing it at its end.
void ListCost(int starts) {
    std::vector<double> times;
    HANDLE self = GetCurrentThread();
    const DWORD id = GetCurrentThreadId();
    Time(
        starts,
        [&] {
            qv::RecordThreadInfo(id, self, nullptr, id, reinterpret_cast<void*>(&Empty), nullptr);
            qv::ClearThreadInfo(id);
        },
        times);
    std::printf("record + clear one entry: %8.1f us\n", Median(times));
}

} // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(40, std::atoi(argv[1])) : 1000;
    if (!qv::OpenThreadInfoBuffer()) return 1;
    std::printf("medians of %d starts each\n", starts);
    std::vector<double> warmUp;
    Time(50, CreateAndJoin, warmUp);
    Compare("call in CreateThread", {}, starts);
    qv::TThreadHookOptions imports;
    imports.importsOnly = true;
    Compare("import slots", imports, starts);
    ListCost(starts);
    qv::SetThreadName(0, qv::kMainThreadName);
    qv::CloseThreadInfoBuffer();
    return 0;
}
