// Test helpers for the debug-information readers: annotated hex fixtures, a fake loader host
// (files, times, resources and module layout in memory) and a short way to describe a table.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::diag::test {

// The root comes from the QV_SOURCE_DIR macro, which must be defined when the tests are built.
inline std::string FixturePath(const std::string& name) {
    return std::string(QV_SOURCE_DIR) + "/tests/diagnostics/debuginfo/fixtures/" + name;
}

// Binary mode keeps "\r\n" untranslated, so a map read here keeps any carriage returns it holds. A
// file that cannot be opened throws rather than reading as empty.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Annotated hex: pairs of hex digits and "quoted ASCII" (no escapes); "#" starts a comment
// that runs to the end of the line.
inline std::vector<uint8_t> ParseHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Each branch advances i itself, which is why the loop header has no increment.
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // The skip stops on the newline without consuming it. The newline then falls to the final
        // branch as ignored filler.
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '"') {
            // Text between quotes is copied byte for byte with no escapes, so a quoted run can
            // never contain a quote.
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos) throw std::runtime_error("unterminated string");
            bytes.insert(bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         text.begin() + static_cast<std::ptrdiff_t>(end));
            i = end + 1;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            // Hex digits must come in adjacent pairs. "4 D" throws at the offset of the 4, while
            // "4D" gives the single byte 0x4D.
            if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
                throw std::runtime_error("odd hex digit at " + std::to_string(i));
            bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
            i += 2;
        } else {
            // Spaces, newlines and any other characters are skipped, so fixtures can lay bytes out
            // freely.
            ++i;
        }
    }
    return bytes;
}

inline std::vector<uint8_t> HexFixture(const std::string& name) {
    return ParseHex(ReadText(FixturePath(name)));
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Every hook answers from public fields that a test fills beforehand. The address argument is
// ignored, so every module sees the same layout and resources.
class TFakeHost : public TDebugInfoHost {
public:
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, uint32_t> times;
    bool hasLayout = false;
    TModuleLayout layout;
    std::vector<uint8_t> resource;
    bool hasResource = false;
    std::vector<uint8_t> settings;
    std::vector<uint8_t> moduleDebugData;
    std::vector<std::string> reads; // every file name asked for, in order

    // out is always overwritten, even when hasLayout is false, so callers must go by the return
    // value.
    bool ModuleLayout(TAddress, TModuleLayout& out) override {
        out = layout;
        return hasLayout;
    }
    bool PackedDebugResource(TAddress, std::span<const uint8_t>& bytes) override {
        bytes = resource;
        return hasResource;
    }
    // Settings and module debug data count as present only when non-empty. The layout and packed
    // resource have their own flags instead, so an empty packed resource can still be reported as
    // present.
    bool SettingsResource(TAddress, std::span<const uint8_t>& bytes) override {
        bytes = settings;
        return !settings.empty();
    }
    bool ModuleDebugData(TAddress, std::vector<uint8_t>& bytes) override {
        bytes = moduleDebugData;
        return !moduleDebugData.empty();
    }
    // The name is logged before the lookup, so failed opens also appear in reads. Nullptr stands
    // for a missing file.
    std::unique_ptr<TFileBytes> OpenFile(const std::string& name) override {
        // The returned object owns a copy of the bytes, so its span stays valid while the object
        // lives, and the files map is never touched.
        struct TCopy : TFileBytes {
            std::vector<uint8_t> bytes;
            std::span<const uint8_t> Bytes() const override { return bytes; }
        };
        reads.push_back(name);
        auto it = files.find(name);
        if (it == files.end()) return nullptr;
        auto copy = std::make_unique<TCopy>();
        copy->bytes = it->second;
        return copy;
    }
    // Existence depends only on files, while FileDosTime depends only on times. A test can
    // therefore give a time to a file that does not exist.
    bool FileExists(const std::string& name) override { return files.count(name) != 0; }
    bool FileDosTime(const std::string& name, uint32_t& time) override {
        auto it = times.find(name);
        if (it == times.end()) return false;
        time = it->second;
        return true;
    }
};

// A DOS date and time: year, month, day, hour, minute.
inline uint32_t DosTime(int year, int month, int day, int hour = 12, int minute = 0) {
    // The date is packed as year - 1980 from bit 9, month in bits 5 to 8 and day in bits 0 to 4.
    // The time holds hour from bit 11 and minute in bits 5 to 10, with seconds zero. The date
    // forms the high 16 bits of the result.
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
    const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5);
    return date << 16 | time;
}

// One line per entry, for readable comparisons in failure messages.
inline std::string Dump(const TMapFile& table) {
    std::ostringstream out;
    // Numbers print as uppercase hex without a prefix, so 0x401000 prints as "401000", matching
    // the expected strings.
    out << std::hex << std::uppercase;
    for (const TMfSegment& s : table.segments)
        out << "S " << (s.code ? "code " : "data ") << s.start << " " << s.length << " " << s.name
            << (s.lineInfo ? " lines" : "") << "\n";
    for (const TMfPublic& p : table.publics)
        out << "P " << (p.code ? "code " : "data ") << p.address << " " << p.name << "\n";
    for (const TMfLine& l : table.lines)
        out << "L " << std::dec << l.line << std::hex << " " << l.address << "\n";
    // An entry point of 0 counts as absent and prints nothing.
    if (table.entryPoint) out << "E " << table.entryPoint << "\n";
    return out.str();
}

} // namespace qv::diag::test
