// Text utilities of the crash reporter: trimming, removal, case folding, search and replace,
// delimiter-separated item lists, padding and integer parsing on 8-bit (Windows-1252) text.
//
// Positions are 1-based unless a function says otherwise. Every function is re-entrant, keeps
// no state, never throws on its own (only std::bad_alloc from std::string can escape) and
// reports "nothing found" by its result (0, -1, false or the empty text).
#pragma once

#include <bitset>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

// <commdlg.h> maps FindText to FindTextA; the crash reporter's own FindText is meant here.
#ifdef FindText
#undef FindText
#endif

namespace qv {

// A set of 8-bit characters, indexed by the unsigned character code.
using CharSet = std::bitset<256>;

// A blank is any character with a code of 32 or below.
inline bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// CharSet holding every character of chars.
CharSet MakeCharSet(std::string_view chars);

// --- Trimming and removal ---------------------------------------------------------------

// Removes blanks at both ends; a text of blanks only becomes empty.
void TrimBlanks(std::string& s);
std::string TrimmedCopy(std::string_view s);
// Removes every c; true when anything was removed.
bool RemoveChar(std::string& s, char c);
// Removes every character in set; true when anything was removed.
bool RemoveChars(std::string& s, const CharSet& set);
// Copy of s with count characters deleted from index (1-based). An index outside 1..length
// or a count of 0 or less deletes nothing; the count is cut at the end of s.
std::string DeletedCopy(std::string_view s, int index, int count);
// s becomes its count characters from index (1-based); an index below 1 counts from 1, the
// range is cut at the end of s.
void KeepRange(std::string& s, int index, int count);
// The last count characters (all of s when count exceeds its length, empty when count <= 0).
std::string RightPart(std::string_view s, int count);

// --- Case ---------------------------------------------------------------------------------

// a-z, ä, ö, ü become A-Z, Ä, Ö, Ü; anything else is unchanged.
char UpperChar(char c);
std::string UpperText(std::string_view s);
// The case-folding table: A-Z and the Windows-1252 capitals À-Ö, Ø-Þ, Š, Œ, Ž, Ÿ to small.
char LowerChar(char c);
// A-Z, Ä, Ö, Ü become a-z, ä, ö, ü (narrower than the folding table).
std::string LowerText(std::string_view s);
// "+" when flag is set, "-" otherwise.
std::string SignText(bool flag);
// Same length and equal after folding.
bool SameTextFolded(std::string_view a, std::string_view b);
// Difference of the first differing folded codes, otherwise length(a) - length(b).
int CompareFolded(std::string_view a, std::string_view b);

// --- Searching ------------------------------------------------------------------------------

// Core search over character buffers. Positions are 0-based; a length of 0 means the length is
// found from the terminating zero. Searches forward when from <= to (start positions from
// `from` up to min(to, sLen - subLen)), backward otherwise (from min(from, sLen - subLen) down
// to `to`). Returns the 0-based position, or -1 when sub or s is missing or empty, s is
// shorter than sub, or nothing is found. Start positions below 0 are never tried.
int FindInBuffer(const char* sub, const char* s, int subLen, int to, int from, bool ignoreCase,
                 int sLen);
// Case-sensitive search between the 1-based positions fromPos and toPos (fromPos > toPos
// finds the last occurrence starting at or before fromPos). Either position 0 gives 0.
int FindText(std::string_view sub, std::string_view s, int fromPos = 1, int toPos = INT_MAX);
int FindTextFolded(std::string_view sub, std::string_view s, int fromPos = 1, int toPos = INT_MAX);
// Whether s begins with sub; an empty sub always matches.
bool StartsWith(std::string_view sub, std::string_view s);
bool StartsWithFolded(std::string_view sub, std::string_view s);
// 1-based position of the first character of s in set, scanning from fromPos to toPos (backward
// when fromPos > toPos; positions clamped to s), or 0.
int FindCharInSet(const CharSet& set, std::string_view s, int fromPos = 1, int toPos = INT_MAX);

// --- Replacing ------------------------------------------------------------------------------

// Replaces every occurrence of oldText, left to right; true when at least one was replaced.
// Without rescan the inserted text is never searched again. With rescan the search goes on
// inside the inserted text (from its first character when newText is not longer than oldText,
// from its second otherwise), so a replacement can create a further occurrence that is then
// replaced too: "|x|" -> "|" turns "|x|x|" into "|". An occurrence lying wholly inside the
// text just inserted is not replaced again; replacing it would never end (for example "a" by
// "aa", or "\n" by "\r\n").
bool ReplaceAll(std::string& s, std::string_view oldText, std::string_view newText, bool ignoreCase,
                bool rescan);
bool ReplaceCase(std::string& s, std::string_view oldText, std::string_view newText,
                 bool rescan = false);
bool ReplaceFolded(std::string& s, std::string_view oldText, std::string_view newText,
                   bool rescan = false);

// --- Item lists -----------------------------------------------------------------------------

// 0 for an empty text, else 1 + the number of d in s.
int ItemCount(std::string_view s, char d);
// The index-th item (1-based); empty when s is empty, index < 1 or s has fewer items.
std::string ItemAt(std::string_view s, int index, char d);
// Whether item occurs as a whole item of s (bounded by d or the ends); an empty item never
// matches.
bool HasItem(std::string_view s, std::string_view item, char d);
bool HasItemFolded(std::string_view s, std::string_view item, char d);
// Canonical list: no blanks around items, no empty items, no blanks at the ends; a list without
// content becomes empty. " a ,, b " with "," becomes "a,b".
void NormalizeItems(std::string& s, char d);

// --- Padding and parsing ----------------------------------------------------------------------

// Pads s to |minLen| characters with fill: on the left for minLen > 0, on the right for
// minLen < 0. A digit fill on the left goes between a leading "-" and the rest ("-005").
std::string PadText(std::string_view s, int minLen, char fill);
// Value of the first len characters of s in base 16 (hex) or 10; a leading "-" negates. No
// validation: every character counts with its digit value ("0"-"9" 0-9, "A"-"F" and "a"-"f"
// 10-15 in either base, anything else 0). len is cut at the length of s. Arithmetic wraps
// modulo 2^64.
int64_t ParseInteger(bool hex, std::string_view s, int len);
// Value of a character in the digit table above.
int DigitValue(char c);

} // namespace qv
