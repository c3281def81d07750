// The settings resource (RCDATA "TBREVANTA"): a serialised component stream of the class
// TBrevanta named "Brevanta" whose published properties are the settings.
//
//   "TPF0", length byte + "TBrevanta", length byte + "Brevanta",
//   then per property: length byte + name, one value-type byte, the value;
//   a zero length byte ends the properties.
//
// Value types: 2, 3, 4 signed integers of 1, 2 and 4 bytes (little-endian); 6 a length byte and
// 8-bit text; 8 false; 9 true; 12 a 4-byte length and 8-bit text; 18 a 4-byte length in code
// units and UTF-16 text, stored converted to Windows-1252.
#pragma once

#include "crashreport/pipeline/SettingsRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TStreamValueType : uint8_t {
    kValueInt8 = 2,
    kValueInt16 = 3,
    kValueInt32 = 4,
    kValueString = 6,
    kValueFalse = 8,
    kValueTrue = 9,
    kValueLongString = 12,
    kValueWideString = 18,
};

enum class TStreamStatus {
    NotSettings, // does not begin with "TPF0", TBrevanta, "Brevanta": no properties
    Complete,    // the end marker was reached
    InvalidType, // an unknown value-type byte stopped parsing (see invalidType)
    Truncated,   // the data ended inside a property or before the end marker
    OutOfMemory, // a record could not be stored
};

struct TStreamResult {
    TStreamStatus status;
    uint8_t invalidType; // the offending byte for InvalidType, else 0
    int32_t parsed;      // records appended by this parse
};

// Appends the properties of the stream to `records`. Every status keeps the records parsed
// before it stopped; the stream is never read beyond `size` bytes.
TStreamResult ParseSettingsStream(const uint8_t* data, size_t size, TPropertyList& records,
                                  const TRecordAllocator& heap);

// The text of the message box shown for InvalidType: "Internal error: Invalid settings
// resource ($xx)." with the type byte in lower-case hexadecimal.
std::string InvalidSettingsResourceText(uint8_t type);

// Builds a stream. Integers take the smallest of the types 2, 3 and 4, 8-bit texts type 6 up to
// 255 bytes and type 12 above.
class TSettingsStreamWriter {
public:
    TSettingsStreamWriter(); // writes the header
    void Boolean(std::string_view name, bool value);
    void Integer(std::string_view name, int32_t value);
    void Text(std::string_view name, std::string_view cp1252);
    void WideText(std::string_view name, std::u16string_view utf16);
    // Writes a property of any type byte with the given raw value bytes (for tests).
    void Raw(std::string_view name, uint8_t type, const std::vector<uint8_t>& value);
    // The stream with its end marker; the writer can be used no further.
    std::vector<uint8_t> Finish();

    // Property names are stored with a length byte: 1 to 255 bytes.
    static bool ValidName(std::string_view name) { return !name.empty() && name.size() <= 255; }

private:
    void Name(std::string_view name);
    void Word32(uint32_t value);
    std::vector<uint8_t> bytes_;
};

} // namespace qv
