// Bounds-checked little-endian reading of DWARF and PE data. A read past the end sets the
// failed flag and returns zeros, so parsers check once per record instead of after every field.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::debugpack {

// Holds a span, a cursor and a sticky failed flag; no member clears the flag, so once a read fails
// every later check of Failed() still sees it.
class TByteReader {
public:
    TByteReader() = default;
    explicit TByteReader(std::span<const uint8_t> data, size_t at = 0) : data_(data), at_(at) {
        if (at > data.size()) failed_ = true;
    }

    bool Failed() const { return failed_; }
    bool AtEnd() const { return at_ >= data_.size(); }
    size_t Offset() const { return at_; }
    size_t Size() const { return data_.size(); }
    void Seek(size_t at) {
        if (at > data_.size())
            failed_ = true;
        else
            at_ = at;
    }
    void Skip(uint64_t count) {
        // Comparing against the bytes left, not at_ + count, keeps a huge count such as a ULEB
        // length near 2^64 from overflowing; on failure the cursor is parked at the end so later
        // reads fail too.
        if (count > data_.size() - at_) {
            failed_ = true;
            at_ = data_.size();
        } else {
            at_ += static_cast<size_t>(count);
        }
    }

    uint64_t Unsigned(size_t bytes) {
        if (bytes > data_.size() - at_) {
            failed_ = true;
            at_ = data_.size();
            return 0;
        }
        uint64_t value = 0;
        // Byte i fills bits 8i up: bytes 0x34 0x12 read with bytes = 2 give 0x1234.
        for (size_t i = 0; i < bytes; ++i)
            value |= uint64_t{data_[at_ + i]} << (8 * i);
        at_ += bytes;
        return value;
    }
    uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t U64() { return Unsigned(8); }

    uint64_t Uleb() {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t byte = U8();
            if (failed_) return 0;
            // Groups past bit 63 are dropped rather than shifted out of range, so an overlong
            // encoding still consumes all its bytes and the cursor stays in step.
            if (shift < 64) value |= uint64_t{static_cast<uint8_t>(byte & 0x7F)} << shift;
            if (!(byte & 0x80)) return value;
        }
    }
    int64_t Sleb() {
        int64_t value = 0;
        int shift = 0;
        uint8_t byte;
        do {
            byte = U8();
            if (failed_) return 0;
            if (shift < 64)
                value |= static_cast<int64_t>(uint64_t{static_cast<uint8_t>(byte & 0x7F)} << shift);
            shift += 7;
        } while (byte & 0x80);
        // Sign extension from bit 6 of the last byte: the single byte 0x7F leaves shift 7 and
        // value 0x7F, and setting every bit from 7 up gives -1.
        if (shift < 64 && (byte & 0x40)) value |= -(int64_t{1} << shift);
        return value;
    }
    // A zero-terminated string; empty and failed when the terminator is missing.
    std::string_view CString() {
        const size_t start = at_;
        while (at_ < data_.size() && data_[at_] != 0)
            ++at_;
        if (at_ >= data_.size()) {
            failed_ = true;
            return {};
        }
        // The length excludes the terminator and the cursor steps past it: "ab\0" read at 0 gives
        // "ab" and leaves the cursor at 3.
        return std::string_view(reinterpret_cast<const char*>(data_.data() + start), at_++ - start);
    }

private:
    std::span<const uint8_t> data_;
    size_t at_ = 0;
    bool failed_ = false;
};

// The zero-terminated string at `offset` of a string section; empty when out of range.
inline std::string_view StringAt(std::span<const uint8_t> section, uint64_t offset) {
    // The check runs in 64 bits before the narrowing to size_t, so a large offset cannot wrap into
    // range.
    if (offset >= section.size()) return {};
    TByteReader reader(section, static_cast<size_t>(offset));
    const std::string_view text = reader.CString();
    return reader.Failed() ? std::string_view{} : text;
}

} // namespace qv::debugpack
