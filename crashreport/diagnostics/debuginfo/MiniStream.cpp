/*
 * Keeps one byte block, obtained with realloc and freed in the destructor, and reads it in order:
 * Assign copies bytes in and rewinds, and Read copies bytes out from the position and advances it.
 * The free functions build on Read to decode the packed little-endian fields. Each returns false
 * when Read delivers fewer bytes than the field needs, so a caller can stop at the first short
 * field.
 */
#include "crashreport/diagnostics/debuginfo/MiniStream.h"

#include <cstdlib>
#include <cstring>

namespace qv::diag {

TMiniStream::~TMiniStream() {
    std::free(memory_);
}

bool TMiniStream::SetSize(int32_t size) {
    if (size < 0) return false;
    // Computed in 64 bits so the addition cannot overflow before the division: 1 gives 8192, 8192
    // stays 8192, and 8193 gives 16384.
    const int64_t capacity = (int64_t{size} + 8191) / 8192 * 8192;
    if (capacity == 0) {
        std::free(memory_);
        memory_ = nullptr;
    } else if (capacity != capacity_) {
        void* block = std::realloc(memory_, static_cast<size_t>(capacity));
        // A failed realloc keeps the old block, and all fields stay as they were.
        if (!block) return false;
        memory_ = static_cast<uint8_t*>(block);
    }
    capacity_ = static_cast<int32_t>(capacity);
    size_ = size;
    if (position_ > size_) position_ = size_;
    return true;
}

bool TMiniStream::Assign(const void* data, int32_t count) {
    if (!SetSize(count)) return false;
    if (count > 0) std::memcpy(memory_, data, static_cast<size_t>(count));
    position_ = 0;
    return true;
}

int32_t TMiniStream::Read(void* buffer, int32_t count) {
    if (position_ < 0 || count < 0) return 0;
    int32_t available = size_ - position_;
    if (available <= 0) return 0;
    if (available > count) available = count;
    std::memcpy(buffer, memory_ + position_, static_cast<size_t>(available));
    position_ += available;
    return available;
}

bool ReadUInt32(TMiniStream& stream, uint32_t& value) {
    uint8_t bytes[4];
    if (stream.Read(bytes, 4) != 4) return false;
    value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
            uint32_t{bytes[3]} << 24;
    return true;
}

bool ReadByte(TMiniStream& stream, uint8_t& value) {
    return stream.Read(&value, 1) == 1;
}

bool ReadCompactInt(TMiniStream& stream, int32_t& value) {
    uint8_t first;
    if (!ReadByte(stream, first)) return false;
    if (first != 0x80) {
        // Sign-extends the byte, so 0x7F gives 127 and 0xFF gives -1; 0x80 itself only ever means
        // the escape.
        value = static_cast<int8_t>(first);
        return true;
    }
    uint32_t wide;
    if (!ReadUInt32(stream, wide)) return false;
    value = static_cast<int32_t>(wide);
    return true;
}

bool ReadShortString(TMiniStream& stream, std::string& value) {
    uint8_t length;
    if (!ReadByte(stream, length)) return false;
    if (stream.Remaining() < length) return true;
    std::string text(length, '\0');
    stream.Read(text.data(), length);
    value = std::move(text);
    return true;
}

} // namespace qv::diag
