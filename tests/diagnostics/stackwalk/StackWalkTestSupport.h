// Fakes for the stack walker's tests: memory made of blocks, a main program with debug
// information and a system DLL without it (both real PE images in memory), a code builder
// with labels, and a stack builder that lays out frames as the calls would.
//
// Main program "fake.exe" at 00400000: code at 00401000, unit "fake.cpp", one public per
// routine, lines per routine. "sys.dll" at 10000000: exports only.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"
#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"
#include "tests/diagnostics/image/PeTestImage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace StackWalkTest {

constexpr uint32_t MainBase = 0x00400000;
constexpr uint32_t MainCode = MainBase + qv::test::kTextRva;
constexpr uint32_t SysBase = 0x10000000;
constexpr uint32_t SysCode = SysBase + qv::test::kTextRva;
// The stack is the 64 KiB range 0x00200000 to 0x00210000, below the main image; TFakeProcess
// zero-fills all of it so that any read inside succeeds.
constexpr uint32_t StackLow = 0x00200000;
constexpr uint32_t StackHigh = 0x00210000;

// Blocks of bytes at fixed addresses; everything else is unreadable.
class TBlockMemory final : public X86::IMemoryReader {
public:
    // A write that fits wholly inside one existing block is copied into it. Otherwise a new block
    // starts at address and replaces any block that already starts there. Writes into the
    // zero-filled stack therefore land in the stack block.
    void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (auto& [start, block] : blocks_) {
            if (address >= start && uint64_t{address} + bytes.size() <= start + block.size()) {
                std::copy(bytes.begin(), bytes.end(), block.begin() + (address - start));
                return;
            }
        }
        blocks_[address] = bytes;
    }
    void Put32(uint32_t address, uint32_t value) {
        Put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    }
    void Remove(uint32_t start) { blocks_.erase(start); }
    // Read looks only at the block starting at or below address, using upper_bound and then one
    // step back. A range running past that block's end fails even if another block follows right
    // after it. A zero count succeeds anywhere from a block's start up to its end.
    bool Read(uint32_t address, void* destination, uint32_t count) override {
        ++reads;
        if (throwAfter > 0 && reads >= throwAfter) throw std::runtime_error("injected");
        auto at = blocks_.upper_bound(address);
        if (at == blocks_.begin()) return false;
        --at;
        if (uint64_t{address} + count > at->first + uint64_t{at->second.size()}) return false;
        if (count) std::memcpy(destination, at->second.data() + (address - at->first), count);
        return true;
    }
    // Counts every call, including failed reads and the call that throws.
    uint64_t reads = 0;
    uint64_t throwAfter = 0; // > 0: the read with this number throws (internal-error tests)

private:
    std::map<uint32_t, std::vector<uint8_t>> blocks_;
};

class TRegionHooks final : public X86::ICodeAnalyserHooks {
public:
    struct TRegion {
        uint32_t start;
        uint32_t size;
        uint32_t allocationBase;
    };
    // Reports the first listed region that contains address, always as committed. Writing address
    // - r.start < r.size keeps the test from overflowing near the top of the address space.
    bool QueryRegion(uint32_t address, X86::TMemoryRegion& region) override {
        for (const TRegion& r : regions)
            if (address >= r.start && address - r.start < r.size) {
                region.committed = true;
                region.start = r.start;
                region.size = r.size;
                region.allocationBase = r.allocationBase;
                return true;
            }
        return false;
    }
    std::vector<TRegion> regions;
};

