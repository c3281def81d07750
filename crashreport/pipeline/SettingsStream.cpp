/*
 * Reads and writes the settings resource byte format. ParseSettingsStream checks the fixed header,
 * then reads name, type and value triples through a bounds-checked cursor. Each property is
 * appended as a record before its value is read and dropped again when the value fails, and the
 * status tells why parsing stopped. TSettingsStreamWriter builds the same layout in a byte vector,
 * choosing the smallest integer and text encodings, and Finish appends the zero end byte.
 * InvalidSettingsResourceText formats the message for an unknown type byte.
 */
#include "crashreport/pipeline/SettingsStream.h"

#include "crashreport/pipeline/SettingsCodePage.h"

#include <cstring>
#include <string>

namespace qv {

namespace {

constexpr char kSignature[] = "TPF0";
constexpr char kClassName[] = "TBrevanta";
constexpr char kObjectName[] = "Brevanta";

// Bounds-checked reader over the stream bytes.
class TCursor {
public:
    TCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Every read checks Left() first and consumes nothing when too few bytes remain.
    size_t Left() const { return size_ - position_; }
    bool Byte(uint8_t& value) {
        if (Left() < 1) return false;
        value = data_[position_++];
        return true;
    }
    // Little-endian, 1 to 4 bytes. Narrower values are sign-extended by the xor and subtract:
    // width 1 with byte 0xFF gives (0xFF^0x80)-0x80 = -1, and width 2 with 0x8000 gives -32768.
    bool Signed(size_t width, int32_t& value) {
        if (Left() < width) return false;
        uint32_t raw = 0;
        for (size_t i = 0; i < width; ++i)
            raw |= uint32_t{data_[position_ + i]} << (8 * i);
        position_ += width;
        const uint32_t sign = uint32_t{1} << (8 * width - 1);
        value = width == 4 ? static_cast<int32_t>(raw)
                           : static_cast<int32_t>((raw ^ sign) - sign); // sign-extends
        return true;
    }
    // Returns a pointer into the data, not a copy; null when fewer than count bytes remain.
    const uint8_t* Take(size_t count) {
        if (Left() < count) return nullptr;
        const uint8_t* start = data_ + position_;
        position_ += count;
        return start;
    }
    // A length byte followed by exactly those bytes; used for the two header names.
    bool ShortText(std::string_view expected) {
        uint8_t length = 0;
        if (!Byte(length) || length != expected.size()) return false;
        const uint8_t* text = Take(length);
        return text && std::memcmp(text, expected.data(), length) == 0;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

enum class TValue { Stored, Truncated, Invalid, NoMemory };

// A null text means the cursor could not supply the bytes. The kind is set to text before the
// copy, and SetRecordText cuts the value at the first zero byte.
TValue StoreText(TPropertyRecord& record, const TRecordAllocator& heap, const uint8_t* text,
                 size_t length) {
    if (!text) return TValue::Truncated;
    record.kind = kKindText;
    return SetRecordText(record, heap, reinterpret_cast<const char*>(text), length)
               ? TValue::Stored
               : TValue::NoMemory;
}

TValue ReadWideText(TCursor& cursor, TPropertyRecord& record, const TRecordAllocator& heap) {
    int32_t units = 0;
    // The unit count is checked against the bytes left before any allocation, so a negative or
    // oversized length from the stream yields Truncated instead of a large allocation.
    if (!cursor.Signed(4, units) || units < 0 || cursor.Left() / 2 < size_t(units))
        return TValue::Truncated;
    const uint8_t* data = cursor.Take(size_t(units) * 2);
    // Sized at one byte per code unit plus one; the length passed on is the one Utf16LeTo1252
    // returns.
    char* converted = static_cast<char*>(heap.allocate(size_t(units) + 1));
    if (!converted) return TValue::NoMemory;
    const size_t length = Utf16LeTo1252(data, size_t(units), converted);
    const TValue result = StoreText(record, heap, reinterpret_cast<uint8_t*>(converted), length);
    heap.release(converted);
    return result;
}

TValue ReadValue(TCursor& cursor, uint8_t type, TPropertyRecord& record,
                 const TRecordAllocator& heap) {
    // The kind is set before the read; if the read fails, the caller drops the whole record
    // anyway.
    auto integer = [&](size_t width) {
        record.kind = kKindInteger;
        return cursor.Signed(width, record.intValue) ? TValue::Stored : TValue::Truncated;
    };
    switch (type) {
    case kValueInt8:
        return integer(1);
    case kValueInt16:
        return integer(2);
    case kValueInt32:
        return integer(4);
    // Booleans carry no value bytes: the type byte itself is the value.
    case kValueFalse:
    case kValueTrue:
        record.kind = kKindBoolean;
        record.boolValue = type == kValueTrue;
        return TValue::Stored;
    case kValueString: {
        uint8_t length = 0;
        if (!cursor.Byte(length)) return TValue::Truncated;
        return StoreText(record, heap, cursor.Take(length), length);
    }
    case kValueLongString: {
        int32_t length = 0;
        // A negative 4-byte length is treated as truncation.
        if (!cursor.Signed(4, length) || length < 0) return TValue::Truncated;
        return StoreText(record, heap, cursor.Take(size_t(length)), size_t(length));
    }
    case kValueWideString:
        return ReadWideText(cursor, record, heap);
    // Any other type byte, such as 5 or 7, is Invalid and stops parsing.
    default:
        return TValue::Invalid;
    }
}

} // namespace

TStreamResult ParseSettingsStream(const uint8_t* data, size_t size, TPropertyList& records,
                                  const TRecordAllocator& heap) {
    TStreamResult result{TStreamStatus::NotSettings, 0, 0};
    // A null data pointer is read as zero bytes, which yields NotSettings.
    TCursor cursor(data, data ? size : 0);
    const uint8_t* signature = cursor.Take(4);
    if (!signature || std::memcmp(signature, kSignature, 4) != 0 || !cursor.ShortText(kClassName) ||
        !cursor.ShortText(kObjectName))
        return result;
    for (;;) {
        uint8_t nameLength = 0;
        if (!cursor.Byte(nameLength)) return {TStreamStatus::Truncated, 0, result.parsed};
        // A zero length byte is the end marker; anything after it is ignored.
        if (nameLength == 0) return {TStreamStatus::Complete, 0, result.parsed};
        const uint8_t* name = cursor.Take(nameLength);
        uint8_t type = 0;
        if (!name || !cursor.Byte(type)) return {TStreamStatus::Truncated, 0, result.parsed};
        // The record is appended before its value is read, so a failed value has to take it off
        // the end again below.
        TPropertyRecord* record =
            AddRecord(records, heap, reinterpret_cast<const char*>(name), nameLength);
        if (!record) return {TStreamStatus::OutOfMemory, 0, result.parsed};
        const TValue value = ReadValue(cursor, type, *record, heap);
        if (value != TValue::Stored) {
            // The half-read property is not kept.
            heap.release(record->name);
            heap.release(record->text);
            --records.count;
            if (value == TValue::Invalid) return {TStreamStatus::InvalidType, type, result.parsed};
            if (value == TValue::NoMemory) return {TStreamStatus::OutOfMemory, 0, result.parsed};
            return {TStreamStatus::Truncated, 0, result.parsed};
        }
        ++result.parsed;
    }
}

// Hexadecimal without a leading zero: type 5 gives "$5", type 200 gives "$c8".
std::string InvalidSettingsResourceText(uint8_t type) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "Internal error: Invalid settings resource ($";
    if (type >= 16) text += kDigits[type >> 4];
    text += kDigits[type & 15];
    return text + ").";
}

TSettingsStreamWriter::TSettingsStreamWriter() {
    bytes_.reserve(4096);
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(static_cast<uint8_t>(kSignature[i]));
    Name(kClassName);
    Name(kObjectName);
}

void TSettingsStreamWriter::Name(std::string_view name) {
    bytes_.push_back(static_cast<uint8_t>(name.size()));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
}

void TSettingsStreamWriter::Word32(uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void TSettingsStreamWriter::Boolean(std::string_view name, bool value) {
    Name(name);
    bytes_.push_back(value ? kValueTrue : kValueFalse);
}

void TSettingsStreamWriter::Integer(std::string_view name, int32_t value) {
    Name(name);
    const auto raw = static_cast<uint32_t>(value);
    // The smallest type that fits: -1 writes type 2 and 0xFF, 200 writes type 3 and 0xC8 0x00, and
    // 40000 writes type 4 and four bytes.
    if (value >= -128 && value <= 127) {
        bytes_.push_back(kValueInt8);
        bytes_.push_back(static_cast<uint8_t>(raw));
    } else if (value >= -32768 && value <= 32767) {
        bytes_.push_back(kValueInt16);
        bytes_.push_back(static_cast<uint8_t>(raw));
        bytes_.push_back(static_cast<uint8_t>(raw >> 8));
    } else {
        bytes_.push_back(kValueInt32);
        Word32(raw);
    }
}

void TSettingsStreamWriter::Text(std::string_view name, std::string_view cp1252) {
    Name(name);
    // Up to 255 bytes fit the length byte of type 6; longer texts take type 12 with a 4-byte
    // length.
    if (cp1252.size() <= 255) {
        bytes_.push_back(kValueString);
        bytes_.push_back(static_cast<uint8_t>(cp1252.size()));
    } else {
        bytes_.push_back(kValueLongString);
        Word32(static_cast<uint32_t>(cp1252.size()));
    }
    bytes_.insert(bytes_.end(), cp1252.begin(), cp1252.end());
}

void TSettingsStreamWriter::WideText(std::string_view name, std::u16string_view utf16) {
    Name(name);
    bytes_.push_back(kValueWideString);
    // The length counts UTF-16 code units, not bytes, and each unit is written low byte first.
    Word32(static_cast<uint32_t>(utf16.size()));
    for (char16_t unit : utf16) {
        bytes_.push_back(static_cast<uint8_t>(unit));
        bytes_.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

void TSettingsStreamWriter::Raw(std::string_view name, uint8_t type,
                                const std::vector<uint8_t>& value) {
    Name(name);
    // The bytes are not checked against the type, so malformed properties can be written.
    bytes_.push_back(type);
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

std::vector<uint8_t> TSettingsStreamWriter::Finish() {
    // The zero name-length byte ends the properties. bytes_ is moved out, which is why the writer
    // cannot be used afterwards.
    bytes_.push_back(0);
    return std::move(bytes_);
}

} // namespace qv
