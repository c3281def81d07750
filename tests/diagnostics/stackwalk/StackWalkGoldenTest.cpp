// Golden trace texts of the fixed fake program (StackWalkFakeProgram.h): every stop point
// under the settings combinations that change the text. After a deliberate change regenerate
// with
//   QV_UPDATE_GOLDEN=1 build/native/tests/diagnostics_tests --gtest_filter='StackWalkGolden*'
// and review the diff of tests/diagnostics/stackwalk/golden/FakeProgramTraces.txt.
#include "crashreport/diagnostics/stackwalk/StackWalk.h"
#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"
#include "tests/diagnostics/stackwalk/StackWalkFakeProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace StackWalkTest {
namespace {

// name labels the section header; stop writes the stack into the process memory and returns the
// registers at which the walk starts.
struct TStopCase {
    const char* name;
    std::function<TStopPoint(const TFakeProgram&, TFakeProcess&)> stop;
};

// The four flags map to showRelAddrs, showRelLines, hideUglyItems and dumbTrace.
struct TOptionCase {
    const char* name;
    bool relAddrs, relLines, hideUgly, dumb;
};

// The golden file is found under QV_SOURCE_DIR, so an update rewrites the file kept with the
// sources.
std::string GoldenPath() {
    return std::string(QV_SOURCE_DIR) + "/tests/diagnostics/stackwalk/golden/FakeProgramTraces.txt";
}

TEST(StackWalkGolden, FakeProgramTraces) {
    const TStopCase stops[] = {
        {"plain chain", [](const TFakeProgram& p, TFakeProcess& f) { return p.PlainChain(f); }},
        {"plain chain, stale return address",
         [](const TFakeProgram& p, TFakeProcess& f) { return p.PlainChain(f, p.At("m5L")); }},
        {"recursion 50", [](const TFakeProgram& p, TFakeProcess& f) { return p.Recursion(f, 50); }},
        {"callback", [](const TFakeProgram& p, TFakeProcess& f) { return p.Callback(f); }},
        {"system fault", [](const TFakeProgram& p, TFakeProcess& f) { return p.SystemFault(f); }},
        {"loop at call", [](const TFakeProgram& p, TFakeProcess& f) { return p.LoopAtCall(f); }},
    };
    const TOptionCase options[] = {
        {"plain", false, false, false, false},
        {"ShowRelAddrs ShowRelLines", true, true, false, false},
        {"ShowRelLines HideUglyItems", false, true, true, false},
        {"dumb trace", false, false, false, true},
    };
    // Collects one section per stop point and option set, six by four, in the order of the two
    // tables.
    std::string text;
    for (const TStopCase& stop : stops) {
        for (const TOptionCase& option : options) {
            // Each walk gets a fresh process, program and tables, so no memory or module data from
            // an earlier walk carries into this one.
            TFakeProcess process;
            TFakeProgram program;
            program.Install(process);
            qv::diag::TStackWalkTables tables;
            // Called after Install, so the stack is laid out in a process whose modules are
            // already in place.
            const TStopPoint at = stop.stop(program, process);
            qv::diag::TStackWalkInput input;
            input.isException = true;
            input.faultAddress = at.eip;
            input.stackBottom = at.esp;
            input.stackTop = StackHigh;
            input.framePointer = at.ebp;
            qv::diag::TStackWalkOptions walk;
            walk.showRelAddrs = option.relAddrs;
            walk.showRelLines = option.relLines;
            walk.hideUglyItems = option.hideUgly;
            walk.dumbTrace = option.dumb;
            const qv::diag::TStackWalkResult result =
                qv::diag::WalkThreadStack(process, tables, input, walk);
            std::ostringstream header;
            // The two hashes go in the header in uppercase hex, so a change in the hashes shows in
            // the diff even when the text stays the same.
            header << "== " << stop.name << " (" << option.name << ") hashes " << std::hex
                   << std::uppercase << result.hash1 << " " << result.hash2 << "\n";
            text += header.str();
            // The walker ends its lines with "\r\n"; dropping '\r' keeps the golden file in plain
            // "\n" lines.
            for (char c : result.text)
                if (c != '\r') text += c;
            text += "\n";
        }
    }
    // Any value of the variable, even an empty one, rewrites the file and skips the comparison.
    if (std::getenv("QV_UPDATE_GOLDEN")) {
        std::ofstream(GoldenPath(), std::ios::binary) << text;
        return;
    }
    // Binary mode reads the bytes unchanged, so the comparison is byte for byte with the text
    // built above.
    std::ifstream in(GoldenPath(), std::ios::binary);
    ASSERT_TRUE(in) << GoldenPath() << " missing (QV_UPDATE_GOLDEN=1 writes it)";
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, golden) << "QV_UPDATE_GOLDEN=1 rewrites the golden file";
}

} // namespace
} // namespace StackWalkTest
