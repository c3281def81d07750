#include "tools/debugpack/DebugTable.h"

#include <cxxabi.h>

#include <cctype>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qv::debugpack {

namespace {

bool StartsWith(const std::string& s, size_t at, const char* prefix) {
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

// Past an operator name that starts at `at` ("operator" already matched): the symbol of a
// symbolic operator, or nothing for conversions and new/delete, whose names go on as text.
size_t SkipOperatorSymbol(const std::string& s, size_t at) {
    if (at < s.size() && s[at] == ' ') return at;
    if (StartsWith(s, at, "()") || StartsWith(s, at, "[]")) return at + 2;
    size_t end = at;
    while (end < s.size() && end - at < 3 && std::strchr("+-*/%^&|~!=<>,", s[end]))
        ++end;
    return end;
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
          names_(dwarf.functions.size()) {}

    diag::TPackedDebugInfo Build(const std::vector<TCoffSymbol>& symbols) {
        CollectPieces();
        for (const TPiece& piece : pieces_) {
            AddPublic(piece.start, Name(piece.function));
            AddSegment(piece);
            AddLines(piece);
        }
        AddSymbols(symbols);
        std::stable_sort(info_.publics.begin(), info_.publics.end(),
                         [](const auto& a, const auto& b) { return a.address < b.address; });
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

    void AddPublic(uint32_t address, const std::string& name) {
        if (!info_.publics.empty() && info_.publics.back().address == address) return;
        info_.publics.push_back({name, address});
    }

    // Alignment padding between two functions of one file stays inside their segment.
    void AddSegment(const TPiece& piece) {
        const std::string unit = UnitName(dwarf_.functions[piece.function].file);
        if (!info_.segments.empty()) {
            auto& last = info_.segments.back();
            if (last.name == unit && piece.start - (last.start + last.length) < 16) {
                last.length = piece.end - last.start;
                return;
            }
        }
        info_.segments.push_back({piece.start, piece.end - piece.start, unit, 0});
    }

    const std::vector<TInterval>& UnitIntervals(size_t unit) {
        if (intervals_[unit].empty()) intervals_[unit] = Intervals(dwarf_.units[unit]);
        return intervals_[unit];
    }

    // The line of `address` (absolute) in the function's own file; false when it has none.
    bool LineAt(const TDwarfFunction& function, uint64_t address, uint32_t& line,
                bool& fromInline) {
        fromInline = false;
        if (const TInlineSite* site = InlineAt(function, address)) {
            fromInline = true;
            if (site->callFile != function.file) return false;
            line = site->callLine;
            return true;
        }
        const TCompileUnit& unit = dwarf_.units[function.unit];
        const TInterval* interval = IntervalAt(UnitIntervals(function.unit), address);
        if (!interval || interval->file >= unit.files.size() ||
            unit.files[interval->file] != function.file)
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
            if (!LineAt(function, address, line, fromInline)) continue;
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
            extra[s.value] = SymbolName(s.name);
        }
        for (auto& [address, name] : extra) {
            info_.publics.push_back({name, address});
            ++stats_.symbolPublics;
        }
    }

    bool Covered(uint32_t address) const {
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), address,
                                   [](uint32_t a, const TPiece& p) { return a < p.start; });
        return it != pieces_.begin() && address < std::prev(it)->end;
    }

    const TDwarfInfo& dwarf_;
    const TCodeRange& code_;
    TBuildStats& stats_;
    std::vector<std::vector<TInterval>> intervals_;
    std::vector<std::string> names_;
    std::vector<TPiece> pieces_;
    diag::TPackedDebugInfo info_;
};

} // namespace

diag::TPackedDebugInfo BuildPackedDebugInfo(const TDwarfInfo& dwarf,
                                            const std::vector<TCoffSymbol>& symbols,
                                            const TCodeRange& code, TBuildStats& stats) {
    TTableBuilder builder(dwarf, code, stats);
    return builder.Build(symbols);
}

} // namespace qv::debugpack
