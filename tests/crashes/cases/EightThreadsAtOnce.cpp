// Eight workers fault at once (each at its own site, Fault<0> .. Fault<7>, released together by
// one event). Each is reported once by the thread wrapper and ends; main waits for all and
// returns 0. The file holds eight reports.
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Read of address 00000000.
// @routine  Fault<*>
// @chain    Fault<*> Racer<*>
// @thread   main thread
// @reports  8
// @exit     0
// @timeout  120
#include "tests/crashes/cases/CrashCase.h"

#include <utility>

int* volatile nowhere = nullptr;
HANDLE go = nullptr;

template <int N>
QV_CASE_ROUTINE int Fault() {
    return *nowhere + N; // @fault
}

template <int N>
DWORD WINAPI Racer(void*) {
    WaitForSingleObject(go, INFINITE);
    caseSink = Fault<N>();
    QV_CASE_KEEP_FRAME();
    return 0;
}

template <int... N>
void StartRacers(HANDLE* threads, std::integer_sequence<int, N...>) {
    ((threads[N] = CreateThread(nullptr, 0, &Racer<N>, nullptr, 0, nullptr)), ...);
}

int main() {
    StartCaseReporter();
    go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[8];
    StartRacers(threads, std::make_integer_sequence<int, 8>());
    Sleep(200);
    SetEvent(go);
    WaitForMultipleObjects(8, threads, TRUE, INFINITE);
    return 0;
}
