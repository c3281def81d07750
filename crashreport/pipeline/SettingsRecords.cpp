/*
 * Keeps a growable array of named property records whose names and texts are copied into blocks
 * from a caller-given allocator, and every allocation and release goes through that
 * allocate/release pair. AddRecord and SetRecordText make their copy first and change the list or
 * record only once it exists, so a failure leaves them as they were. ClearRecords frees names,
 * texts and array and resets the list; CopyRecords builds a deep copy out of AddRecord and
 * SetRecordText.
 */
#include "crashreport/pipeline/SettingsRecords.h"

#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

// Adapters with the exact signatures of the allocator's function pointers.
void* MallocBlock(size_t size) {
    return std::malloc(size);
}
void FreeBlock(void* block) {
    std::free(block);
}

// Copies length bytes plus a terminator: "abc" with length 3 takes a 4-byte block. Null when the
// allocator fails.
char* CopyText(const TRecordAllocator& heap, const char* text, size_t length) {
    char* copy = static_cast<char*>(heap.allocate(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

bool Grow(TPropertyList& list, const TRecordAllocator& heap) {
    // The first growth gives 131 slots, then 151, 171 and so on. The old array is released only
    // after its count records are copied; releasing the initial null array is allowed.
    const int32_t capacity =
        list.capacity == 0 ? kInitialRecordCapacity : list.capacity + kRecordCapacityStep;
    auto* items = static_cast<TPropertyRecord*>(heap.allocate(sizeof(TPropertyRecord) * capacity));
    if (!items) return false;
    if (list.count > 0) std::memcpy(items, list.items, sizeof(TPropertyRecord) * list.count);
    heap.release(list.items);
    list.items = items;
    list.capacity = capacity;
    return true;
}

} // namespace

const TRecordAllocator& MallocRecordAllocator() {
    static const TRecordAllocator allocator{MallocBlock, FreeBlock};
    return allocator;
}

TPropertyRecord* FindRecord(const TPropertyList& list, const char* name) {
    for (int32_t i = 0; i < list.count; ++i)
        if (std::strcmp(list.items[i].name, name) == 0) return &list.items[i];
    return nullptr;
}

TPropertyRecord* AddRecord(TPropertyList& list, const TRecordAllocator& heap, const char* name,
                           size_t nameLength) {
    // The name is cut at its first zero byte within nameLength: "ab\0c" with length 4 stores "ab".
    const void* zero = std::memchr(name, 0, nameLength);
    if (zero) nameLength = static_cast<const char*>(zero) - name;
    char* copy = CopyText(heap, name, nameLength);
    if (!copy) return nullptr;
    // The name copy already exists here; if growth fails it is freed, so the list is left exactly
    // as it was.
    if (list.count == list.capacity && !Grow(list, heap)) {
        heap.release(copy);
        return nullptr;
    }
    TPropertyRecord& record = list.items[list.count++];
    // A fresh record: kind text, boolean and integer zero, no text.
    record = TPropertyRecord{copy, kKindText, 0, 0, nullptr};
    return &record;
}

bool SetRecordText(TPropertyRecord& record, const TRecordAllocator& heap, const char* text,
                   size_t length) {
    // A null text is not scanned for a zero byte.
    const void* zero = text ? std::memchr(text, 0, length) : nullptr;
    if (zero) length = static_cast<const char*>(zero) - text;
    char* copy = nullptr;
    // The empty text is stored as null rather than as an allocated "".
    if (length > 0) {
        copy = CopyText(heap, text, length);
        if (!copy) return false;
    }
    // The old text is released only after the new copy exists, so a failed copy keeps it.
    heap.release(record.text);
    record.text = copy;
    return true;
}

void ClearRecords(TPropertyList& list, const TRecordAllocator& heap) {
    for (int32_t i = 0; i < list.count; ++i) {
        heap.release(list.items[i].name);
        heap.release(list.items[i].text);
    }
    heap.release(list.items);
    list = TPropertyList{0, 0, nullptr};
}

bool CopyRecords(const TPropertyList& source, TPropertyList& target, const TRecordAllocator& heap) {
    for (int32_t i = 0; i < source.count; ++i) {
        const TPropertyRecord& from = source.items[i];
        TPropertyRecord* to = AddRecord(target, heap, from.name, std::strlen(from.name));
        // A null source text is passed as "", which SetRecordText stores as null again.
        const char* text = from.text ? from.text : "";
        if (!to || !SetRecordText(*to, heap, text, std::strlen(text))) {
            // Any failure frees everything copied so far, including a record just added whose text
            // could not be set.
            ClearRecords(target, heap);
            return false;
        }
        to->kind = from.kind;
        to->boolValue = from.boolValue;
        to->intValue = from.intValue;
    }
    return true;
}

} // namespace qv
