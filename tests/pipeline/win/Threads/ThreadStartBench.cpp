// The cost of starting and joining a thread with the creation hooks installed and without them,
// the list's share of it, and the system calls that share is made of: medians of many runs. Not
// a test (speeds vary with the machine and its load); run it under Wine:
//     scripts/wine-run build/win/tests/thread_start_bench.exe [STARTS]
// Under Wine every call on a kernel object (wait, release, duplicate, close, open) is a round
// trip to the wineserver process, so those calls set the floor of the list's cost.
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

// A thread that ends only after its creator has returned from CreateThread (as nearly every real
// thread does): the creator's record and the thread's clear never meet at the list mutex.
HANDLE goOn = CreateEventA(nullptr, FALSE, FALSE, nullptr);

DWORD WINAPI WaitsForItsCreator(void*) {
    WaitForSingleObject(goOn, INFINITE);
    return 0;
}

void CreateReleaseAndJoin() {
    HANDLE thread = CreateThread(nullptr, 0, &WaitsForItsCreator, nullptr, 0, nullptr);
    SetEvent(goOn);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void StdThreadAndJoin() {
    std::thread([] {}).join();
}

// Per way of starting: the times without hooks, with the hooks but the list closed (the creator
// search, the wrapper and its heap block alone) and with both.
struct TTimes {
    std::vector<double> plain, hooksOnly, hooked;
    std::vector<double> hooksOnlyExtra, hookedExtra; // per round: its median minus plain's
    void AddRoundDifferences(size_t from) {
        auto median = [from](const std::vector<double>& all) {
            return Median(std::vector<double>(all.begin() + from, all.end()));
        };
        hooksOnlyExtra.push_back(median(hooksOnly) - median(plain));
        hookedExtra.push_back(median(hooked) - median(plain));
    }
    void Print(const char* way) const {
        std::printf("  %-18s %7.1f us without, %7.1f hooks without list (%+6.1f), %7.1f hooks "
                    "and list (%+6.1f)\n",
                    way, Median(plain), Median(hooksOnly), Median(hooksOnlyExtra), Median(hooked),
                    Median(hookedExtra));
    }
};

// Short rounds alternate between the three states, so that a busy machine's drift falls on all
// of them; the extra costs are the medians of the rounds' differences.
void Compare(const char* label, const qv::TThreadHookOptions& options, int starts) {
    constexpr int kPerRound = 5;
    TTimes create, released, standard;
    for (int round = 0; round < starts / kPerRound; ++round) {
        const size_t from = create.plain.size();
        Time(kPerRound, CreateAndJoin, create.plain);
        Time(kPerRound, CreateReleaseAndJoin, released.plain);
        Time(kPerRound, StdThreadAndJoin, standard.plain);
        qv::InstallThreadHooks(options);
        Time(kPerRound, CreateAndJoin, create.hooked);
        Time(kPerRound, CreateReleaseAndJoin, released.hooked);
        Time(kPerRound, StdThreadAndJoin, standard.hooked);
        qv::CloseThreadInfoBuffer(); // the hooks stay; recording and clearing find no list
        Time(kPerRound, CreateAndJoin, create.hooksOnly);
        Time(kPerRound, CreateReleaseAndJoin, released.hooksOnly);
        Time(kPerRound, StdThreadAndJoin, standard.hooksOnly);
        qv::RemoveThreadHooks();
        qv::OpenThreadInfoBuffer();
        create.AddRoundDifferences(from);
        released.AddRoundDifferences(from);
        standard.AddRoundDifferences(from);
    }
    std::printf("%s (medians; extra cost: median of the rounds' differences)\n", label);
    create.Print("CreateThread+join:");
    released.Print("... ends after:");
    standard.Print("std::thread+join:");
}

// Threads that stay alive, listed, while the list's cost is measured: a program with a few
// workers running, not an empty list.
class TParkedThreads {
public:
    explicit TParkedThreads(int count) : release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        for (int i = 0; i < count; ++i) {
            DWORD id = 0;
            HANDLE thread = CreateThread(nullptr, 0, &Park, release_, 0, &id);
            if (!thread) continue;
            qv::RecordThreadInfo(id, thread, "parked", GetCurrentThreadId(),
                                 reinterpret_cast<void*>(&Park), nullptr);
            threads_.push_back(thread);
        }
    }
    ~TParkedThreads() {
        SetEvent(release_);
        for (HANDLE thread : threads_) {
            WaitForSingleObject(thread, INFINITE);
            qv::ClearThreadInfo(GetThreadId(thread));
            CloseHandle(thread);
        }
        CloseHandle(release_);
    }
    TParkedThreads(const TParkedThreads&) = delete;
    TParkedThreads& operator=(const TParkedThreads&) = delete;

private:
    static DWORD WINAPI Park(void* release) {
        WaitForSingleObject(release, INFINITE);
        return 0;
    }
    HANDLE release_;
    std::vector<HANDLE> threads_;
};

// The list's share of a hooked start: recording the new thread (by its creator) and clearing it
// at its end (by the thread).
void ListCost(int starts, int parked) {
    TParkedThreads others(parked);
    std::vector<double> both, record, clear;
    HANDLE self = GetCurrentThread();
    const DWORD id = GetCurrentThreadId();
    for (int i = 0; i < starts; ++i) {
        LARGE_INTEGER before, recorded, cleared;
        QueryPerformanceCounter(&before);
        qv::RecordThreadInfo(id, self, nullptr, id, reinterpret_cast<void*>(&Empty), nullptr);
        QueryPerformanceCounter(&recorded);
        qv::ClearThreadInfo(id);
        QueryPerformanceCounter(&cleared);
        both.push_back(Microseconds(before, cleared));
        record.push_back(Microseconds(before, recorded));
        clear.push_back(Microseconds(recorded, cleared));
    }
    std::printf("record + clear one entry, %2d other threads listed: %7.1f us (record %5.1f, "
                "clear %5.1f)\n",
                parked, Median(both), Median(record), Median(clear));
}

// The system calls a record and a clear are made of, one pair each.
void CallCosts(int starts) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE self = GetCurrentThread();
    std::vector<double> lock, duplicate, poll, open;
    Time(
        starts,
        [&] {
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
        },
        lock);
    HANDLE handle = nullptr;
    Time(
        starts,
        [&] {
            DuplicateHandle(GetCurrentProcess(), self, GetCurrentProcess(), &handle,
                            SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0);
            CloseHandle(handle);
        },
        duplicate);
    DuplicateHandle(GetCurrentProcess(), self, GetCurrentProcess(), &handle, SYNCHRONIZE, FALSE, 0);
    Time(starts, [&] { WaitForSingleObject(handle, 0); }, poll);
    CloseHandle(handle);
    Time(
        starts,
        [&] {
            CloseHandle(OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE,
                                   GetCurrentThreadId()));
        },
        open);
    CloseHandle(mutex);
    std::printf("system calls (one pair each):\n"
                "  mutex wait + release:          %8.1f us\n"
                "  DuplicateHandle + CloseHandle: %8.1f us\n"
                "  WaitForSingleObject(thread,0): %8.1f us\n"
                "  OpenThread + CloseHandle:      %8.1f us\n",
                Median(lock), Median(duplicate), Median(poll), Median(open));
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
    ListCost(starts, 0);
    ListCost(starts, 20);
    CallCosts(starts);
    qv::SetThreadName(0, qv::kMainThreadName);
    qv::CloseThreadInfoBuffer();
    return 0;
}
