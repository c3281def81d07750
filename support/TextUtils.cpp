/*
 * Implements the text helpers on 8-bit strings using two compile-time tables, one for case folding
 * and one for digit values. Most searching goes through one core, FindInBuffer: the 1-based
 * searches, item lookup and ReplaceAll all build on it, while the prefix tests call MatchesAt
 * directly. size_t lengths are clamped to INT_MAX before they meet the int-based search. The
 * public wrappers turn 1-based positions into 0-based indexes and back. Case-insensitive
 * comparison uses the folding table, while UpperText and LowerText each change only a few letters
 * of their own. No function keeps state between calls.
 */
#include "support/TextUtils.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qv {
namespace {

using Table = std::array<unsigned char, 256>;

// Case folding for case-insensitive work: A-Z plus the Windows-1252 capitals with a small
// letter in the code page (À-Ö, Ø-Þ at +32; Š, Œ, Ž at +16; Ÿ to ÿ).
constexpr Table MakeFoldTable() {
    // Starting from the identity keeps every code not named below, digits, punctuation and small
    // letters included, folding to itself.
    Table t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int i = 'A'; i <= 'Z'; ++i)
        t[i] = static_cast<unsigned char>(i + 32);
    // The range covers À..Þ; the one gap, 0xD7, is skipped so the multiplication sign does not
    // fold to the division sign at 0xF7.
    for (int i = 0xC0; i <= 0xDE; ++i)
        if (i != 0xD7) t[i] = static_cast<unsigned char>(i + 32); // 0xD7 is the sign ×
    t[0x8A] = 0x9A;                                               // Š š
    t[0x8C] = 0x9C;                                               // Œ œ
    t[0x8E] = 0x9E;                                               // Ž ž
    t[0x9F] = 0xFF;                                               // Ÿ ÿ
    return t;
}

constexpr Table MakeDigitTable() {
    // Zero-initialised, so every character other than 0-9, A-F and a-f has digit value 0, which is
    // why ParseInteger counts such characters as 0.
    Table t{};
    for (int i = 0; i < 10; ++i)
        t['0' + i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 6; ++i) {
        t['A' + i] = static_cast<unsigned char>(10 + i);
        t['a' + i] = static_cast<unsigned char>(10 + i);
    }
    return t;
}

// Both tables are built during compilation and only read afterwards.
constexpr Table kFold = MakeFoldTable();
constexpr Table kDigit = MakeDigitTable();

// Converting through unsigned char lets codes 128..255 index the 256-entry tables and bitsets,
// instead of giving a negative index where char is signed.
inline unsigned char Code(char c) {
    return static_cast<unsigned char>(c);
}
inline unsigned char Folded(char c) {
    return kFold[Code(c)];
}

// The caller guarantees subLen readable characters at both sub and s; no terminating zero is
// looked for.
bool MatchesAt(const char* sub, const char* s, int subLen, bool ignoreCase) {
    if (!ignoreCase) return std::memcmp(sub, s, static_cast<size_t>(subLen)) == 0;
    for (int i = 0; i < subLen; ++i)
        if (Folded(sub[i]) != Folded(s[i])) return false;
    return true;
}

