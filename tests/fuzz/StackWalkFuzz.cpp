// Fuzz target of the stack walker: random stack contents over the fixed fake program of the
// walker's tests (main program with debug information, a system DLL with exports). Each
// 5-byte group of the input becomes one stack slot: the first byte chooses what the slot holds
// (a return address of the program with a small offset, a code address, a pointer into the
// stack, a plain value), the other four give the value. The first bytes choose the frame
// pointer, the fault address and the settings. Nothing may crash, hang or read outside the
// fake memory; the result must be well formed.
#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"
#include "tests/diagnostics/stackwalk/StackWalkFakeProgram.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace StackWalkTest;

const char* const Labels[] = {"mA", "aB", "bC", "cD", "rR", "rD", "m2R", "m3E", "m4F", "m5L",
                              "lD", "fault", "callD", "Main", "D", "sys:eE", "sys:Enum",
                              "sys:sysFault", "ptrD", "Callback"};

uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    static TFakeProgram program;
    TFakeProcess process;
    program.Install(process);
    constexpr size_t MaxSlots = 4096;
    const size_t slots = std::min((size - 8) / 5, MaxSlots);
    const uint32_t esp = StackHigh - static_cast<uint32_t>(slots) * 4;
    std::vector<uint8_t> stack(slots * 4);
    auto choose = [&](uint8_t kind, uint32_t value) -> uint32_t {
        switch (kind % 5) {
        case 0: return program.At(Labels[value % std::size(Labels)]) + (kind >> 5) - 3;
        case 1: return MainCode + value % qv::test::kTextSize;
        case 2: return esp + value % (static_cast<uint32_t>(slots) * 4 + 8);
        case 3: return SysCode + value % 0x40;
        default: return value;
        }
    };
    for (size_t i = 0; i < slots; ++i) {
        const uint32_t value = choose(data[8 + i * 5], Le32(data + 8 + i * 5 + 1));
        std::memcpy(stack.data() + i * 4, &value, 4);
    }
    if (!stack.empty()) process.memory.Put(esp, stack);
    qv::diag::TStackWalkInput input;
    input.isException = data[0] & 1;
    input.faultAddress = choose(data[1], Le32(data + 2));
    input.stackBottom = esp;
    input.stackTop = StackHigh;
    input.framePointer = choose(data[6], data[7] * 4u);
    input.creatorAddress = (data[0] & 2) ? program.At("m5L") : 0;
    qv::diag::TStackWalkOptions options;
    options.showRelAddrs = data[0] & 4;
    options.showRelLines = data[0] & 8;
    options.hideUglyItems = data[0] & 16;
    options.dumbTrace = data[0] & 32;
    options.cppTermination = data[0] & 64;
    std::vector<uint8_t> prepared;
    if (data[0] & 128) {
        prepared = qv::diag::PackStackCandidates(qv::diag::PrepareStackCandidates(
            process, input.framePointer, input.stackTop, input.stackBottom, input.isException, 0));
        input.prepared = prepared.data();
        input.preparedSize = static_cast<uint32_t>(prepared.size());
    }
    qv::diag::TStackWalkTables tables;
    const qv::diag::TStackWalkResult result =
        qv::diag::WalkThreadStack(process, tables, input, options);
    // Well formed: one record per text line, none more than the stack could hold.
    size_t lines = result.text.empty() ? 0 : 1;
    for (size_t at = result.text.find("\r\n"); at != std::string::npos;
         at = result.text.find("\r\n", at + 2))
        ++lines;
    if (result.text.rfind(">> internal error", 0) != 0 && lines != result.trace.size()) std::abort();
    if (result.trace.size() > slots + 2) std::abort();
    return 0;
}
