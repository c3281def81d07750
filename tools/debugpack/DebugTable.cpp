#include "tools/debugpack/DebugTable.h"

#include <cxxabi.h>

#include <cctype>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

namespace qv::debugpack {

namespace {

bool StartsWith(const std::string& s, size_t at, const char* prefix) {
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

// Past the symbol of an operator name ("operator" already matched at `at` - 8): the longest
// operator token, so that "operator+<char>" keeps "<char>" as template arguments. Conversions
// and new/delete go on as text.
size_t SkipOperatorSymbol(const std::string& s, size_t at) {
    static const char* const tokens[] = {
        "<<=", ">>=", "->*", "<=>", "()", "[]", "->", "<<", ">>", "<=", ">=", "==", "!=",
        "&&",  "||",  "++",  "--",  "+=", "-=", "*=", "/=", "%=", "^=", "&=", "|=", "+",
        "-",   "*",   "/",   "%",   "^",  "&",  "|",  "~",  "!",  "=",  "<",  ">",  ","};
    for (const char* token : tokens)
        if (StartsWith(s, at, token)) return at + std::strlen(token);
    return at;
}

bool IsOperatorAt(const std::string& s, size_t at) {
    return StartsWith(s, at, "operator") && (at == 0 || s[at - 1] == ':' || s[at - 1] == ' ') &&
           (at + 8 >= s.size() || !std::isalnum(static_cast<unsigned char>(s[at + 8])) ||
            s[at + 8] == ' ');
}

size_t MatchingClose(const std::string& s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(' || s[i] == '<' || s[i] == '[' || s[i] == '{') ++depth;
        if (s[i] == ')' || s[i] == '>' || s[i] == ']' || s[i] == '}') {
            if (--depth == 0) return i;
        }
    }
    return std::string::npos;
}

size_t SkipQualifiers(const std::string& s, size_t at) {
    for (bool more = true; more;) {
        more = false;
        for (const char* q : {" const", " volatile", " &&", " &", " noexcept"}) {
            if (StartsWith(s, at, q)) {
                at += std::strlen(q);
                more = true;
            }
        }
    }
    return at;
}

// Removes a template function's return type: the text up to the last blank outside brackets
// that comes before any operator name.
std::string DropReturnType(const std::string& s) {
    int depth = 0;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (depth == 0 && IsOperatorAt(s, i)) break;
        if (c == '(' || c == '<' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == '>' || c == ']' || c == '}')
            --depth;
        else if (c == ' ' && depth == 0)
            cut = i;
    }
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string Demangle(const std::string& mangled) {
    int status = 0;
    char* text = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !text) return {};
    std::string result(text);
    std::free(text);
    return result;
}

std::string Dotted(const std::string& name) {
    std::string result;
    result.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            result.push_back('.');
            ++i;
        } else {
            result.push_back(name[i]);
        }
    }
    return result;
}

} // namespace

std::string StripParameters(const std::string& demangled) {
    std::string s = demangled;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (depth == 0 && IsOperatorAt(s, i)) {
            i = SkipOperatorSymbol(s, i + 8) - 1;
            continue;
        }
        const char c = s[i];
        if (c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ']' || c == '}') {
            --depth;
        } else if (c == '(' && depth == 0) {
            if (StartsWith(s, i, "(anonymous namespace)")) {
                i += std::strlen("(anonymous namespace)") - 1;
                continue;
            }
            const size_t close = MatchingClose(s, i);
            if (close == std::string::npos) return DropReturnType(s.substr(0, i));
            const size_t after = SkipQualifiers(s, close + 1);
            if (StartsWith(s, after, "::")) {
                s.erase(i, after - i); // an enclosing function's parameters
                --i;
                continue;
            }
            return DropReturnType(s.substr(0, i));
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        }
    }
    return DropReturnType(s);
}