int LengthOf(const char* p) {
    // Only reached when FindInBuffer gets a length of 0; a text longer than INT_MAX characters
    // counts as INT_MAX long.
    const size_t n = std::strlen(p);
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

int ClampedSize(size_t n) {
    // Lengths over INT_MAX are cut, so text beyond that point is never searched.
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// 1-based position to 0-based index without overflowing at INT_MIN.
int ToIndex(int pos) {
    // Without the guard INT_MIN - 1 would overflow; INT_MIN stays below zero, and FindInBuffer
    // clamps it to 0.
    return pos == INT_MIN ? INT_MIN : pos - 1;
}

int FindPosition(std::string_view sub, std::string_view s, int fromPos, int toPos,
                 bool ignoreCase) {
    // Empty texts are rejected here because a length of 0 would make FindInBuffer measure the text
    // with strlen, and a string_view need not be zero-terminated.
    if (fromPos == 0 || toPos == 0 || sub.empty() || s.empty()) return 0;
    // FindInBuffer takes to before from. Example: FindText("b", "abc") passes to INT_MAX - 1 and
    // from 0, gets 1 back and returns 2.
    const int found = FindInBuffer(sub.data(), s.data(), ClampedSize(sub.size()), ToIndex(toPos),
                                   ToIndex(fromPos), ignoreCase, ClampedSize(s.size()));
    return found < 0 ? 0 : found + 1;
}

bool StartsWithImpl(std::string_view sub, std::string_view s, bool ignoreCase) {
    // Checked first so MatchesAt never reads past the end of s; an empty sub then matches without
    // calling it.
    if (sub.size() > s.size()) return false;
    return sub.empty() || MatchesAt(sub.data(), s.data(), ClampedSize(sub.size()), ignoreCase);
}

bool HasItemImpl(std::string_view s, std::string_view item, char d, bool ignoreCase) {
    // Also keeps subLen and sLen above zero, so FindInBuffer never falls back to strlen.
    if (item.empty() || item.size() > s.size()) return false;
    const int subLen = ClampedSize(item.size());
    const int sLen = ClampedSize(s.size());
    // A hit not bounded by d or an end of s is skipped, and the search resumes one character
    // later. Example: s "ab,b", item "b", d ',': the hit at 1 follows 'a' and is skipped; the hit
    // at 3 follows ',' and ends s, so the result is true.
    for (int from = 0;;) {
        const int p = FindInBuffer(item.data(), s.data(), subLen, INT_MAX, from, ignoreCase, sLen);
        if (p < 0) return false;
        const size_t end = static_cast<size_t>(p) + item.size();
        if ((p == 0 || s[p - 1] == d) && (end == s.size() || s[end] == d)) return true;
        from = p + 1;
    }
}

} // namespace

CharSet MakeCharSet(std::string_view chars) {
    CharSet set;
    for (char c : chars)
        set.set(Code(c));
    return set;
}

void TrimBlanks(std::string& s) {
    // The end is found first so the leading scan stops at it; a text of blanks only ends with end
    // 0 and becomes empty.
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && IsBlank(s[begin]))
        ++begin;
    // Erasing the tail before the head keeps begin valid as an index into the unchanged front.
    s.erase(end);
    s.erase(0, begin);
}

std::string TrimmedCopy(std::string_view s) {
    std::string copy(s);
    TrimBlanks(copy);
    return copy;
}

bool RemoveChar(std::string& s, char c) {
    const size_t before = s.size();
    s.erase(std::remove(s.begin(), s.end(), c), s.end());
    return s.size() != before;
}

bool RemoveChars(std::string& s, const CharSet& set) {
    const size_t before = s.size();
    s.erase(std::remove_if(s.begin(), s.end(), [&](char c) { return set.test(Code(c)); }), s.end());
    return s.size() != before;
}

std::string DeletedCopy(std::string_view s, int index, int count) {
    std::string copy(s);
    // std::string::erase cuts count at the end of the copy: "abcdef" with index 2 and count 10
    // gives "a".
    if (index < 1 || static_cast<size_t>(index) > s.size() || count <= 0) return copy;
    copy.erase(static_cast<size_t>(index) - 1, static_cast<size_t>(count));
    return copy;
}

void KeepRange(std::string& s, int index, int count) {
    // Raising index to 1 leaves count unchanged, so "abcdef" with index 0 and count 3 keeps "abc".
    if (index < 1) index = 1;
    if (count <= 0 || static_cast<size_t>(index) > s.size()) {
        s.clear();
        return;
    }
    s = s.substr(static_cast<size_t>(index) - 1, static_cast<size_t>(count));
}

std::string RightPart(std::string_view s, int count) {
    if (count <= 0) return {};
    // n never exceeds the size, so the start index size - n cannot underflow.
    const size_t n = std::min(s.size(), static_cast<size_t>(count));
    return std::string(s.substr(s.size() - n));
}

char UpperChar(char c) {
    const unsigned char u = Code(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
    // Only these three letters beyond ASCII are raised; other small letters such as é stay
    // unchanged.
    if (u == 0xE4 || u == 0xF6 || u == 0xFC) return static_cast<char>(u - 32); // ä ö ü
    return c;
}

std::string UpperText(std::string_view s) {
    std::string result(s);
    for (char& c : result)
        c = UpperChar(c);
    return result;
}

char LowerChar(char c) {
    // Uses the full folding table, so LowerChar turns É into é while LowerText leaves it as it is.
    return static_cast<char>(Folded(c));
}

std::string LowerText(std::string_view s) {
    std::string result(s);
    for (char& c : result) {
        const unsigned char u = Code(c);
        if ((u >= 'A' && u <= 'Z') || u == 0xC4 || u == 0xD6 || u == 0xDC) // Ä Ö Ü
            c = static_cast<char>(u + 32);
    }
    return result;
}

std::string SignText(bool flag) {
    return flag ? "+" : "-";
}

bool SameTextFolded(std::string_view a, std::string_view b) {
    // With equal sizes, the folded prefix test covers the whole of both texts.
    return a.size() == b.size() && StartsWithImpl(a, b, true);
}

int CompareFolded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Folded codes are 0..255, so the difference stays within -255..255. Example: "abc"
        // against "ABD" folds to 'c' - 'd' = -1.
        const int diff = Folded(a[i]) - Folded(b[i]);
        if (diff != 0) return diff;
    }
    // Computed in long long and clamped, so lengths beyond the int range cannot overflow the
    // result.
    const long long diff = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
    return static_cast<int>(std::clamp<long long>(diff, INT_MIN, INT_MAX));
}

