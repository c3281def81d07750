/*
 * Turns mangled symbol names into readable dotted names and returns the first "@" segment as the
 * unit. "::" becomes "." first, and a name not starting with "@" is returned as it is then. From
 * ScanStart on, each "@" becomes "." and the first "$" cuts off the rest; the unit prefix is then
 * stripped, so "@Unit@TClass@Method$qqrv" gives "TClass.Method" with unit "Unit". A name ending in
 * "." after the cut gets "Create", or "Destroy" when the character two past the "$" is "d", so
 * "@Unit@TClass@$bctr$qqrv" gives "TClass.Create".
 */
#include "crashreport/diagnostics/Demangle.h"

namespace qv::diag {

namespace {

void ReplaceScopeOperators(std::string& name) {
    size_t at = 0;
    while ((at = name.find("::", at)) != std::string::npos)
        name.replace(at, 2, ".");
}

void TrimBlanks(std::string& text) {
    size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    size_t last = text.size();
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    text = text.substr(first, last - first);
}

// Where the scan for "@" separators starts: the third character, or for "@_$..." names of
// seven characters or more just past the first "$@" from the fifth character on.
size_t ScanStart(const std::string& name) {
    if (name.size() >= 7 && name[1] == '_' && name[2] == '$') {
        const size_t pair = name.find("$@", 4);
        if (pair != std::string::npos) return pair + 2;
    }
    return 2;
}

} // namespace

std::string DemangleSymbol(std::string_view symbol, std::string& unit) {
    unit.clear();
    std::string name(symbol);
    ReplaceScopeOperators(name);
    if (name.empty() || name[0] != '@') return name;

    // Template owners ("@%Owner%@Member") keep their member part to put back after the cut.
    std::string suffix;
    if (name.size() >= 2 && name[1] == '%') {
        const size_t pair = name.rfind("%@");
        if (pair != std::string::npos) suffix = "." + name.substr(pair + 2);
    }

    bool unitFound = false;
    bool cut = false;
    bool destructor = false;
    for (size_t k = ScanStart(name); k < name.size(); ++k) {
        if (name[k] == '@') {
            name[k] = '.';
            if (!unitFound) {
                unit = name.substr(1, k - 1);
                unitFound = true;
            }
        } else if (name[k] == '$') {
            destructor = k + 2 < name.size() && name[k + 2] == 'd';
            name.resize(k);
            name += suffix;
            cut = true;
            break;
        }
    }

    bool unitRemoved = false;
    if (unitFound) {
        // The unit is removed only when something follows "@unit."; for "@Unit." alone the unit is
        // cleared instead.
        if (name.size() > unit.size() + 2) {
            name.erase(0, unit.size() + 2);
            unitRemoved = true;
        } else {
            unit.clear();
        }
    }
    // A cut name that kept no unit loses its leading "@".
    if (cut && !unitRemoved && !name.empty()) name.erase(0, 1);

    if (!name.empty() && name[0] == '%') name.erase(0, 1);
    if (!name.empty() && name[0] == '.') name[0] = '@';
    if (!name.empty() && name.back() == '.') name += destructor ? "Destroy" : "Create";
    TrimBlanks(name);
    if (!name.empty() && name.back() == '.') name += '?';
    return name;
}

} // namespace qv::diag
