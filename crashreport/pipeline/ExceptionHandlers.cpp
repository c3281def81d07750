// The six handler lists and their firing. Lists are copied under the handler-list lock and
// walked without it, so handlers may add and remove entries while they run.
#include "crashreport/pipeline/ExceptionHandlers.h"

#include "crashreport/pipeline/ExceptionPlatform.h"

#include <algorithm>
#include <atomic>

namespace qv {

namespace {

// One registered handler. object stays null for procedure entries, and phase is 0 for action and
// hidden entries.
template <class TCode> struct TEntry {
    TCallMode mode = kCallOnHandlingThread;
    uint8_t phase = 0; // exception handlers only
    TCode code = nullptr;
    void* object = nullptr;
};

// Each event has a list of methods and a list of procedures. Methods are always walked first.
struct THandlerLists {
    std::vector<TEntry<TExceptionHandlerProc>> exceptionProcs;
    std::vector<TEntry<TExceptionHandlerMethod>> exceptionMethods;
    std::vector<TEntry<TActionHandlerProc>> actionProcs;
    std::vector<TEntry<TActionHandlerMethod>> actionMethods;
    std::vector<TEntry<THiddenHandlerProc>> hiddenProcs;
    std::vector<TEntry<THiddenHandlerMethod>> hiddenMethods;
};

// The function-local static is built on first use. Every change to it happens under
// HandlerListLock.
THandlerLists& Lists() {
    static THandlerLists lists;
    return lists;
}

// Set only for the length of a synchronous pass; HandlersRunningOnMainThread reports it.
std::atomic<bool> runningOnMainThread{false};
// Null means no assistant is set, and the send, save and print assistant step is skipped.
std::atomic<TActionAssistantStep> assistantStep{nullptr};

template <class TCode>
void AddEntry(std::vector<TEntry<TCode>>& list, TCode code, void* object, TCallMode mode,
              uint8_t phase) {
    // A null handler is ignored.
    if (!code) return;
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    // Code, object and phase form the key. Adding the same key again only changes the mode, so the
    // entry keeps its place and is called once per pass.
    for (TEntry<TCode>& entry : list)
        if (entry.code == code && entry.object == object && entry.phase == phase) {
            entry.mode = mode;
            return;
        }
    list.push_back({mode, phase, code, object});
}

template <class TCode>
void RemoveEntry(std::vector<TEntry<TCode>>& list, TCode code, void* object, uint8_t phase) {
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    // The mode is not part of the key. Removing an entry that is not in the list does nothing.
    auto found = std::find_if(list.begin(), list.end(), [&](const TEntry<TCode>& entry) {
        return entry.code == code && entry.object == object && entry.phase == phase;
    });
    if (found != list.end()) list.erase(found);
}

// One call of an entry; the overload picks the handler's signature.
void Invoke(const TEntry<TExceptionHandlerProc>& entry, TFireHandlersParams& params) {
    entry.code(params.exception, params.handled);
}
void Invoke(const TEntry<TExceptionHandlerMethod>& entry, TFireHandlersParams& params) {
    entry.code(entry.object, params.exception, params.handled);
}
void Invoke(const TEntry<TActionHandlerProc>& entry, TFireHandlersParams& params) {
    entry.code(params.action, params.exception, params.handled);
}
void Invoke(const TEntry<TActionHandlerMethod>& entry, TFireHandlersParams& params) {
    entry.code(entry.object, params.action, params.exception, params.handled);
}

// Which entries a pass calls.
struct TPassFilter {
    // When usePhase is set, only entries of that phase are called.
    bool usePhase = false;
    uint8_t phase = 0;
    bool callAll = false; // late phases: handled does not stop the walk
    bool callSynchronous = false;
    bool synchronousCallFailed = false;

