// Fuzz target of the x86 code analyser: random bytes as the code of a module. Every offset
// is decoded (with register tracking), the function at the start is analysed and rendered
// with exception helpers placed inside the bytes. Nothing may crash, hang or read outside the
// buffer: the reader refuses such reads, and the bytes live in an exactly sized allocation
// so that the sanitizers see any stray access.
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"
#include "crashreport/diagnostics/x86/DisAsmText.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t Base = 0x00401000;

class TBufferReader : public X86::IMemoryReader {
public:
    TBufferReader(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
    bool Read(uint32_t address, void* destination, uint32_t count) override {
        if (address < Base || address - Base > bytes_.size() ||
            count > bytes_.size() - (address - Base))
            return false;
        if (count) std::memcpy(destination, bytes_.data() + (address - Base), count);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

class TFuzzHooks : public X86::ICodeAnalyserHooks {
public:
    TFuzzHooks(const uint8_t* data, size_t size) {
        if (size < 8) return;
        special_.handleOnException = Base + data[0];
        special_.handleFinally = Base + data[1];
        special_.handleAnyException = Base + data[2];
        special_.cppHandler = Base + data[3];
        special_.halt0 = Base + data[4];
        special_.handleAutoException = Base + data[5];
    }
    bool QueryRegion(uint32_t, X86::TMemoryRegion& region) override {
        region.committed = true;
        region.start = Base;
        region.size = 0x10000;
        return true;
    }
    X86::TSpecialRoutines SpecialRoutinesFor(uint32_t) override { return special_; }
    std::string DebugNameAt(uint32_t address) override {
        return address == special_.halt0 ? "System.@Halt0" : std::string();
    }
    int LineNumberAt(uint32_t address) override { return static_cast<int>(address & 0x3F); }

private:
    X86::TSpecialRoutines special_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    TBufferReader memory(data, size);
    TFuzzHooks hooks(data, size);
    X86::TRegisterState state;
    for (uint32_t offset = 0; offset < size; ++offset) {
        X86::TInstruction in;
        if (X86::DecodeInstructionParts(memory, Base + offset, &state, true, in))
            (void)X86::FormatInstruction(in, nullptr);
    }
    X86::TFunctionInfo info;
    const int limit = size > 0 ? data[size - 1] % 16 : 0;
    (void)X86::DisassembleFunction({memory, hooks}, Base, Base + size / 2, limit, info);
    return 0;
}