std::string PublicName(const TDwarfFunction& function) {
    if (function.linkageName.compare(0, 2, "_Z") == 0) {
        const std::string demangled = Demangle(function.linkageName);
        if (!demangled.empty()) return Dotted(StripParameters(demangled));
    }
    if (!function.name.empty()) return Dotted(function.name);
    return SymbolName(function.linkageName);
}

std::string SymbolName(const std::string& symbol) {
    std::string name = symbol;
    if (name.compare(0, 3, "__Z") == 0) name.erase(0, 1); // i386 adds "_" to every C-level name
    if (name.compare(0, 2, "_Z") == 0) {
        const std::string demangled = Demangle(name);
        if (!demangled.empty()) return Dotted(StripParameters(demangled));
    }
    if (!name.empty() && name[0] == '_') name.erase(0, 1);
    const size_t at = name.rfind('@');
    if (at != std::string::npos && at > 0 && at + 1 < name.size() &&
        name.find_first_not_of("0123456789", at + 1) == std::string::npos)
        name.resize(at);
    return name;
}

std::string FitName(const std::string& name, size_t limit) {
    std::string fitted = name;
    size_t from = 0;
    while (fitted.size() > limit) {
        const size_t open = fitted.find('<', from);
        if (open == std::string::npos) break;
        const size_t close = MatchingClose(fitted, open);
        if (close == std::string::npos) break;
        if (fitted.compare(open, close - open + 1, "<...>") != 0)
            fitted.replace(open + 1, close - open - 1, "...");
        from = open + 5;
    }
    if (fitted.size() > limit) fitted.resize(limit);
    return fitted;
}

std::string UnitName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

namespace {

// A contiguous piece of one function inside the code section (relative addresses).
struct TPiece {
    uint32_t start, end;
    size_t function;
};

// The line table of one compile unit as address intervals: the last row at an address wins.
struct TInterval {
    uint64_t low, high;
    uint32_t file, line;
};

std::vector<TInterval> Intervals(const TCompileUnit& unit) {
    std::vector<TInterval> intervals;
    for (size_t i = 0; i + 1 < unit.rows.size(); ++i) {
        const TLineRow& row = unit.rows[i];
        if (row.endSequence) continue;
        const TLineRow& next = unit.rows[i + 1];
        if (next.address > row.address)
            intervals.push_back({row.address, next.address, row.file, row.line});
    }
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const TInterval& a, const TInterval& b) { return a.low < b.low; });
    return intervals;
}

const TInterval* IntervalAt(const std::vector<TInterval>& intervals, uint64_t address) {
    auto it = std::upper_bound(intervals.begin(), intervals.end(), address,
                               [](uint64_t a, const TInterval& i) { return a < i.low; });
    if (it == intervals.begin()) return nullptr;
    --it;
    return address < it->high ? &*it : nullptr;
}

const TInlineSite* InlineAt(const TDwarfFunction& function, uint64_t address) {
    for (const TInlineSite& site : function.inlines)
        for (const TAddressRange& r : site.ranges)
            if (address >= r.low && address < r.high) return &site;
    return nullptr;
}

class TTableBuilder {
public:
    TTableBuilder(const TDwarfInfo& dwarf, const TCodeRange& code, TBuildStats& stats)
        : dwarf_(dwarf), code_(code), stats_(stats), intervals_(dwarf.units.size()),
          names_(dwarf.functions.size()), files_(dwarf.functions.size()) {}