    // A normal pass calls only kCallOnHandlingThread entries. A synchronous pass calls the two
    // main-thread modes. After a failed synchronous call, only kCallOnMainThreadOrHere entries run
    // here, and kCallOnMainThread entries are skipped.
    bool Takes(TCallMode mode, uint8_t entryPhase) const {
        if (usePhase && entryPhase != phase) return false;
        if (synchronousCallFailed) return mode == kCallOnMainThreadOrHere;
        if (callSynchronous)
            return mode == kCallOnMainThread || mode == kCallOnMainThreadOrHere;
        return mode == kCallOnHandlingThread;
    }
    // Entries a synchronous pass would call.
    bool TakesSynchronously(TCallMode mode, uint8_t entryPhase) const {
        // This ignores synchronousCallFailed: it asks whether any entry would need the main thread
        // at all.
        return (!usePhase || entryPhase == phase) && mode != kCallOnHandlingThread;
    }
};

template <class TCode>
void Walk(const std::vector<TEntry<TCode>>& list, const TPassFilter& filter,
          TFireHandlersParams& params, bool& called) {
    for (const TEntry<TCode>& entry : list) {
        // called is set even when the handler threw. Unless callAll is set, the first handler that
        // leaves handled true ends the walk.
        if (!filter.Takes(entry.mode, entry.phase)) continue;
        try {
            Invoke(entry, params);
        } catch (...) {
            // A failing handler does not stop the others.
        }
        called = true;
        if (!filter.callAll && params.handled) return;
    }
}

template <class TProc, class TMethod>
bool FirePair(const std::vector<TEntry<TMethod>>& methods, const std::vector<TEntry<TProc>>& procs,
              const TPassFilter& filter, TFireHandlersParams& params, bool hidden) {
    bool called = false;
    Walk(methods, filter, params, called);
    // For hidden events with no method entries, the procedures run even when handled was already
    // true on entry.
    if (filter.callAll || !params.handled || (hidden && methods.empty()))
        Walk(procs, filter, params, called);
    // Late phases cannot suppress the report.
    if (filter.callAll) params.handled = false;
    return called;
}

// Copies of the lists, so that handlers may change the lists while they run.
THandlerLists Snapshot() {
    // The copy is made while the lock is held, and the walk afterwards runs without it.
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    return Lists();
}

TPassFilter FilterFor(const TFireHandlersParams& params) {
    TPassFilter filter;
    filter.callSynchronous = params.callSynchronous;
    filter.synchronousCallFailed = params.synchronousCallFailed;
    // Action events have no phase. Hidden events use the phase only for callAll, not to filter
    // entries. Phases 3 and 4 call every entry.
    if (params.eventType != kEventAction && params.exception) {
        const uint8_t phase = params.exception->Phase();
        filter.usePhase = params.eventType == kEventException;
        filter.phase = phase;
        filter.callAll = phase == 3 || phase == 4;
    }
    return filter;
}

// One pass over the pair of the event; true when a handler was called.
bool FirePass(const THandlerLists& lists, TFireHandlersParams& params) {
    const TPassFilter filter = FilterFor(params);
    switch (params.eventType) {
    case kEventException:
        return FirePair(lists.exceptionMethods, lists.exceptionProcs, filter, params, false);
    case kEventAction:
        return FirePair(lists.actionMethods, lists.actionProcs, filter, params, false);
    case kEventHidden:
        return FirePair(lists.hiddenMethods, lists.hiddenProcs, filter, params, true);
    default:
        return false;
    }
}

template <class TCode>
bool AnySynchronous(const std::vector<TEntry<TCode>>& list, const TPassFilter& filter) {
    return std::any_of(list.begin(), list.end(), [&](const TEntry<TCode>& entry) {
        return filter.TakesSynchronously(entry.mode, entry.phase);
    });
}

// Used by RaiseHandlerEvent to decide whether a main-thread pass is needed after the first pass.
bool PairHasSynchronous(const THandlerLists& lists, const TFireHandlersParams& params) {
    const TPassFilter filter = FilterFor(params);
    switch (params.eventType) {
    case kEventException:
        return AnySynchronous(lists.exceptionMethods, filter) ||
               AnySynchronous(lists.exceptionProcs, filter);
    case kEventAction:
        return AnySynchronous(lists.actionMethods, filter) ||
               AnySynchronous(lists.actionProcs, filter);
    case kEventHidden:
        return AnySynchronous(lists.hiddenMethods, filter) ||
               AnySynchronous(lists.hiddenProcs, filter);
    default:
        return false;
    }
}

// Lets RaiseHandlerEvent skip firing entirely when neither list of the event has entries.
bool PairEmpty(const THandlerLists& lists, THandlerEvent eventType) {
    switch (eventType) {
    case kEventException: return lists.exceptionMethods.empty() && lists.exceptionProcs.empty();
    case kEventAction: return lists.actionMethods.empty() && lists.actionProcs.empty();
    case kEventHidden: return lists.hiddenMethods.empty() && lists.hiddenProcs.empty();
    default: return true;
    }
}

// Adopt takes over the reference QueryInterface returned, so it is released on return. A missing
// interface counts as no critical listener.
bool CriticalListenerOf(IBvException* exception) {
    void* ex = nullptr;
    if (exception->QueryInterface(kIidBvExceptionEx, &ex) != kBvOk || !ex) return false;
    auto reference = TBvRef<IBvExceptionEx>::Adopt(static_cast<IBvExceptionEx*>(ex));
    return reference->CriticalListenerExists();
}

} // namespace

// Being recursive, the lock lets a thread that already holds it add or remove entries without
// deadlock.
std::recursive_mutex& HandlerListLock() {
    static std::recursive_mutex lock;
    return lock;
}

void AddExceptionHandler(TExceptionHandlerProc handler, TCallMode mode, uint8_t phase) {
    AddEntry(Lists().exceptionProcs, handler, nullptr, mode, phase);
}
void AddExceptionHandler(TExceptionHandlerMethod code, void* object, TCallMode mode,
                         uint8_t phase) {
    AddEntry(Lists().exceptionMethods, code, object, mode, phase);
}
void RemoveExceptionHandler(TExceptionHandlerProc handler, uint8_t phase) {
    RemoveEntry(Lists().exceptionProcs, handler, nullptr, phase);
}
void RemoveExceptionHandler(TExceptionHandlerMethod code, void* object, uint8_t phase) {
    RemoveEntry(Lists().exceptionMethods, code, object, phase);
}
void AddActionHandler(TActionHandlerProc handler, TCallMode mode) {
    AddEntry(Lists().actionProcs, handler, nullptr, mode, 0);
}
void AddActionHandler(TActionHandlerMethod code, void* object, TCallMode mode) {
    AddEntry(Lists().actionMethods, code, object, mode, 0);
}
void RemoveActionHandler(TActionHandlerProc handler) {
    RemoveEntry(Lists().actionProcs, handler, nullptr, 0);
}
void RemoveActionHandler(TActionHandlerMethod code, void* object) {
    RemoveEntry(Lists().actionMethods, code, object, 0);
}
void AddHiddenExceptionHandler(THiddenHandlerProc handler, TCallMode mode) {
    AddEntry(Lists().hiddenProcs, handler, nullptr, mode, 0);
}
void AddHiddenExceptionHandler(THiddenHandlerMethod code, void* object, TCallMode mode) {
    AddEntry(Lists().hiddenMethods, code, object, mode, 0);
}
void RemoveHiddenExceptionHandler(THiddenHandlerProc handler) {
    RemoveEntry(Lists().hiddenProcs, handler, nullptr, 0);
}
void RemoveHiddenExceptionHandler(THiddenHandlerMethod code, void* object) {
    RemoveEntry(Lists().hiddenMethods, code, object, 0);
}

// Empties all six lists in one locked step.
void ClearHandlerLists() {
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    Lists() = THandlerLists();
}

bool HiddenExceptionHandlerExists() {
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    return !Lists().hiddenProcs.empty() || !Lists().hiddenMethods.empty();
}

// Only exception handlers of phase 4 count.
bool HasCompletionPhaseHandler() {
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    auto phase4 = [](const auto& entry) { return entry.phase == 4; };
    return std::any_of(Lists().exceptionProcs.begin(), Lists().exceptionProcs.end(), phase4) ||
           std::any_of(Lists().exceptionMethods.begin(), Lists().exceptionMethods.end(), phase4);
}

void SetActionAssistantStep(TActionAssistantStep step) {
    assistantStep.store(step);
}

bool HandlersRunningOnMainThread() {
    return runningOnMainThread.load();
}

// Runs its own snapshot with the synchronous flags set, so only main-thread entries are called.
// runningOnMainThread is true only while that pass runs.
void RunSynchronousHandlerPass(TFireHandlersParams& params) {
    params.callSynchronous = true;
    params.synchronousCallFailed = false;
    const THandlerLists lists = Snapshot();
    runningOnMainThread = true;
    FirePass(lists, params);
    runningOnMainThread = false;
}

void RaiseHandlerEvent(TWindowHandle parentWindow, THandlerEvent eventType,
                       TExceptionAction action, bool& handled, IBvException* exception) {
    // Without an exception there is nothing to fire, and handled is left as it is.
    if (!exception) return;
    try {
        // Closing or restarting: whoever must see the complete report sees it first.
        if (eventType == kEventAction &&
            (action == kActionRestartApplication || action == kActionCloseApplication) &&
            (CriticalListenerOf(exception) ||
             (HasCompletionPhaseHandler() && exception->CallHandlers())))
            exception->GetReport(true);

        // The snapshot is taken after GetReport, so handlers added during it are included.
        const THandlerLists lists = Snapshot();
        if (exception->CallHandlers() && !PairEmpty(lists, eventType)) {
            TFireHandlersParams params;
            params.eventType = eventType;
            params.action = action;
            params.exception = exception;
            // The caller's handled is the starting state and is returned through the same
            // reference.
            params.handled = handled;
            const bool called = FirePass(lists, params);

            // Example: if the only entry is kCallOnMainThread, the first pass calls nothing,
            // called stays false, and a synchronous pass follows.
            if ((!params.handled || !called) && PairHasSynchronous(lists, params)) {
                // The main thread cannot run handlers while it is frozen; without its
                // message-handler window it cannot be reached either.
                IExceptionPlatform* platform = ExceptionPlatform();
                bool reached = false;
                // A frozen exception never tries the main thread, and goes straight to the
                // fallback below.
                if (exception->Kind() != kKindFreeze && platform &&
                    platform->MainThreadReachable()) {
                    // A copy is used so the fallback keeps the first pass's params. Only handled
                    // is taken back from a successful call.
                    TFireHandlersParams synchronous = params;
                    synchronous.callSynchronous = true;
                    reached = platform->CallOnMainThread(synchronous);
                    if (reached) params.handled = synchronous.handled;
                }
                // The fallback on this thread calls only kCallOnMainThreadOrHere entries.
                if (!reached) {
                    params.synchronousCallFailed = true;
                    FirePass(lists, params);
                    params.synchronousCallFailed = false;
                }
            }
            // When the pair was empty or handlers are not to be called, the caller's handled stays
            // unchanged.
            handled = params.handled;
        }

        // Send, save and print: the action's assistant, then the same event after it.
        if (eventType == kEventAction && !handled && parentWindow &&
            action <= kActionPrintBugReport) {
            // A cancel marks the event handled. When the assistant was shown, the action three
            // places further in TExceptionAction is raised. Its parent window is null, so that
            // nested call skips this branch and cannot recurse again.
            if (TActionAssistantStep step = assistantStep.load()) {
                bool shown = false;
                const bool cancelled = step(parentWindow, action, exception, shown);
                if (cancelled)
                    handled = true;
                else if (shown)
                    RaiseHandlerEvent(nullptr, kEventAction,
                                      static_cast<TExceptionAction>(action + 3), handled,
                                      exception);
            }
        }
    } catch (...) {
        // Firing never fails the caller.
    }
}

} // namespace qv
