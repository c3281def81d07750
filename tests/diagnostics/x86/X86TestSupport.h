// Fakes for the code analyser's tests: memory made of byte blocks at chosen addresses with
// unreadable holes, and hooks answering from tables. Test side only.
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyser.h"
#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace X86Test {

// Byte blocks at fixed addresses; everything else is unreadable, and so are the bytes
// marked with Hide. Counts the reads so that tests can see none strays.
class TFakeMemory : public X86::IMemoryReader {
public:
    // Stores one map entry per byte, so overlapping Puts overwrite earlier bytes; the address
    // wraps modulo 2^32.
    void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes_[address + static_cast<uint32_t>(i)] = bytes[i];
    }
    // Little-endian: 0x00405000 is stored as 00 50 40 00.
    void Put32(uint32_t address, uint32_t value) {
        Put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    }
    // No terminating zero is added, unlike TCodeWriter::Text.
    void PutText(uint32_t address, const std::string& text) {
        Put(address, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Removing the bytes makes any read that touches them fail; erasing a byte that is not present
    // does nothing.
    void Hide(uint32_t address, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            bytes_.erase(address + i);
    }
    // Stops with false at the first missing byte or at a wrap past 0xFFFFFFFF; the bytes before
    // that point may already be written to destination.
    bool Read(uint32_t address, void* destination, uint32_t count) override {
        ++reads;
        auto* out = static_cast<uint8_t*>(destination);
        for (uint32_t i = 0; i < count; ++i) {
            const auto at = bytes_.find(address + i);
            if (at == bytes_.end() || address + i < address) return false;
            out[i] = at->second;
        }
        return true;
    }
    // Counts every call to Read, including those that fail.
    int reads = 0;

private:
    std::map<uint32_t, uint8_t> bytes_;
};

class TFakeHooks : public X86::ICodeAnalyserHooks {
public:
    // A single region [regionStart, regionStart + regionSize); the default size of 2^32 covers the
    // whole address space, which is why it is 64-bit.
    bool QueryRegion(uint32_t address, X86::TMemoryRegion& region) override {
        if (address < regionStart || address - regionStart >= regionSize) return false;
        region.committed = true;
        region.start = regionStart;
        region.size = regionSize;
        region.allocationBase = allocationBase;
        return true;
    }
    std::string ExportNameAt(uint32_t address) override { return Find(exports, address); }
    std::string DebugNameAt(uint32_t address) override { return Find(debugNames, address); }
    // start -> (size, name); the first module in address order that contains the address gives the
    // name.
    std::string ForeignModuleName(uint32_t address) override {
        for (const auto& [start, entry] : foreignModules)
            if (address >= start && address - start < entry.first) return entry.second;
        return {};
    }
    // Uses the entry with the greatest key not above the address: with {0x1000: 10, 0x1010: 11},
    // 0x100F gives 10, 0x1010 gives 11 and 0xFFF gives 0.
    int LineNumberAt(uint32_t address) override {
        auto at = lines.upper_bound(address);
        if (at == lines.begin()) return 0;
        return (--at)->second;
    }
    // The same routines for every address.
    X86::TSpecialRoutines SpecialRoutinesFor(uint32_t) override { return special; }
    std::string ClassNameAt(uint32_t reference) override { return Find(classNames, reference); }

    uint32_t regionStart = 0;
    uint64_t regionSize = 0x100000000ull;
    uint32_t allocationBase = 0;
    std::map<uint32_t, std::string> exports, debugNames, classNames;
    std::map<uint32_t, std::pair<uint32_t, std::string>> foreignModules; // start -> size, name
    std::map<uint32_t, int> lines; // address -> line number from there on
    X86::TSpecialRoutines special;

private:
    // Only an exact key match answers; any other key gives an empty string.
    static std::string Find(const std::map<uint32_t, std::string>& table, uint32_t key) {
        const auto at = table.find(key);
        return at == table.end() ? std::string() : at->second;
    }
};

// Each value is cut to its low 8 bits.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// "8B 45 08" -> bytes; false on a malformed text.
inline bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Writes code bytes from the test's own notation: hex bytes, labels, and branches or
// addresses that name labels (resolved when written to memory).
class TCodeWriter {
public:
    // origin is the address that the first written byte will have.
    explicit TCodeWriter(uint32_t origin) : origin_(origin) {}

    TCodeWriter& Hex(const std::string& text) {
        std::vector<uint8_t> bytes;
        if (!ParseHex(text, bytes)) throw std::invalid_argument("bad hex: " + text);
        code_.insert(code_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TCodeWriter& Label(const std::string& name) {
        // A label takes the address of the next byte to be written; defining the same name again
        // replaces it.
        labels_[name] = Here();
        return *this;
    }
    // opcode bytes, then a displacement of size 1 or 4 to label from the instruction's end.
    TCodeWriter& Branch(const std::string& opcode, const std::string& label, int size = 4) {
        Hex(opcode);
        fixups_.push_back({code_.size(), label, size, true});
        code_.resize(code_.size() + size);
        return *this;
    }
    // opcode bytes (may be empty), then the 32-bit address of label, then more bytes.
    TCodeWriter& Address(const std::string& opcode, const std::string& label,
                         const std::string& after = "") {
        Hex(opcode);
        fixups_.push_back({code_.size(), label, 4, false});
        code_.resize(code_.size() + 4);
        return Hex(after);
    }
    TCodeWriter& Dd(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            code_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    // The text is followed by a zero byte.
    TCodeWriter& Text(const std::string& text) {
        code_.insert(code_.end(), text.begin(), text.end());
        code_.push_back(0);
        return *this;
    }
    uint32_t Here() const { return origin_ + static_cast<uint32_t>(code_.size()); }
    // Throws std::out_of_range for an unknown label.
    uint32_t At(const std::string& label) const { return labels_.at(label); }

    // Fixups are resolved only here, so a label may be defined after the branch that uses it; each
    // value is stored little-endian, cut to its field size.
    void WriteTo(TFakeMemory& memory) {
        for (const TFixup& f : fixups_) {
            const uint32_t target = labels_.at(f.label);
            const uint32_t end = origin_ + static_cast<uint32_t>(f.offset + f.size);
            const uint32_t value = f.relative ? target - end : target;
            for (int i = 0; i < f.size; ++i)
                code_[f.offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        memory.Put(origin_, code_);
    }

private:
    // offset is the field's index in code_, and relative selects a displacement from the field's
    // end rather than an absolute address.
    struct TFixup {
        size_t offset;
        std::string label;
        int size;
        bool relative;
    };
    uint32_t origin_;
    std::vector<uint8_t> code_;
    std::map<std::string, uint32_t> labels_;
    std::vector<TFixup> fixups_;
};

} // namespace X86Test