    diag::TPackedDebugInfo Build(const std::vector<TCoffSymbol>& symbols) {
        CollectPieces();
        for (const TPiece& piece : pieces_) {
            AddPublic(piece.start, piece.end - piece.start, Name(piece.function));
            spans_.push_back({piece.start, piece.end, File(piece.function)});
            AddLines(piece);
        }
        AddOrphanRows();
        BuildSegments();
        std::stable_sort(info_.lines.begin(), info_.lines.end(),
                         [](const auto& a, const auto& b) { return a.address < b.address; });
        EndLines();
        AddSymbols(symbols);
        std::stable_sort(info_.publics.begin(), info_.publics.end(),
                         [](const auto& a, const auto& b) { return a.address < b.address; });
        EndSymbolRoutines(symbols);
        KeepRoutinesNamedLikeTheirUnit();
        if (code_.entryRva >= code_.codeRva && code_.entryRva - code_.codeRva < code_.codeSize) {
            info_.hasEntryPoint = true;
            info_.entryPoint = code_.entryRva - code_.codeRva;
        }
        return std::move(info_);
    }

private:
    const std::string& Name(size_t function) {
        if (names_[function].empty()) names_[function] = PublicName(dwarf_.functions[function]);
        return names_[function];
    }

    // The source file of a function: the file of the line row at its entry (the defining file,
    // also where the declaration lies in a header), else its declaring file.
    const std::string& File(size_t f) {
        if (files_[f].has_value()) return *files_[f];
        const TDwarfFunction& function = dwarf_.functions[f];
        std::string file = function.file;
        uint64_t entry = UINT64_MAX;
        for (const TAddressRange& r : function.ranges)
            entry = std::min(entry, r.low);
        const TInterval* interval = IntervalAt(UnitIntervals(function.unit), entry);
        const auto& unitFiles = dwarf_.units[function.unit].files;
        if (const TInlineSite* site = InlineAt(function, entry); site && !site->callFile.empty()) {
            file = site->callFile;
        } else if (interval && interval->file < unitFiles.size() &&
                   !unitFiles[interval->file].empty()) {
            file = unitFiles[interval->file];
        }
        files_[f] = std::move(file);
        return *files_[f];
    }

    void CollectPieces() {
        const uint64_t codeStart = uint64_t{code_.imageBase} + code_.codeRva;
        stats_.functions = dwarf_.functions.size();
        for (size_t f = 0; f < dwarf_.functions.size(); ++f) {
            for (const TAddressRange& r : dwarf_.functions[f].ranges) {
                if (r.low < codeStart || r.high > codeStart + code_.codeSize) {
                    ++stats_.outsideCode;
                    continue;
                }
                pieces_.push_back({static_cast<uint32_t>(r.low - codeStart),
                                   static_cast<uint32_t>(r.high - codeStart), f});
            }
        }
        std::stable_sort(pieces_.begin(), pieces_.end(),
                         [](const TPiece& a, const TPiece& b) { return a.start < b.start; });
        // A piece starting inside the one before it is a second description of the same code.
        std::vector<TPiece> kept;
        for (const TPiece& piece : pieces_) {
            if (!kept.empty() && piece.start < kept.back().end) {
                ++stats_.duplicates;
                continue;
            }
            kept.push_back(piece);
        }
        pieces_ = std::move(kept);
    }

    void AddPublic(uint32_t address, uint32_t length, const std::string& name) {
        if (!info_.publics.empty() && info_.publics.back().address == address) return;
        info_.publics.push_back({FitName(name), address, length});
    }

    // One segment per run of code from one source file; alignment padding between two
    // functions of one file stays inside their segment.
    void BuildSegments() {
        std::stable_sort(spans_.begin(), spans_.end(),
                         [](const TSpan& a, const TSpan& b) { return a.start < b.start; });
        for (const TSpan& span : spans_) {
            const std::string unit = UnitName(span.file);
            if (!info_.segments.empty()) {
                auto& last = info_.segments.back();
                const uint32_t lastEnd = last.start + last.length;
                if (span.start < lastEnd) continue; // a second description of the same code
                if (last.name == unit && span.start - lastEnd < 16) {
                    last.length = span.end - last.start;
                    continue;
                }
            }
            info_.segments.push_back({span.start, span.end - span.start, unit, 0});
            segmentFiles_.push_back(span.file);
        }
    }

