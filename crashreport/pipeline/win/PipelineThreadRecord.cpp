/*
 * Keeps one heap-allocated record per thread behind a lazily created TLS slot. Writers ask for
 * creation; clear and forget calls pass false, so they never allocate. A raise note refreshes the
 * registers, then lets the installed preparation routine fill the stack candidates.
 */
#include "crashreport/pipeline/win/PipelineThreadRecord.h"

#include "crashreport/pipeline/win/TlsSlot.h"

#include <atomic>
#include <cstring>
#include <new>

namespace qv {

namespace {

TLazyTlsSlot recordSlot;
std::atomic<TRaisePreparation> raisePreparation{nullptr};

} // namespace

TThreadExceptionRecord* ThreadExceptionRecord(bool create) {
    auto* record = static_cast<TThreadExceptionRecord*>(recordSlot.Value());
    if (record || !create) return record;
    void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TThreadExceptionRecord));
    if (!memory) return nullptr;
    // The memory is zeroed, then placement new constructs the members, including the vector and
    // exception_ptr. ForgetThreadExceptionRecord undoes this with an explicit destructor call and
    // HeapFree.
    record = new (memory) TThreadExceptionRecord;
    recordSlot.SetValue(record);
    return record;
}

void NoteConvertedException(uint32_t object, uint32_t address, const CONTEXT* context) {
    TThreadExceptionRecord* record = ThreadExceptionRecord(true);
    if (!record) return;
    record->object = object;
    record->address = address;
    record->hasContext = context != nullptr;
    // Only kSavedContextSize bytes are copied; the rest of the context keeps its earlier bytes.
    if (context) std::memcpy(&record->context, context, kSavedContextSize);
}

void ClearConvertedException() {
    if (TThreadExceptionRecord* record = ThreadExceptionRecord(false)) {
        // The context bytes, reportedObject and raise fields are left as they are.
        record->object = 0;
        record->address = 0;
        record->hasContext = false;
    }
}

void NoteRaise(uint32_t returnAddress, uint32_t framePointer, uint32_t stackPointer) {
    if (TThreadExceptionRecord* record = ThreadExceptionRecord(true)) {
        record->raiseAddress = returnAddress;
        record->raiseFramePointer = framePointer;
        record->raiseStackPointer = stackPointer;
        // Cleared first, so without a preparation routine no candidates from an earlier throw
        // remain.
        record->raisePreparedStack.clear();
        if (TRaisePreparation prepare = raisePreparation.load()) prepare(*record);
    }
}

void SetRaisePreparation(TRaisePreparation preparation) {
    raisePreparation.store(preparation);
}

void ForgetThreadExceptionRecord() {
    if (TThreadExceptionRecord* record = ThreadExceptionRecord(false)) {
        // The slot is emptied before the record is destroyed, so a later lookup on this thread
        // cannot return freed memory.
        recordSlot.SetValue(nullptr);
        record->~TThreadExceptionRecord();
        HeapFree(GetProcessHeap(), 0, record);
    }
}

} // namespace qv