int FindInBuffer(const char* sub, const char* s, int subLen, int to, int from, bool ignoreCase,
                 int sLen) {
    if (sub == nullptr || s == nullptr) return -1;
    // A text measured as zero-length still leaves subLen or sLen at 0 and fails the next test.
    if (subLen == 0) subLen = LengthOf(sub);
    if (sLen == 0) sLen = LengthOf(s);
    if (subLen <= 0 || sLen <= 0 || sLen < subLen) return -1;
    // last is the final start position at which sub still fits. Example: sub "ab" in "xabab" gives
    // last 3, so a backward search from 4 down to 0 tries 3 first and returns 3.
    const int last = sLen - subLen;
    if (from <= to) {
        for (int p = std::max(from, 0), end = std::min(to, last); p <= end; ++p)
            if (MatchesAt(sub, s + p, subLen, ignoreCase)) return p;
    } else {
        for (int p = std::min(from, last), end = std::max(to, 0); p >= end; --p)
            if (MatchesAt(sub, s + p, subLen, ignoreCase)) return p;
    }
    return -1;
}

int FindText(std::string_view sub, std::string_view s, int fromPos, int toPos) {
    return FindPosition(sub, s, fromPos, toPos, false);
}

int FindTextFolded(std::string_view sub, std::string_view s, int fromPos, int toPos) {
    return FindPosition(sub, s, fromPos, toPos, true);
}

bool StartsWith(std::string_view sub, std::string_view s) {
    return StartsWithImpl(sub, s, false);
}

bool StartsWithFolded(std::string_view sub, std::string_view s) {
    return StartsWithImpl(sub, s, true);
}

int FindCharInSet(const CharSet& set, std::string_view s, int fromPos, int toPos) {
    // Both bounds are clamped to 1..len in each direction, so no position outside s is read; an
    // empty s gives 0.
    const int len = ClampedSize(s.size());
    if (fromPos <= toPos) {
        for (int p = std::max(fromPos, 1), end = std::min(toPos, len); p <= end; ++p)
            if (set.test(Code(s[p - 1]))) return p;
    } else {
        for (int p = std::min(fromPos, len), end = std::max(toPos, 1); p >= end; --p)
            if (set.test(Code(s[p - 1]))) return p;
    }
    return 0;
}

bool ReplaceAll(std::string& s, std::string_view oldText, std::string_view newText, bool ignoreCase,
                bool rescan) {
    // Nothing can match an empty oldText or a longer oldText; s is left untouched.
    if (oldText.empty() || s.size() < oldText.size()) return false;
    const int oldLen = ClampedSize(oldText.size());
    const bool longer = newText.size() > oldText.size();
    std::string out;
    std::string carry; // inserted text that a rescan still has to search
    size_t read = 0;   // next unread character of s
    bool replaced = false;
    // Marks a replacement. Without rescan the new text goes straight to out. With rescan it waits
    // in carry, so the next pass searches it together with the following characters of s.
    const auto insert = [&] {
        replaced = true;
        if (!rescan) {
            out += newText;
        } else if (longer) {
            // An occurrence starting at the first character of a longer newText would end inside
            // it, and that case is skipped anyway, so the character goes straight to out.
            out += newText.front();
            carry.assign(newText.substr(1));
        } else {
            carry.assign(newText);
        }
    };
    for (;;) {
        if (!carry.empty()) {
            // An occurrence that starts inside the carried text and may run on into s.
            const size_t tail = std::min(oldText.size() - 1, s.size() - read);
            const std::string window = carry + s.substr(read, tail);
            const int q =
                FindInBuffer(oldText.data(), window.data(), oldLen, ClampedSize(carry.size()) - 1,
                             0, ignoreCase, ClampedSize(window.size()));
            if (q < 0) {
                out += carry;
                carry.clear();
                continue;
            }
            out.append(carry, 0, static_cast<size_t>(q));
            // Moving on by one character lets a later occurrence that overlaps this one still be
            // found.
            if (static_cast<size_t>(q) + oldText.size() <= carry.size()) {
                out += carry[static_cast<size_t>(q)]; // wholly inserted text: leave it be
                carry.erase(0, static_cast<size_t>(q) + 1);
                continue;
            }
            // An occurrence running past carry consumes q + oldText.size() - carry.size()
            // characters of s, at least 1, so the loop always advances. Example: "|x|" by "|" in
            // "|x|x|": the first hit leaves read 3 and carry "|". The window "|x|" matches at 0,
            // read becomes 5 and carry is "|" again. That window is too short, so "|" is flushed.
            read += static_cast<size_t>(q) + oldText.size() - carry.size();
            carry.clear();
            insert();
            continue;
        }
        if (read >= s.size()) break;
        const int p = FindInBuffer(oldText.data(), s.data() + read, oldLen, INT_MAX, 0, ignoreCase,
                                   ClampedSize(s.size() - read));
        if (p < 0) {
            out.append(s, read);
            break;
        }
        out.append(s, read, static_cast<size_t>(p));
        read += static_cast<size_t>(p) + oldText.size();
        insert();
    }
    // s is reassigned only when something was replaced, so false leaves it as it was.
    if (!replaced) return false;
    s = std::move(out);
    return true;
}