    // Line rows of code that no DWARF function covers (routines the compiler described only
    // in the line table) keep their file and line; their routine comes from the symbol table.
    void AddOrphanRows() {
        const uint64_t base = uint64_t{code_.imageBase} + code_.codeRva;
        struct TOrphan {
            uint32_t start, end, line;
            const std::string* file;
        };
        std::vector<TOrphan> orphans;
        for (size_t u = 0; u < dwarf_.units.size(); ++u) {
            const auto& files = dwarf_.units[u].files;
            for (const TInterval& i : UnitIntervals(u)) {
                if (i.low < base || i.high > base + code_.codeSize || i.file >= files.size())
                    continue;
                // A row that runs on past the end of the routine it starts in (into padding or
                // code no routine describes) keeps its line there.
                uint32_t start = static_cast<uint32_t>(i.low - base);
                uint32_t end = static_cast<uint32_t>(i.high - base);
                while (const TPiece* piece = PieceAt(start))
                    start = piece->end;
                if (start >= end) continue;
                auto next =
                    std::upper_bound(pieces_.begin(), pieces_.end(), start,
                                     [](uint32_t a, const TPiece& p) { return a < p.start; });
                if (next != pieces_.end()) end = std::min(end, next->start);
                orphans.push_back({start, end, i.line, &files[i.file]});
            }
        }
        std::stable_sort(orphans.begin(), orphans.end(),
                         [](const TOrphan& a, const TOrphan& b) { return a.start < b.start; });
        uint32_t coveredTo = 0;
        const TOrphan* previous = nullptr;
        for (const TOrphan& o : orphans) {
            if (o.start < coveredTo) continue; // another unit's description of the same code
            const bool continues =
                previous && previous->end == o.start && *previous->file == *o.file;
            if (continues) {
                spans_.back().end = o.end;
            } else {
                spans_.push_back({o.start, o.end, *o.file});
            }
            if (!continues || previous->line != o.line)
                info_.lines.push_back({static_cast<int32_t>(o.line), o.start});
            coveredTo = o.end;
            previous = &o;
            ++stats_.orphanRows;
        }
    }

    // Where a routine or a described run of rows ends and nothing new starts (alignment
    // padding, code the line table does not describe), the line before must not run on:
    // line 0 there.
    void EndLines() {
        std::vector<uint32_t> ends;
        for (const TSpan& span : spans_)
            ends.push_back(span.end);
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        const size_t before = info_.lines.size();
        for (uint32_t end : ends) {
            auto at = std::lower_bound(info_.lines.begin(), info_.lines.begin() + before, end,
                                       [](const auto& l, uint32_t a) { return l.address < a; });
            if (end >= code_.codeSize || (at != info_.lines.begin() + before && at->address == end))
                continue;
            if (at != info_.lines.begin() && std::prev(at)->line == 0) continue;
            info_.lines.push_back({0, end});
        }
        std::stable_sort(info_.lines.begin(), info_.lines.end(),
                         [](const auto& a, const auto& b) { return a.address < b.address; });
    }

    // Readers show a routine named exactly like its unit as the unit's "initialization"; a
    // C file "strnlen.c" defining strnlen keeps its routine name by naming the unit with its
    // extension (lookups by unit also try the name with ".cpp", ".h" and ".c").
    void KeepRoutinesNamedLikeTheirUnit() {
        for (const auto& pub : info_.publics) {
            auto it = std::upper_bound(info_.segments.begin(), info_.segments.end(), pub.address,
                                       [](uint32_t a, const auto& s) { return a < s.start; });
            if (it == info_.segments.begin()) continue;
            --it;
            if (pub.address - it->start >= it->length || it->name != pub.name) continue;
            const std::string& file =
                segmentFiles_[static_cast<size_t>(it - info_.segments.begin())];
            const size_t slash = file.find_last_of("/\\");
            it->name = slash == std::string::npos ? file : file.substr(slash + 1);
        }
    }

