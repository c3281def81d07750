// Reads the facts files that pe_facts.py writes from objdump's output (see ImageTools.cmake).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

// One "Section" line of a facts file: a decimal index, a name, then the virtual address and file
// offset in hex.
struct FactSection {
    unsigned index = 0;
    std::string name;
    uint32_t rva = 0;
    uint32_t fileOffset = 0;
};

// One "Export" line: a decimal ordinal, a hex address, then the name and forwarder as single
// words.
struct FactExport {
    uint32_t ordinal = 0;
    uint32_t rva = 0;
    std::string name;      // "-" when exported by ordinal only
    std::string forwarder; // "-" for an address entry
};

// Header fields are keyed by field name, and directories by index, mapping to an (rva, size) pair.
struct PeFacts {
    bool loaded = false;
    std::map<std::string, uint32_t> header;
    std::map<unsigned, std::pair<uint32_t, uint32_t>> directories;
    std::vector<FactSection> sections;
    std::vector<FactExport> exports;
};

// Each line's first word selects the record kind, and lines of any other kind are skipped; fields
// that fail to parse stay at their defaults, and the record is still kept. For example, "Directory
// 0 1a000 50" stores directories[0] = {0x1a000, 0x50}.
inline PeFacts ReadPeFacts(const std::string& path) {
    PeFacts facts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "Header") {
            std::string field;
            uint32_t value = 0;
            words >> field >> std::hex >> value;
            facts.header[field] = value;
        } else if (kind == "Directory") {
            unsigned index = 0;
            uint32_t rva = 0, size = 0;
            words >> std::dec >> index >> std::hex >> rva >> size;
            facts.directories[index] = {rva, size};
        } else if (kind == "Section") {
            FactSection s;
            words >> std::dec >> s.index >> s.name >> std::hex >> s.rva >> s.fileOffset;
            facts.sections.push_back(s);
        } else if (kind == "Export") {
            FactExport e;
            words >> std::dec >> e.ordinal >> std::hex >> e.rva >> e.name >> e.forwarder;
            facts.exports.push_back(e);
        }
    }
    // A missing or empty file, or one without Header lines, reads as not loaded, which the tests
    // check before using the facts.
    facts.loaded = !facts.header.empty();
    return facts;
}

} // namespace qv::test
