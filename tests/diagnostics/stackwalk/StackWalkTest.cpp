// The stack walker on a fixed fake program: which frames a walk finds, the edge cases of the
// walk, the output columns and the failure texts.
#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"
#include "support/Crc32.h"
#include "tests/diagnostics/stackwalk/StackWalkFakeProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace StackWalkTest {
namespace {

using qv::diag::TStackWalkInput;
using qv::diag::TStackWalkOptions;
using qv::diag::TStackWalkResult;

class StackWalk : public testing::Test {
protected:
    StackWalk() { program.Install(process); }

    TStackWalkResult Walk(const TStopPoint& stop, const TStackWalkOptions& options = {},
                          bool isException = true) {
        TStackWalkInput input;
        input.isException = isException;
        input.faultAddress = stop.eip;
        input.stackBottom = stop.esp;
        input.stackTop = StackHigh;
        input.framePointer = stop.ebp;
        return qv::diag::WalkThreadStack(process, tables, input, options);
    }

    static std::vector<std::string> Names(const TStackWalkResult& result) {
        std::vector<std::string> names;
        for (const qv::diag::TStackItem& item : result.trace)
            names.push_back(item.functionName);
        return names;
    }

    TFakeProcess process;
    TFakeProgram program;
    qv::diag::TStackWalkTables tables;
};

using TNames = std::vector<std::string>;

TEST_F(StackWalk, FindsEveryFrameOfAChainWithAndWithoutFramePointers) {
    const TStackWalkResult result = Walk(program.PlainChain(process));
    EXPECT_EQ(Names(result), (TNames{"D", "C", "B", "A", "Main"})) << result.text;
    ASSERT_EQ(result.trace.size(), 5u);
    // Code addresses: the fault, then each call instruction.
    EXPECT_EQ(result.trace[0].address, program.At("fault"));
    EXPECT_EQ(result.trace[1].address, program.At("cD") - 2);
    EXPECT_EQ(result.trace[2].address, program.At("bC") - 5);
    EXPECT_EQ(result.trace[3].address, program.At("aB") - 5);
    EXPECT_EQ(result.trace[4].address, program.At("mA") - 5);
    EXPECT_EQ(result.faultCodeAddress, program.At("fault"));
    EXPECT_EQ(result.faultRoutineStart, program.At("D"));
    EXPECT_TRUE(result.hasLineInfo);
}

TEST_F(StackWalk, ReturnAddressesNotAfterACallAreNoItems) {
    const uint32_t notAfterCall = program.At("mA") + 1; // after "pop ebp"
    const TStackWalkResult result = Walk(program.PlainChain(process, notAfterCall));
    EXPECT_EQ(Names(result), (TNames{"D", "C", "B", "A", "Main"})) << result.text;
    for (const qv::diag::TStackItem& item : result.trace)
        EXPECT_NE(item.address, notAfterCall);
    TStackWalkOptions dumb;
    dumb.dumbTrace = true;
    for (const qv::diag::TStackItem& item : Walk(program.PlainChain(process, notAfterCall), dumb).trace)
        EXPECT_NE(item.address, notAfterCall);
}

TEST_F(StackWalk, StaleReturnAddressOffTheChainIsHidden) {
    // A return address of Main5's call of Loop left in B's locals: it follows a call, but no
    // chain of calls leads through it.
    const TStackWalkResult result = Walk(program.PlainChain(process, program.At("m5L")));
    EXPECT_EQ(Names(result), (TNames{"D", "C", "B", "A", "Main"})) << result.text;
    TStackWalkOptions dumb;
    dumb.dumbTrace = true;
    const TStackWalkResult unchecked = Walk(program.PlainChain(process, program.At("m5L")), dumb);
    EXPECT_EQ(Names(unchecked), (TNames{"D", "C", "B", "Main5", "A", "Main"})) << unchecked.text;
}

TEST_F(StackWalk, RecursionShowsTheRepeatingPartOnce) {
    const TStackWalkResult result = Walk(program.Recursion(process, 50));
    EXPECT_EQ(Names(result), (TNames{"D", "R", "R", "Main2"})) << result.text;
    EXPECT_EQ(result.trace[1].address, program.At("rD") - 5);
    EXPECT_EQ(result.trace[2].address, program.At("rR") - 5);
}

TEST_F(StackWalk, CallbackThroughASystemDllShowsItsNearestExport) {
    const TStackWalkResult result = Walk(program.Callback(process));
    EXPECT_EQ(Names(result), (TNames{"Callback", "Enum", "Main3"})) << result.text;
    EXPECT_EQ(result.trace[1].moduleName, "sys.dll");
    EXPECT_EQ(result.trace[1].address, program.At("sys:eE") - 2);
    EXPECT_EQ(result.trace[1].relativeAddress, program.At("sys:eE") - 2 - program.At("sys:Enum"));
    EXPECT_EQ(result.trace[1].relativeLine, 0);
}

TEST_F(StackWalk, HideUglyItemsKeepsTheTopItem) {
    TStackWalkOptions options;
    options.hideUglyItems = false;
    EXPECT_EQ(Names(Walk(program.SystemFault(process), options)), (TNames{"SysFault", "Main4"}));
    options.hideUglyItems = true;
    const TStackWalkResult hidden = Walk(program.SystemFault(process), options);
    EXPECT_EQ(Names(hidden), (TNames{"SysFault", "Main4"})) << hidden.text;
    // Enum (sys.dll) has no line: hidden; Callback (top) and Main3 have lines.
    EXPECT_EQ(Names(Walk(program.Callback(process), options)), (TNames{"Callback", "Main3"}));
}

TEST_F(StackWalk, SameCodeAddressOnConsecutiveItemsAppearsOnce) {
    // The stale return address of the first call of D is located at the call instruction at
    // which the walk stopped; without chain optimisation both items stay and are shown once.
    TStackWalkOptions dumb;
    dumb.dumbTrace = true;
    const TStackWalkResult result = Walk(program.LoopAtCall(process), dumb);
    EXPECT_EQ(Names(result), (TNames{"Loop", "Main5"})) << result.text;
    EXPECT_EQ(result.trace[0].address, program.At("callD"));
}

TEST_F(StackWalk, LineColumnsFollowShowRelLines) {
    // Routines by address: Main 100, A 200, B 300, C 400, D 500; each call is on its
    // routine's first marked line, D's fault on line 501.
    TStackWalkOptions options;
    const TStackWalkResult plain = Walk(program.PlainChain(process), options);
    options.showRelLines = true;
    const TStackWalkResult relative = Walk(program.PlainChain(process), options);
    const std::string fault = qv::diag::FormatCodeAddress(process, program.At("fault"), false, false);
    EXPECT_EQ(plain.text.substr(0, plain.text.find("\r\n")), fault);
    EXPECT_EQ(fault.substr(8), " fake.exe fake.cpp 501 D");
    EXPECT_EQ(relative.text.substr(8, relative.text.find("\r\n") - 8), " fake.exe fake.cpp 501 +1 D");
    EXPECT_EQ(plain.trace[0].line, 0);
    EXPECT_EQ(plain.trace[0].relativeLine, 501);
    EXPECT_EQ(relative.trace[0].line, 501);
    EXPECT_EQ(relative.trace[0].relativeLine, 1);
}

TEST_F(StackWalk, RelativeLineColumnsWidenForTheWidestEntry) {
    TStackWalkOptions options;
    options.showRelLines = true;
    options.showRelAddrs = true;
    const TStackWalkResult result = Walk(program.Callback(process), options);
    ASSERT_EQ(result.trace.size(), 3u);
    // Module column 8 + 1, empty unit column 8 + 1, line column 3 + 1, relative column 2 + 1.
    const size_t second = result.text.find("\r\n") + 2;
    const std::string enumLine = result.text.substr(second, result.text.find("\r\n", second) - second);
    EXPECT_EQ(enumLine.substr(8), " +6 sys.dll" + std::string(18, ' ') + "Enum") << result.text;
    EXPECT_EQ(result.trace[0].line, 901);
    EXPECT_EQ(result.trace[0].relativeLine, 1);
    EXPECT_EQ(result.trace[1].line, 0);
}

TEST_F(StackWalk, UnreadableStackGivesAnEmptyTrace) {
    const TStopPoint stop = program.PlainChain(process);
    process.memory.Remove(StackLow);
    const TStackWalkResult result = Walk(stop);
    EXPECT_TRUE(result.text.empty());
    EXPECT_TRUE(result.trace.empty());
    EXPECT_EQ(result.hash1, 0u);
}

// C's call through its pointer lands in no module's code: a null pointer, or data (the
// stack). The fault is the target's first instruction, so C's return address is at esp.
TEST_F(StackWalk, FaultInNoModuleGoesOnFromTheReturnAddressAtEsp) {
    const uint32_t faults[] = {0, 7, StackLow + 0x40};
    for (size_t i = 0; i < std::size(faults); ++i) {
        TStopPoint stop = program.PlainChain(process);
        stop.eip = faults[i];
        const TStackWalkResult result = Walk(stop);
        ASSERT_EQ(result.trace.size(), 5u) << "case " << i << "\n" << result.text;
        EXPECT_EQ(result.trace[0].address, faults[i]) << "case " << i;
        EXPECT_EQ(result.trace[1].address, program.At("cD") - 2) << "case " << i;
        EXPECT_EQ(Names(result), (TNames{"", "C", "B", "A", "Main"})) << "case " << i;
    }
}

// An overflowed stack: the stack pointer lies in the page below the lowest readable one, the
// frames above it are readable and are all found.
TEST_F(StackWalk, UnreadablePagesBelowTheFramesAreSkipped) {
    TStopPoint stop = program.PlainChain(process);
    const uint32_t page = stop.esp & ~0xFFFu;
    ASSERT_GT(page, StackLow);
    std::vector<uint8_t> kept(StackHigh - page);
    ASSERT_TRUE(process.memory.Read(page, kept.data(), static_cast<uint32_t>(kept.size())));
    process.memory.Remove(StackLow);
    process.memory.Put(page, kept);
    const TStackWalkResult intact = Walk(stop);
    stop.esp = page - 0x10;
    const TStackWalkResult overflowed = Walk(stop);
    EXPECT_EQ(Names(intact), (TNames{"D", "C", "B", "A", "Main"})) << intact.text;
    EXPECT_EQ(Names(overflowed), Names(intact)) << overflowed.text;
    // Nothing readable at all is still an empty trace.
    process.memory.Remove(page);
    EXPECT_TRUE(Walk(stop).trace.empty());
}

TEST_F(StackWalk, AbortStopsTheWalkWithoutText) {
    volatile bool abort = true;
    TStackWalkOptions options;
    options.abort = &abort;
    const TStackWalkResult result = Walk(program.PlainChain(process), options);
    EXPECT_TRUE(result.aborted);
    EXPECT_TRUE(result.text.empty());
}

TEST_F(StackWalk, FailingPhaseGivesTheInternalErrorText) {
    const TStopPoint stop = program.PlainChain(process);
    // The first read is the stack copy; the next reads belong to the collection.
    process.memory.throwAfter = process.memory.reads + 40;
    const TStackWalkResult result = Walk(stop);
    EXPECT_EQ(result.text, ">> internal error in CollectPossibleStackItems\r\n"
                           ">> original exception location: \r\n" +
                               qv::diag::FormatCodeAddress(process, stop.eip, false, false));
    process.memory.throwAfter = process.memory.reads + 40;
    const TStackWalkResult plain = Walk(stop, {}, false);
    EXPECT_EQ(plain.text, ">> internal error in CollectPossibleStackItems");
}

// A failure injected at every read in turn: each walk ends either with a trace or with the
// internal-error text of the phase that failed, never with anything else.
TEST_F(StackWalk, EveryInjectedFailureNamesItsPhase) {
    const TStopPoint stop = program.PlainChain(process);
    const std::string fault = qv::diag::FormatCodeAddress(process, stop.eip, false, false);
    std::set<std::string> phases;
    for (uint64_t n = 1; n < 2000; n += 3) {
        tables.Clear();
        process.memory.reads = 0;
        process.memory.throwAfter = n;
        const TStackWalkResult result = Walk(stop, {}, false);
        if (result.text.rfind(">> internal error in ", 0) == 0) {
            phases.insert(result.text.substr(21));
        } else if (!result.text.empty()) {
            EXPECT_EQ(result.text.substr(0, 8), fault.substr(0, 8)) << n;
        }
    }
    process.memory.throwAfter = 0;
    EXPECT_TRUE(phases.count("CollectPossibleStackItems"));
    for (const std::string& phase : phases)
        EXPECT_TRUE(phase == "CollectPossibleStackItems" || phase == "InDeepChecks" ||
                    phase == "RealizeOptimalLinkChains" || phase == "FillFinalOutput")
            << phase;
}

TEST_F(StackWalk, HashesDependOnTheShownFramesOnly) {
    const TStackWalkResult first = Walk(program.PlainChain(process));
    const TStackWalkResult again = Walk(program.PlainChain(process, program.At("m5L")));
    EXPECT_EQ(first.hash1, again.hash1);
    EXPECT_EQ(first.hash2, again.hash2);
    const TStackWalkResult other = Walk(program.Recursion(process, 3));
    EXPECT_EQ(first.hash1, other.hash1); // both start at D + 1
    EXPECT_NE(first.hash2, other.hash2);
    // hash1: CRC-32 register seeded with the offset in D, over "fake.exe", "fake.cpp", "D".
    uint32_t expected = program.At("fault") - program.At("D");
    for (const char* part : {"fake.exe", "fake.cpp", "D"})
        expected = qv::Crc32Update(expected, part, std::strlen(part));
    EXPECT_EQ(first.hash1, expected);
}

TEST_F(StackWalk, PreparedCandidatesGiveTheSameTrace) {
    const TStopPoint stop = program.PlainChain(process, program.At("m5L"));
    const std::vector<qv::diag::TDAPreStackItem> prepared =
        qv::diag::PrepareStackCandidates(process, stop.ebp, StackHigh, stop.esp, true, 0);
    // Return addresses above 7 that follow calls: mA, aB, m5L, bC, cD.
    ASSERT_EQ(prepared.size(), 5u);
    const uint32_t firstAddress = prepared[0].address;
    const int firstConfirmed = prepared[0].confirmed, secondConfirmed = prepared[1].confirmed;
    EXPECT_EQ(firstAddress, program.At("mA"));
    EXPECT_EQ(firstConfirmed, 1);
    EXPECT_EQ(secondConfirmed, 0);
    const std::vector<uint8_t> packed = qv::diag::PackStackCandidates(prepared);
    TStackWalkInput input;
    input.isException = true;
    input.faultAddress = stop.eip;
    input.stackBottom = stop.esp;
    input.stackTop = StackHigh;
    input.framePointer = stop.ebp;
    input.prepared = packed.data();
    input.preparedSize = static_cast<uint32_t>(packed.size());
    const TStackWalkResult result = qv::diag::WalkThreadStack(process, tables, input, {});
    EXPECT_EQ(Names(result), (TNames{"D", "C", "B", "A", "Main"})) << result.text;
}

// 16384 slots, each a return address of the program: the walk ends (links and recursion
// removal stay bounded) and shows the top item first.
TEST_F(StackWalk, StackFullOfReturnAddressesEnds) {
    const uint32_t returns[] = {program.At("mA"), program.At("aB"), program.At("bC"),
                                program.At("cD"), program.At("rR"), program.At("rD"),
                                program.At("m5L"), program.At("lD"), program.At("sys:eE")};
    TStackBuilder s(StackHigh);
    uint32_t state = 18;
    while (StackHigh - s.Esp() < StackHigh - StackLow) {
        state = state * 1103515245u + 12345u;
        s.Push(returns[(state >> 16) % std::size(returns)]);
    }
    s.WriteTo(process.memory);
    const TStackWalkResult result = Walk({s.Esp(), 0, program.At("fault")});
    ASSERT_FALSE(result.trace.empty());
    EXPECT_EQ(result.trace[0].functionName, "D");
}

TEST_F(StackWalk, FormatCodeAddressLines) {
    const uint32_t fault = program.At("fault");
    auto hex8 = [](uint32_t value) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", value);
        return std::string(text);
    };
    EXPECT_EQ(qv::diag::FormatCodeAddress(process, fault, false, false),
              hex8(fault) + " fake.exe fake.cpp 501 D");
    EXPECT_EQ(qv::diag::FormatCodeAddress(process, fault, true, true),
              hex8(fault) + " +1 fake.exe fake.cpp 501 +1 D");
    EXPECT_EQ(qv::diag::FormatCodeAddress(process, 0x00300000, true, false), "00300000 +0 ???");
    EXPECT_EQ(qv::diag::FormatCodeAddress(process, program.At("sys:eE"), false, false),
              hex8(program.At("sys:eE")) + " ???");
}

} // namespace
} // namespace StackWalkTest
