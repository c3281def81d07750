#include "support/NumberText.h"

#include "support/TextUtils.h"

#include <atomic>

namespace qv {
namespace {

std::string UnsignedText(uint64_t v, unsigned base) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buffer[24];
    char* p = buffer + sizeof buffer;
    do {
        *--p = kDigits[v % base];
        v /= base;
    } while (v != 0);
    return std::string(p, buffer + sizeof buffer);
}

// prefix + text, built by appending (GCC 12 misreports `"$" + text` under -O3 as an overlapping
// copy).
std::string Prefixed(char prefix, const std::string& text) {
    std::string result;
    result.reserve(text.size() + 1);
    result += prefix;
    result += text;
    return result;
}

std::string SignedText(int64_t v) {
    // Negate in unsigned arithmetic so that the smallest value converts too.
    if (v >= 0) return UnsignedText(static_cast<uint64_t>(v), 10);
    return Prefixed('-', UnsignedText(0 - static_cast<uint64_t>(v), 10));
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string PadHexDigits(const std::string& digits, int minLen, char fill) {
    if (IsHexDigit(fill) || minLen < 0) return Prefixed('$', PadText(digits, minLen, fill));
    const long long width = static_cast<long long>(minLen) + 1;
    return PadText(Prefixed('$', digits), width > INT32_MAX ? INT32_MAX : static_cast<int>(width),
                   fill);
}

// 0 until the locale has been read; the stored value is the same whichever thread writes it.
std::atomic<char> cachedSeparator{0};

} // namespace

std::string DecimalText(int32_t v) {
    return SignedText(v);
}
std::string DecimalText64(int64_t v) {
    return SignedText(v);
}
std::string HexText(uint32_t v) {
    return UnsignedText(v, 16);
}

std::string HexText64(uint64_t v) {
    const uint32_t high = static_cast<uint32_t>(v >> 32);
    const std::string low = HexText(static_cast<uint32_t>(v));
    if (high == 0) return low;
    return HexText(high) + PadText(low, 8, '0');
}

std::string PaddedDecimal(int32_t v, int minLen, char fill) {
    return PadText(DecimalText(v), minLen, fill);
}

std::string PaddedDecimal64(int64_t v, int minLen, char fill) {
    return PadText(DecimalText64(v), minLen, fill);
}

std::string PaddedHex(uint32_t v, int minLen, char fill) {
    return PadHexDigits(HexText(v), minLen, fill);
}

std::string PaddedHex64(uint64_t v, int minLen, char fill) {
    return PadHexDigits(HexText64(v), minLen, fill);
}

char DecimalSeparatorChar() {
    char separator = cachedSeparator.load(std::memory_order_relaxed);
    if (separator != 0) return separator;
    if (!QueryLocaleDecimalSeparator(separator) || separator == 0) separator = ',';
    cachedSeparator.store(separator, std::memory_order_relaxed);
    return separator;
}

std::string SizeTextWith(int64_t bytes, char separator) {
    constexpr int64_t kKilo = 1024;
    if (bytes < kKilo) return DecimalText64(bytes) + " Bytes";
    int64_t hundredths;
    const char* unit;
    if (bytes < kKilo * kKilo) {
        hundredths = bytes * 100 / kKilo;
        unit = " KB";
    } else if (bytes < kKilo * kKilo * kKilo) {
        hundredths = bytes / kKilo * 100 / kKilo;
        unit = " MB";
    } else {
        hundredths = bytes / kKilo / kKilo * 100 / kKilo;
        unit = " GB";
    }
    // At least 1024 bytes, so at least three digits: the separator always has a digit before it.
    std::string text = DecimalText64(hundredths);
    text.insert(text.size() - 2, 1, separator);
    return text + unit;
}

std::string SizeText(int64_t bytes) {
    return SizeTextWith(bytes, DecimalSeparatorChar());
}

#ifndef _WIN32
// Outside Windows there is no thread locale to ask: the documented fallback applies.
bool QueryLocaleDecimalSeparator(char&) {
    return false;
}
#endif

} // namespace qv
