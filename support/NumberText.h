// Integer and byte-size texts of the crash reporter: decimal and hexadecimal conversion with
// fill characters (padding rules of PadText in support/TextUtils.h) and sizes with a unit.
// Functions keep no state except the decimal separator, read once from the thread's locale.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Signed decimal: "0" for 0, "-" before negative values.
std::string DecimalText(int32_t v);
std::string DecimalText64(int64_t v);
// Unsigned hexadecimal with lower-case digits, no leading zeros, no prefix ("0" for 0).
std::string HexText(uint32_t v);
// The high half in hexadecimal followed by the low half padded to 8 digits; only the low half
// when the high half is 0.
std::string HexText64(uint64_t v);

// DecimalText padded to |minLen| characters (left for minLen > 0, right for minLen < 0); a
// digit fill goes after the minus sign: -5, 4, '0' gives "-005".
std::string PaddedDecimal(int32_t v, int minLen, char fill);
std::string PaddedDecimal64(int64_t v, int minLen, char fill);
// HexText with a "$" prefix. With a hexadecimal-digit fill (or minLen < 0) the digits are
// padded to |minLen| and "$" goes in front ("$00ff"); otherwise "$" goes first and the whole
// text is padded on the left to |minLen| + 1 ("  $ff").
std::string PaddedHex(uint32_t v, int minLen, char fill);
std::string PaddedHex64(uint64_t v, int minLen, char fill);

// The decimal separator of the thread's locale, read once and cached for the process; ","
// when the locale cannot be queried.
char DecimalSeparatorChar();
// Byte count with a unit, truncating: "1023 Bytes", "1,50 KB" (1536 bytes with ","), then MB
// and GB with two decimals.
std::string SizeText(int64_t bytes);
// The same with a given separator.
std::string SizeTextWith(int64_t bytes, char separator);

// Platform hook: the locale's decimal separator; false when it cannot be queried. Defined by
// the Win32 layer on Windows and as "cannot be queried" elsewhere.
bool QueryLocaleDecimalSeparator(char& separator);

} // namespace qv
