// Property records: the parsed settings of one module (or a private copy of them). Records and
// their texts live in memory from a TRecordAllocator; on Windows that is the process heap, so
// that the records one module created can be read, changed and freed by the code of another
// module of the same process (each carries its own copy of this code and runtime).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Kind of a record, as stored (text 0, integer 1, boolean 2).
enum TPropertyKind : uint8_t { kKindText = 0, kKindInteger = 1, kKindBoolean = 2 };

// One setting. The layout is shared by every module of a process, so it stays plain.
struct TPropertyRecord {
    char* name;        // zero-terminated, owned; compared case-sensitively
    uint8_t kind;      // TPropertyKind
    uint8_t boolValue; // 0 or 1
    int32_t intValue;
    char* text; // zero-terminated and owned, or null for the empty text
};

struct TRecordAllocator {
    void* (*allocate)(size_t size); // null on failure
    void (*release)(void* block);   // accepts null
};

// malloc/free: for a process with a single module (native builds, tests).
const TRecordAllocator& MallocRecordAllocator();

// Growable array of records: room for 131 at first, 20 more whenever full.
struct TPropertyList {
    int32_t capacity;
    int32_t count;
    TPropertyRecord* items;
};

inline constexpr int32_t kInitialRecordCapacity = 131;
inline constexpr int32_t kRecordCapacityStep = 20;

// First record whose name equals `name` exactly; null when absent.
TPropertyRecord* FindRecord(const TPropertyList& list, const char* name);

// Appends a zeroed record (kind text, no text) named by the first nameLength bytes of name.
// Returns null, leaving the list unchanged, when memory runs out.
TPropertyRecord* AddRecord(TPropertyList& list, const TRecordAllocator& heap, const char* name,
                           size_t nameLength);

// Replaces the record's text by a copy of the first `length` bytes of text (cut at the first
// zero byte); the empty text is stored as none. False, with the old text kept, when memory runs
// out.
bool SetRecordText(TPropertyRecord& record, const TRecordAllocator& heap, const char* text,
                   size_t length);

// Frees every record and the array; the list is empty afterwards.
void ClearRecords(TPropertyList& list, const TRecordAllocator& heap);

// Makes `target` (empty on entry) a deep copy of `source`. On failure target is left empty and
// the result is false.
bool CopyRecords(const TPropertyList& source, TPropertyList& target, const TRecordAllocator& heap);

} // namespace qv