bool ReplaceCase(std::string& s, std::string_view oldText, std::string_view newText, bool rescan) {
    return ReplaceAll(s, oldText, newText, false, rescan);
}

bool ReplaceFolded(std::string& s, std::string_view oldText, std::string_view newText,
                   bool rescan) {
    return ReplaceAll(s, oldText, newText, true, rescan);
}

int ItemCount(std::string_view s, char d) {
    if (s.empty()) return 0;
    // A text of delimiters only still has one more item than delimiters: "," counts 2.
    return 1 + ClampedSize(static_cast<size_t>(std::count(s.begin(), s.end(), d)));
}

std::string ItemAt(std::string_view s, int index, char d) {
    if (s.empty() || index < 1) return {};
    size_t start = 0;
    // Skips index - 1 delimiters; the item runs to the next d or the end. Example: "a,b,c" with
    // index 2 gives "b"; "a," with index 2 gives the empty last item.
    for (int i = 1; i < index; ++i) {
        const size_t next = s.find(d, start);
        if (next == std::string_view::npos) return {};
        start = next + 1;
    }
    const size_t end = s.find(d, start);
    return std::string(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
}

bool HasItem(std::string_view s, std::string_view item, char d) {
    return HasItemImpl(s, item, d, false);
}

bool HasItemFolded(std::string_view s, std::string_view item, char d) {
    return HasItemImpl(s, item, d, true);
}

void NormalizeItems(std::string& s, char d) {
    // Each item loses the blanks around it; items left empty disappear with their delimiter.
    std::string out;
    size_t start = 0;
    // Using <= lets the last item be processed, whether it follows a final d or s has no d at all;
    // start then passes the size and ends the loop.
    while (start <= s.size()) {
        size_t end = s.find(d, start);
        if (end == std::string::npos) end = s.size();
        size_t first = start, last = end;
        while (first < last && IsBlank(s[first]))
            ++first;
        while (last > first && IsBlank(s[last - 1]))
            --last;
        if (first < last) {
            // The delimiter is written only between kept items, so empty items drop out together
            // with their delimiter.
            if (!out.empty()) out += d;
            out.append(s, first, last - first);
        }
        start = end + 1;
    }
    s = std::move(out);
}

std::string PadText(std::string_view s, int minLen, char fill) {
    // long long is needed because -INT_MIN does not fit in int.
    const long long wanted = minLen < 0 ? -static_cast<long long>(minLen) : minLen;
    const long long missing = wanted - static_cast<long long>(s.size());
    if (missing <= 0) return std::string(s);
    const std::string padding(static_cast<size_t>(missing), fill);
    if (minLen < 0) return std::string(s) + padding;
    const bool digitFill = fill >= '0' && fill <= '9';
    // Example: "-5" with minLen 4 and fill '0' misses 2 characters and gives "-005"; fill ' '
    // gives "  -5".
    if (digitFill && !s.empty() && s.front() == '-')
        return std::string(1, '-').append(padding).append(s.substr(1));
    return padding + std::string(s);
}

int DigitValue(char c) {
    return kDigit[Code(c)];
}

int64_t ParseInteger(bool hex, std::string_view s, int len) {
    const size_t n = len <= 0 ? 0 : std::min(s.size(), static_cast<size_t>(len));
    if (n == 0) return 0;
    const uint64_t base = hex ? 16 : 10;
    // The '-' is honoured only as the first character: value starts at 0 and the digits follow
    // from index 1. Example: hex "-1F" with len 3 gives 1, then 1 * 16 + 15 = 31, then -31.
    const bool negative = s.front() == '-';
    uint64_t value = negative ? 0 : static_cast<uint64_t>(DigitValue(s.front()));
    for (size_t i = 1; i < n; ++i)
        value = value * base + static_cast<uint64_t>(DigitValue(s[i]));
    // Negating in unsigned arithmetic wraps modulo 2^64 instead of overflowing.
    if (negative) value = 0 - value;
    return static_cast<int64_t>(value);
}

} // namespace qv