    const std::vector<TInterval>& UnitIntervals(size_t unit) {
        if (intervals_[unit].empty()) intervals_[unit] = Intervals(dwarf_.units[unit]);
        return intervals_[unit];
    }

    // The line of `address` (absolute) in the function's own file; false when it has none.
    bool LineAt(size_t f, uint64_t address, uint32_t& line, bool& fromInline) {
        const TDwarfFunction& function = dwarf_.functions[f];
        const std::string& file = File(f);
        fromInline = false;
        if (const TInlineSite* site = InlineAt(function, address)) {
            fromInline = true;
            if (site->callFile != file) return false;
            line = site->callLine;
            return true;
        }
        const TCompileUnit& unit = dwarf_.units[function.unit];
        const TInterval* interval = IntervalAt(UnitIntervals(function.unit), address);
        if (!interval || interval->file >= unit.files.size() || unit.files[interval->file] != file)
            return false;
        line = interval->line;
        return true;
    }

    void AddLines(const TPiece& piece) {
        const TDwarfFunction& function = dwarf_.functions[piece.function];
        const uint64_t base = uint64_t{code_.imageBase} + code_.codeRva;
        const uint64_t low = base + piece.start, high = base + piece.end;
        // Every address where the answer may change: line rows and inlined-code boundaries.
        std::vector<uint64_t> points{low};
        const std::vector<TInterval>& intervals = UnitIntervals(function.unit);
        auto from = std::upper_bound(intervals.begin(), intervals.end(), low,
                                     [](uint64_t a, const TInterval& i) { return a < i.low; });
        for (auto i = from; i != intervals.end() && i->low < high; ++i)
            points.push_back(i->low);
        for (const TInlineSite& site : function.inlines)
            for (const TAddressRange& r : site.ranges) {
                if (r.low > low && r.low < high) points.push_back(r.low);
                if (r.high > low && r.high < high) points.push_back(r.high);
            }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        bool first = true;
        for (uint64_t address : points) {
            uint32_t line;
            bool fromInline;
            // Code whose row names another file and no inlined call (as in split-off cold
            // parts) has no line of this routine: 0, so the line before does not run on.
            if (!LineAt(piece.function, address, line, fromInline)) line = 0;
            const uint32_t relative = static_cast<uint32_t>(address - base);
            if (!first && info_.lines.back().line == static_cast<int32_t>(line)) continue;
            info_.lines.push_back({static_cast<int32_t>(line), relative});
            if (fromInline) ++stats_.inlineLines;
            first = false;
        }
    }

    // Code without DWARF (assembler routines, libraries built without it) still gets its
    // routine names from the symbol table, so addresses there are not blamed on a neighbour.
    void AddSymbols(const std::vector<TCoffSymbol>& symbols) {
        std::map<uint32_t, std::string> extra;
        for (const TCoffSymbol& s : symbols) {
            const bool function = (s.type & 0x30) == 0x20;
            if (s.section != 1 || s.name.empty() || s.name[0] == '.' ||
                !(function || s.storageClass == 2) || s.value >= code_.codeSize)
                continue;
            if (Covered(s.value) || extra.count(s.value)) continue;
            extra[s.value] = FitName(SymbolName(s.name));
        }
        for (auto& [address, name] : extra) {
            info_.publics.push_back({name, address, 0});
            ++stats_.symbolPublics;
        }
    }

