#include "crashreport/diagnostics/debuginfo/Demangle.h"

namespace qv::diag {

namespace {

// "::" becomes "." (built anew rather than replaced in place, which keeps GCC 12's
// -Wrestrict quiet at -O3).
std::string WithDots(std::string_view symbol) {
    std::string name;
    name.reserve(symbol.size());
    for (size_t i = 0; i < symbol.size(); ++i) {
        if (symbol[i] == ':' && i + 1 < symbol.size() && symbol[i + 1] == ':') {
            name.push_back('.');
            ++i;
        } else {
            name.push_back(symbol[i]);
        }
    }
    return name;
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
    std::string name = WithDots(symbol);
    if (name.empty() || name[0] != '@') return name;

    // Template owners ("@%Owner%@Member") keep their member part to put back after the cut.
    std::string suffix;
    if (name.size() >= 2 && name[1] == '%') {
        const size_t pair = name.rfind("%@");
        if (pair != std::string::npos) {
            suffix.push_back('.');
            suffix.append(name, pair + 2, std::string::npos);
        }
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
        if (name.size() > unit.size() + 2) {
            name.erase(0, unit.size() + 2);
            unitRemoved = true;
        } else {
            unit.clear();
        }
    }
    if (cut && !unitRemoved && !name.empty()) name.erase(0, 1);

    if (!name.empty() && name[0] == '%') name.erase(0, 1);
    if (!name.empty() && name[0] == '.') name[0] = '@';
    if (!name.empty() && name.back() == '.') name += destructor ? "Destroy" : "Create";
    TrimBlanks(name);
    if (!name.empty() && name.back() == '.') name += '?';
    return name;
}

} // namespace qv::diag
