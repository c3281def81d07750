// A read stream over one memory block that it owns, plus the field readers of the packed
// debug-information stream (32-bit integers, compact integers, short strings).
#pragma once

#include <cstdint>
#include <string>

namespace qv::diag {

class TMiniStream {
public:
    TMiniStream() = default;
    TMiniStream(const TMiniStream&) = delete;
    TMiniStream& operator=(const TMiniStream&) = delete;
    ~TMiniStream();

    // Resizes the block to `size` rounded up to a multiple of 8192 bytes (0 frees it) and
    // clamps the position. False, with the stream unchanged, when memory is short or size < 0.
    bool SetSize(int32_t size);
    // Replaces the content with a copy of `count` bytes and rewinds.
    bool Assign(const void* data, int32_t count);
    // Copies min(count, size - position) bytes and advances; 0 for a negative position or
    // count or when nothing is left.
    int32_t Read(void* buffer, int32_t count);

    uint8_t* Memory() { return memory_; }
    int32_t Size() const { return size_; }
    int32_t Position() const { return position_; }
    void SetPosition(int32_t position) { position_ = position; }
    int32_t Capacity() const { return capacity_; }
    int32_t Remaining() const {
        return position_ >= 0 && position_ < size_ ? size_ - position_ : 0;
    }

private:
    uint8_t* memory_ = nullptr;
    int32_t size_ = 0;
    int32_t position_ = 0;
    int32_t capacity_ = 0;
};

// Little-endian 32-bit value; false when fewer than 4 bytes are left.
bool ReadUInt32(TMiniStream& stream, uint32_t& value);
bool ReadByte(TMiniStream& stream, uint8_t& value);
// One signed byte, or after the escape byte 0x80 a 4-byte little-endian signed value.
bool ReadCompactInt(TMiniStream& stream, int32_t& value);
// A length byte and that many bytes. When fewer bytes are left than the length says, the
// length byte is consumed, nothing more is read and `value` keeps its previous content.
// False only when not even the length byte is there.
bool ReadShortString(TMiniStream& stream, std::string& value);

} // namespace qv::diag