    // Where routines known only from a symbol end (the publics still of length 0, sorted):
    // at the next routine, and at the latest where the object file's contribution to the code
    // section that holds the symbol ends; a function-definition record's size ends it earlier.
    // Code between the end of one object's contribution and the next routine (another object
    // file's routines without symbols of their own, such as a library's static functions) thus
    // belongs to no routine rather than to the last name before it.
    void EndSymbolRoutines(const std::vector<TCoffSymbol>& symbols) {
        const std::vector<std::pair<uint32_t, uint32_t>> contributions =
            CodeContributions(symbols, code_.codeSize);
        std::map<uint32_t, uint32_t> sizes;
        for (const TCoffSymbol& s : symbols) {
            if (s.section == 1 && s.auxLength != 0 && s.value < code_.codeSize &&
                s.name[0] != '.')
                sizes[s.value] = static_cast<uint32_t>(
                    std::min<uint64_t>(uint64_t{s.value} + s.auxLength, code_.codeSize));
        }
        stats_.contributions = contributions.size();
        auto& publics = info_.publics;
        for (size_t i = 0; i < publics.size(); ++i) {
            if (publics[i].length != 0) continue;
            const uint32_t start = publics[i].address;
            uint32_t end = code_.codeSize;
            for (size_t j = i + 1; j < publics.size(); ++j) {
                if (publics[j].address > start) {
                    end = publics[j].address;
                    break;
                }
            }
            // The contribution holding the symbol: the last one starting at or before it.
            auto next = std::upper_bound(
                contributions.begin(), contributions.end(), start,
                [](uint32_t a, const std::pair<uint32_t, uint32_t>& c) { return a < c.first; });
            uint32_t limit = next != contributions.end() ? next->first : code_.codeSize;
            if (next != contributions.begin() && start < std::prev(next)->second)
                limit = std::prev(next)->second;
            if (limit < end) {
                end = limit;
                ++stats_.endedBySection;
            }
            if (const auto size = sizes.find(start); size != sizes.end() && size->second > start)
                end = std::min(end, size->second);
            publics[i].length = end > start ? end - start : 1;
        }
    }

    const TPiece* PieceAt(uint32_t address) const {
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), address,
                                   [](uint32_t a, const TPiece& p) { return a < p.start; });
        return it != pieces_.begin() && address < std::prev(it)->end ? &*std::prev(it) : nullptr;
    }
    bool Covered(uint32_t address) const { return PieceAt(address) != nullptr; }

    const TDwarfInfo& dwarf_;
    const TCodeRange& code_;
    TBuildStats& stats_;
    std::vector<std::vector<TInterval>> intervals_;
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> files_;
    std::vector<std::string> segmentFiles_;
    struct TSpan {
        uint32_t start, end;
        std::string file;
    };
    std::vector<TSpan> spans_;
    std::vector<TPiece> pieces_;
    diag::TPackedDebugInfo info_;
};

} // namespace

std::vector<std::pair<uint32_t, uint32_t>> CodeContributions(const std::vector<TCoffSymbol>& symbols,
                                                             uint32_t codeSize) {
    // Start -> the longest recorded length there (0: no auxiliary record or an empty section).
    std::map<uint32_t, uint32_t> lengths;
    for (const TCoffSymbol& s : symbols) {
        if (s.section == 1 && s.storageClass == 3 && s.type == 0 && s.name.size() > 1 &&
            s.name[0] == '.' && s.value < codeSize) {
            uint32_t& length = lengths[s.value];
            length = std::max(length, s.auxLength);
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> result;
    for (auto it = lengths.begin(); it != lengths.end(); ++it) {
        const auto next = std::next(it);
        // Without a length (import stubs) a contribution reaches up to the next one.
        uint64_t end = it->second != 0 ? uint64_t{it->first} + it->second
                       : next != lengths.end() ? next->first
                                               : codeSize;
        end = std::min<uint64_t>(end, codeSize);
        if (!result.empty() && it->first < result.back().second) continue; // overlaps: dropped
        result.push_back({it->first, static_cast<uint32_t>(end)});
    }
    return result;
}

diag::TPackedDebugInfo BuildPackedDebugInfo(const TDwarfInfo& dwarf,
                                            const std::vector<TCoffSymbol>& symbols,
                                            const TCodeRange& code, TBuildStats& stats) {
    TTableBuilder builder(dwarf, code, stats);
    return builder.Build(symbols);
}

} // namespace qv::debugpack