// Code with labels: Hex bytes, Label, Call/Jump to a label (rel32), Address of a label.
class TCode {
public:
    explicit TCode(uint32_t origin) : origin_(origin) {}
    // Spaces are dropped and the rest is read in pairs of hex digits, so "8B EC" gives 0x8B, 0xEC;
    // an odd trailing digit is ignored.
    TCode& Hex(const std::string& text) {
        std::string digits;
        for (char c : text)
            if (c != ' ') digits += c;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes_.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        return *this;
    }
    // Labels the address of the next byte; naming a label again moves it.
    TCode& Label(const std::string& name) {
        labels_[name] = Here();
        return *this;
    }
    TCode& Call(const std::string& label) { return Rel("E8", label); }
    // call rel32 to an address outside this code.
    TCode& CallTo(uint32_t target) {
        Hex("E8");
        // rel32 counts from the end of the 4-byte operand. Here() is just past E8, hence the +4.
        // E8 at 0x00401000 calling 0x10001000 gives 0x10001000 - 0x00401005 = 0x0FBFFFFB.
        const uint32_t value = target - (Here() + 4);
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    // The next instruction starts a new source line.
    TCode& Mark() {
        // Marks are addresses only; SetMainProgram turns them into line numbers.
        marks_.push_back(Here());
        return *this;
    }
    const std::vector<uint32_t>& Marks() const { return marks_; }
    TCode& Jump(const std::string& label) { return Rel("E9", label); }
    // opcode bytes then the absolute address of label.
    TCode& Address(const std::string& opcode, const std::string& label) {
        Hex(opcode);
        // Operands are left zero and filled in by Bytes(), so a label may be defined after its
        // use.
        fixups_.push_back({bytes_.size(), label, false});
        bytes_.resize(bytes_.size() + 4);
        return *this;
    }
    uint32_t Here() const { return origin_ + static_cast<uint32_t>(bytes_.size()); }
    uint32_t At(const std::string& label) const { return labels_.at(label); }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = bytes_;
        for (const TFixup& f : fixups_) {
            // end is the address just after the operand. A Jump at 0x00401000 to a label at
            // 0x00401010 stores 0x00401010 - 0x00401005 = 0x0B. labels_.at throws
            // std::out_of_range for a label never defined.
            const uint32_t end = origin_ + static_cast<uint32_t>(f.offset + 4);
            const uint32_t value = f.relative ? labels_.at(f.label) - end : labels_.at(f.label);
            for (int i = 0; i < 4; ++i)
                out[f.offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        return out;
    }

private:
    TCode& Rel(const std::string& opcode, const std::string& label) {
        Hex(opcode);
        fixups_.push_back({bytes_.size(), label, true});
        bytes_.resize(bytes_.size() + 4);
        return *this;
    }
    struct TFixup {
        size_t offset;
        std::string label;
        bool relative;
    };
    uint32_t origin_;
    std::vector<uint8_t> bytes_;
    std::map<std::string, uint32_t> labels_;
    std::vector<TFixup> fixups_;
    std::vector<uint32_t> marks_;
};

// Lays out a stack from its top down, as pushes would.
class TStackBuilder {
public:
    // top is one past the highest slot; esp starts there, and ebp starts at 0.
    explicit TStackBuilder(uint32_t top) : top_(top), esp_(top) {}
    TStackBuilder& Push(uint32_t value) {
        esp_ -= 4;
        slots_.push_back(value);
        return *this;
    }
    // push ebp; mov ebp, esp
    TStackBuilder& Frame() {
        Push(ebp_);
        ebp_ = esp_;
        return *this;
    }
    uint32_t Esp() const { return esp_; }
    uint32_t Ebp() const { return ebp_; }
    void SetEbp(uint32_t value) { ebp_ = value; }
    void WriteTo(TBlockMemory& memory) const {
        // Slot i sits at top - 4 * (i + 1), taken as an offset from esp. With top 0x00210000 and
        // two pushes, esp is 0x0020FFF8, slot 0 goes to offset 4 and slot 1 to offset 0. memcpy
        // stores the host's byte order.
        std::vector<uint8_t> bytes(top_ - esp_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            const uint32_t at = top_ - 4 * static_cast<uint32_t>(i + 1) - esp_;
            std::memcpy(bytes.data() + at, &slots_[i], 4);
        }
        // If top is at most StackHigh and esp at least StackLow, this copies into the stack block;
        // otherwise Put makes a separate block.
        memory.Put(esp_, bytes);
    }

private:
    uint32_t top_, esp_, ebp_ = 0;
    std::vector<uint32_t> slots_;
};

// The fake process: main program with debug information, sys.dll with exports.
class TFakeProcess final : public qv::diag::IStackWalkEnvironment {
public:
    TFakeProcess() {
        // Each region is its own allocation, from its base, so the hooks see the two images and
        // the stack as three allocations.
        hooks.regions = {{MainBase, qv::test::kTestImageSize, MainBase},
                         {SysBase, qv::test::kTestImageSize, SysBase},
                         {StackLow, StackHigh - StackLow, StackLow}};
        memory.Put(StackLow, std::vector<uint8_t>(StackHigh - StackLow, 0));
    }
    // Main program code (at MainCode) with one public per routine label given, the k-th
    // routine (by address, from 1) starting at line 100 * k; every marked instruction starts
    // the next line.
    void SetMainProgram(const TCode& code, const std::vector<std::string>& routines) {
        // The code must have been built with origin MainCode, because its bytes are copied to the
        // text RVA unchanged.
        const std::vector<uint32_t>& lineMarks = code.Marks();
        qv::test::TestPe pe;
        pe.dllName = "fake.exe";
        std::vector<uint8_t> image = qv::test::BuildTestPe(pe, true);
        const std::vector<uint8_t> bytes = code.Bytes();
        std::copy(bytes.begin(), bytes.end(), image.begin() + qv::test::kTextRva);
        memory.Put(MainBase, image);
        table.valid = true;
        table.moduleHandle = MainBase;
        table.moduleFileName = "C:\\build\\fake.exe";
        // One segment, unit "fake.cpp", spans the whole text section.
        qv::diag::AddSegment(table, true, MainCode, qv::test::kTextSize, "fake.cpp");
        std::vector<std::pair<uint32_t, std::string>> starts;
        for (const std::string& name : routines)
            starts.push_back({code.At(name), name});
        // Sorting by address fixes k: the lowest routine is k = 1, so its lines start at 100.
        std::sort(starts.begin(), starts.end());
        for (const auto& [address, name] : starts)
            qv::diag::AddPublic(table, true, name, address, true);
        // Routine starts are merged with the marks and duplicates removed, so a marked routine
        // start gets one line, not two.
        std::vector<uint32_t> marks = lineMarks;
        for (const auto& start : starts)
            marks.push_back(start.first);
        std::sort(marks.begin(), marks.end());
        marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
        int line = 0;
        for (uint32_t mark : marks) {
            const bool isStart = std::any_of(starts.begin(), starts.end(),
                                             [&](const auto& s) { return s.first == mark; });
            if (isStart) {
                const auto at = std::find_if(starts.begin(), starts.end(),
                                             [&](const auto& s) { return s.first == mark; });
                // A routine start resets the count to 100 * k; every other mark adds one to the
                // line before it.
                line = 100 * static_cast<int>(at - starts.begin() + 1);
            } else {
                ++line;
            }
            table.lines.Append({line, mark});
        }
        qv::diag::SortLines(table);
        // Until this is set, DebugInfo returns null even for the main base.
        withDebugInfo = true;
    }
    // sys.dll code (at SysCode) with exports named by label.
    void SetSystemDll(const TCode& code, const std::vector<std::string>& exported) {
        qv::test::TestPe pe;
        pe.dllName = "sys.dll";
        // Export RVAs are label addresses minus SysBase, so the code must have been built with
        // origin SysCode.
        for (const std::string& name : exported)
            pe.exports.push_back({name, code.At(name) - SysBase, ""});
        std::vector<uint8_t> image = qv::test::BuildTestPe(pe, true);
        const std::vector<uint8_t> bytes = code.Bytes();
        std::copy(bytes.begin(), bytes.end(), image.begin() + qv::test::kTextRva);
        memory.Put(SysBase, image);
    }

    X86::IMemoryReader& StackMemory() override { return memory; }
    // Code reads go through the same block memory as stack reads, with regions from the hooks.
    X86::TCodeSource Code() override { return {memory, hooks}; }
    std::string ModuleFileName(uint32_t base) override {
        if (base == MainBase) return "fake.exe";
        if (base == SysBase) return "sys.dll";
        // Any base other than the two images gets an empty name.
        return {};
    }
    const qv::diag::TMapFile* DebugInfo(uint32_t base) override {
        return base == MainBase && withDebugInfo ? &table : nullptr;
    }
    uint32_t MainProgramBase() override { return MainBase; }
    // Stays 0 unless a test sets callbackDispatcher.
    uint32_t UserCallbackDispatcher() override { return callbackDispatcher; }

    TBlockMemory memory;
    TRegionHooks hooks;
    qv::diag::TMapFile table;
    bool withDebugInfo = false;
    uint32_t callbackDispatcher = 0;
};

} // namespace StackWalkTest
