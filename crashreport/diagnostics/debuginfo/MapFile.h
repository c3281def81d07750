// The per-module debug-information table: segments (units), publics (routines and data
// symbols) and line numbers of one module, with absolute addresses. A table is filled once by
// one of the readers (packed blob, TD32, text map, JDBG) and is read-only afterwards.
//
// Ownership: a TMapFile owns its lists and strings. Nothing here throws on bad input; the
// fillers report failure by leaving `valid` false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::diag {

// Addresses are those of the 32-bit process the crash reporter runs in.
using TAddress = uint32_t;

struct TMfSegment {
    uint8_t inUse = 0;  // 1 for every stored entry; 0 marks "none" in lookup results
    uint8_t code = 0;   // 1 code, 0 data
    TAddress start = 0; // absolute
    uint32_t length = 0;
    std::string name; // unit or source-file name
    uint8_t lineInfo = 0;
};

struct TMfPublic {
    uint8_t inUse = 0;
    uint8_t code = 0;
    std::string name;
    TAddress address = 0; // absolute
    // Bytes of the routine from `address`; 0 when the source does not say where it ends
    // (blobs before version 4, map, JDBG and TD32 files): then it runs up to the next public.
    uint32_t length = 0;
};

struct TMfLine {
    int32_t line = 0;
    TAddress address = 0; // absolute
};

// A list filled one entry at a time with the table's own growth rule, or sized exactly when
// its count is known in advance. items.size() is the capacity; entries past count are unused.
template <class T> class TMfList {
public:
    int32_t Count() const { return count_; }
    int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
    T& operator[](int32_t i) { return items_[static_cast<size_t>(i)]; }
    const T& operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
    T* begin() { return items_.data(); }
    T* end() { return items_.data() + count_; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + count_; }

    // Capacity becomes 16 when it was 7 or less, else grows by half.
    void Append(T item) {
        if (count_ == Capacity()) {
            const int32_t capacity = Capacity();
            items_.resize(static_cast<size_t>(capacity <= 7 ? 16 : capacity + capacity / 2));
        }
        items_[static_cast<size_t>(count_++)] = std::move(item);
    }
    // Exactly `count` default entries, for lists whose size is read before their entries.
    void SetExact(int32_t count) {
        items_.assign(static_cast<size_t>(count), T{});
        count_ = count;
    }
    // An empty list with room for exactly `capacity` entries.
    void ReserveExact(int32_t capacity) {
        items_.assign(static_cast<size_t>(capacity), T{});
        count_ = 0;
    }
    // Drops entries from `count` on (keeps the capacity).
    void Truncate(int32_t count) {
        if (count < count_) count_ = count;
    }
    void Clear() {
        items_.clear();
        count_ = 0;
    }

private:
    std::vector<T> items_;
    int32_t count_ = 0;
};

class TMapFile {
public:
    virtual ~TMapFile() = default;

    bool codeOnly = false; // data publics and data segments are not stored
    TMfList<TMfSegment> segments;
    TMfList<TMfPublic> publics;
    TMfList<TMfLine> lines;
    TAddress entryPoint = 0; // 0 when unknown
    TAddress baseOfData = 0;
    TAddress topOfData = 0;
    TAddress moduleHandle = 0; // load address; 0 for an empty table
    bool valid = false;        // a source was loaded
    TAddress baseOfCode = 0;
    TAddress topOfCode = 0; // 0 = unknown
    std::string moduleFileName;
    std::string mapFileName;          // companion file names are formed from this
    std::string minDebugInfoIdentity; // 31 characters in minimal mode, else empty
};

// Sort orders. Segments: code before data, ascending start, the longer one first for equal
// starts. Publics and lines: ascending address.
void SortSegments(TMapFile& table);
void SortPublics(TMapFile& table);
void SortLines(TMapFile& table);

enum class TMergeMode {
    Overlap,    // a segment is cut back where the next one starts only when they overlap or touch
    GapClosing, // every segment reaches up to the start of the next one of its kind
};
// Joins the sorted segment list: equal starts and empty segments give way to the next entry,
// neighbours of one kind are cut or stretched to meet, and neighbours of the same name
// (case-insensitive) become one.
void MergeSegments(TMapFile& table, TMergeMode mode);

// Appends a segment unless it is a data segment of a code-only table.
void AddSegment(TMapFile& table, bool code, TAddress start, uint32_t length, std::string name,
                uint8_t lineInfo = 0);

// Adds a public as every source does: drops data publics of code-only tables and compiler
// helper names (@$x?$...), demangles, adds the base of code or data unless `absolute`, turns a
// name equal to its segment's into "initialization" and prefixes a demangled unit name that
// differs from the segment's. Segments must be sorted. Returns false when dropped.
bool AddPublic(TMapFile& table, bool code, std::string name, TAddress address,
               bool absolute = false);

// Empties all three lists.
void ClearLists(TMapFile& table);

} // namespace qv::diag
