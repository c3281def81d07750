// The handling pipeline end to end: each case of pipeline_case.exe runs in a process of its own
// (Cases/PipelineCase.cpp), and its exit code and output lines are compared here. A case that
// hangs is ended after 60 seconds and fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TRun {
    DWORD exitCode = 0;
    std::string output;
    bool finished = false;
};

// Runs a command line with standard output and error in one pipe.
TRun RunProgram(const std::string& command) {
    TRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return run;
    }
    // Read until the pipe closes (every writer gone) or the time-out passes.
    const DWORD start = GetTickCount();
    char buffer[4096];
    while (GetTickCount() - start < 60000) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0 &&
                PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available == 0)
                break;
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        run.output.append(buffer, got);
    }
    run.finished = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    if (!run.finished) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    return run;
}

TRun RunCase(const std::string& name, const std::string& argument = {}) {
    std::string command = std::string("\"") + QV_PIPELINE_CASE + "\" " + name;
    if (!argument.empty()) command += " \"" + argument + "\"";
    return RunProgram(command);
}

std::vector<std::string> LinesWith(const std::string& output, const std::string& start) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
}

struct TCase {
    const char* name;
    DWORD exitCode;
    // Each "seen" line must contain the fragments of its entry, in order of the reports.
    std::vector<std::vector<std::string>> seen;
    std::vector<std::string> lines; // other lines that must appear
};

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        {"av-main",
         1,
         {{"source=14 ", "kind=0 ", "continue=0 ", "thread=other", "context=yes",
           "class=EAccessViolation"}},
         {"message Access violation at address ", "check context-at-fault ok"}},
        {"av-thread",
         0,
         {{"source=16 ", "continue=1 ", "context=yes", "class=EAccessViolation"}},
         {"check thread-exit-code ok", "check context-at-fault ok"}},
        // std::thread's routine is noexcept: the exception ends in std::terminate (source 13),
        // which may continue outside the first thread; the thread then ends.
        {"throw-thread",
         0,
         {{"source=13 ", "continue=1 ", "class=std.runtime_error"}},
         {"message thrown in a thread."}},
        {"throw-proc",
         0,
         {{"source=16 ", "continue=1 ", "class=std.runtime_error"}},
         {"check thread-exit-code ok", "check prepared-stack-at-throw ok"}},
        {"thread-object",
         0,
         {{"source=10 ", "continue=1 ", "related=yes"},
          {"source=17 ", "continue=1 ", "related=yes"}},
         {"message synchronised method.", "message escaping Execute.",
          "check fatal-exception-kept ok"}},
        {"show-exception", 0, {{"source=4 ", "continue=1 "}}, {"message shown."}},
        {"window",
         0,
         {{"source=5 ", "continue=1 ", "context=yes", "class=EAccessViolation", "related=yes"},
          {"source=5 ", "continue=1 ", "class=std.runtime_error", "related=yes"},
          {"source=5 ", "continue=1 ", "context=yes", "class=EAccessViolation", "related=no"}},
         {"after fault in window procedure", "after fault in timer procedure"}},
        {"uncaught-main", 1, {{"source=13 ", "continue=0 ", "class=std.runtime_error"}}, {}},
        {"abort",
         1,
         {{"source=11 ", "continue=0 "}},
         {"message Runtime error: R6010 - abort() has been called."}},
        {"pure-virtual",
         1,
         {{"source=11 ", "continue=0 "}},
         {"message Runtime error: R6025 - pure virtual function call."}},
        {"terminate",
         1,
         {{"source=11 ", "continue=0 "}},
         {"message Runtime error: terminate called without an active exception."}},
        {"hidden",
         0,
         {{"source=15 ", "kind=2 ", "continue=1 "},
          {"source=15 ", "kind=2 "},
          {"source=5 ", "kind=0 "}},
         {"check hidden-reported ok", "check nul-message-not-reported ok",
          "check rethrow-reported-once ok", "check reported-not-hidden-again ok"}},
        {"naming", 0, {}, {"check thread-named ok", "check naming-not-reported ok"}},
        {"handling-thread",
         0,
         {{"source=5 ", "thread=other"}},
         {"inner report returned", "check one-report ok"}},
        {"eabort", 1, {}, {"check eabort-not-reported ok"}},
        {"quit", 0, {{"source=5 "}}, {"check quit-posted-again ok"}},
        {"autoclose", 1, {{"source=5 ", "continue=1 "}}, {}},
        {"autosend",
         0,
         {{"source=5 ", "continue=1 "}, {"source=5 ", "continue=1 "}},
         {"check send-started ok", "check handled-send-not-started ok"}},
        {"autoclip",
         0,
         {{"source=5 ", "continue=1 "}, {"source=5 ", "continue=1 "}},
         {"check clipboard-emptied ok", "check off-leaves-clipboard ok",
          "check report-on-clipboard ok"}},
        {"stop-blocked",
         0,
         {{"source=5 "}},
         {"check handling-thread-opened ok", "check lock-held ok", "stopped while blocked",
          "check handling-thread-forgotten ok", "check handling-thread-not-ended ok",
          "check handling-thread-ends-itself ok"}},
        {"serial", 0, {{"source="}, {"source="}}, {"check one-at-a-time ok"}},
        {"cycle",
         0,
         {{"source=5 "}, {"source=5 "}},
         {"check patched ok", "check patches-undone ok", "check handling-thread-gone ok",
          "check thread-hooks-gone ok", "check no-patches-left ok", "check restarted ok",
          "check two-reports ok"}},
        {"dllmain",
         1,
         {{"source=14 ", "continue=0 ", "thread=handling-self", "class=EAccessViolation"}},
         {}},
        {"stack-overflow", 1, {{"source=14 ", "continue=0 ", "class=EStackOverflow"}}, {}},
        {"console-show",
         0,
         {{"source=5 ", "continue=1 ", "class=std.runtime_error"}},
         {"written to standard error."}},
        {"filter",
         1,
         {{"source=14 ", "continue=0 ", "context=yes", "class=EAccessViolation"}},
         {"message Access violation at address "}},
    };
    return cases;
}

void CheckRun(const TCase& entry, const TRun& run) {
    SCOPED_TRACE(std::string("case ") + entry.name + "\n" + run.output);
    ASSERT_TRUE(run.finished) << "the case hung";
    EXPECT_EQ(run.exitCode, entry.exitCode);
    EXPECT_TRUE(LinesWith(run.output, "check started ok").size() == 1);
    EXPECT_TRUE(run.output.find("FAILED") == std::string::npos) << "no check may fail";
    EXPECT_TRUE(run.output.find("not reached") == std::string::npos);
    const std::vector<std::string> seen = LinesWith(run.output, "seen source=");
    ASSERT_EQ(seen.size(), entry.seen.size());
    for (size_t i = 0; i < seen.size(); ++i)
        for (const std::string& fragment : entry.seen[i])
            EXPECT_NE(seen[i].find(fragment), std::string::npos)
                << "report " << i << " lacks " << fragment;
    for (const std::string& line : entry.lines)
        EXPECT_GE(LinesWith(run.output, line).size(), 1u) << "missing: " << line;
}

class PipelineCases : public testing::TestWithParam<size_t> {};

TEST_P(PipelineCases, ExitCodeAndReports) {
    const TCase& entry = Cases()[GetParam()];
    const std::string argument = std::string(entry.name) == "dllmain" ? QV_FAULTING_DLL : "";
    CheckRun(entry, RunCase(entry.name, argument));
}

INSTANTIATE_TEST_SUITE_P(Each, PipelineCases, testing::Range<size_t>(0, Cases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = Cases()[info.param].name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The throw's address is its line (the observer prints the line of the address): the report
// of a C++ exception points at the throw statement.
TEST(PipelineCasesThrow, AddressIsTheThrowingLine) {
    const TRun run = RunCase("throw-proc");
    ASSERT_TRUE(run.finished);
    const std::vector<std::string> lines = LinesWith(run.output, "throw-line ");
    const std::vector<std::string> seen = LinesWith(run.output, "seen source=");
    ASSERT_EQ(lines.size(), 1u) << run.output;
    ASSERT_EQ(seen.size(), 1u) << run.output;
    const std::string line = lines[0].substr(11);
    EXPECT_NE(seen[0].find(" line=" + line + " "), std::string::npos) << run.output;
}

// AutoRestart = 30: nine exceptions within 30 s continue, the tenth restarts (exit code 2); the
// new instance takes over the ring of ten and waits for the old one.
TEST(PipelineCasesRestart, TenthExceptionRestarts) {
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof folder, folder);
    const std::string file =
        std::string(folder) + "pipeline-restart-" + std::to_string(GetCurrentProcessId()) + ".txt";
    DeleteFileA(file.c_str());
    const TRun run = RunCase("autorestart", file);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 2u) << run.output;
    EXPECT_EQ(LinesWith(run.output, "seen source=").size(), 10u) << run.output;
    EXPECT_EQ(LinesWith(run.output, "exception 10").size(), 1u) << run.output;
    std::string restarted;
    for (int i = 0; i < 300 && restarted.empty(); ++i) {
        std::ifstream in(file);
        std::getline(in, restarted);
        if (restarted.empty()) Sleep(50);
    }
    EXPECT_EQ(restarted, "restarted ring=10");
    DeleteFileA(file.c_str());
}

// The file-integrity test, on copies of file_check_case.exe and FileCheckDll.dll (whose settings
// say NoSettings, so the program's apply and its test covers its own file and the program's): an
// intact copy passes silently; one byte flipped outside the code (the DOS stub, the file's last
// byte) makes BitFaultMsg name that copy on standard error, and the program starts anyway; a
// damaged copy whose CheckSum field is 0 records nothing to verify and says nothing.
std::vector<char> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes with the flips: "stub" (offset 0x50), "last" (the last byte), "stub-nosum" (the
// stub with the CheckSum field zeroed), "" (intact).
std::vector<char> Damaged(std::vector<char> bytes, const std::string& how) {
    if (how.empty() || bytes.size() < 0x200) return bytes;
    const size_t at = how == "last" ? bytes.size() - 1 : 0x50;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    if (how == "stub-nosum") {
        uint32_t ntOffset = 0;
        std::memcpy(&ntOffset, &bytes[0x3C], 4);
        std::memset(&bytes[ntOffset + 4 + 20 + 64], 0, 4);
    }
    return bytes;
}

size_t Mentions(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(PipelineFileIntegrity, DamagedCopyShowsBitFaultMsg) {
    const std::vector<char> program = ReadAll(QV_FILE_CHECK_CASE);
    const std::vector<char> dll = ReadAll(QV_FILE_CHECK_DLL);
    ASSERT_GT(program.size(), 0x200u);
    ASSERT_GT(dll.size(), 0x200u);
    struct TCase {
        const char* program; // how the program's copy is damaged
        const char* dll;     // how the DLL's copy is damaged
        const char* found;   // what the program's start-up test says of its own file
        int programMessages; // BitFaultMsg lines naming the program (start-up, then the DLL's)
        int dllMessages;     // BitFaultMsg lines naming the DLL
    };
    const TCase cases[] = {
        {"", "", "intact", 0, 0},           {"stub", "", "damaged", 2, 0},
        {"last", "", "damaged", 2, 0},      {"stub-nosum", "", "not-tested", 0, 0},
        {"", "stub", "intact", 0, 1},       {"", "last", "intact", 0, 1},
        {"", "stub-nosum", "intact", 0, 0},
    };
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof folder, folder);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " program " + c.program + " dll " + c.dll);
        const std::string stem =
            "file-check-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
        const std::string programPath = std::string(folder) + stem + ".exe";
        const std::string dllPath = std::string(folder) + stem + ".dll";
        const std::vector<char> programBytes = Damaged(program, c.program);
        const std::vector<char> dllBytes = Damaged(dll, c.dll);
        std::ofstream(programPath, std::ios::binary)
            .write(programBytes.data(), std::streamsize(programBytes.size()));
        std::ofstream(dllPath, std::ios::binary)
            .write(dllBytes.data(), std::streamsize(dllBytes.size()));
        const TRun run = RunProgram("\"" + programPath + "\" \"" + dllPath + "\"");
        DeleteFileA(programPath.c_str());
        DeleteFileA(dllPath.c_str());
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(LinesWith(run.output, std::string("started 1 file ") + c.found).size(), 1u)
            << run.output;
        const std::string programMessage = "The file \"" + stem + ".exe\" seems to be corrupt!";
        const std::string dllMessage = "The file \"" + stem + ".dll\" seems to be corrupt!";
        EXPECT_EQ(LinesWith(run.output, programMessage).size(), size_t(c.programMessages))
            << run.output;
        EXPECT_EQ(LinesWith(run.output, dllMessage).size(), size_t(c.dllMessages)) << run.output;
        EXPECT_EQ(Mentions(run.output, "corrupt"), size_t(c.programMessages + c.dllMessages))
            << run.output;
        const int dllFound = (c.programMessages > 0 ? 1 : 0) + c.dllMessages;
        EXPECT_EQ(LinesWith(run.output, "dll damaged files " + std::to_string(dllFound)).size(), 1u)
            << run.output;
    }
}

// The restart hand-over waits for the old instance: the old one lingers after starting the new
// one and writes its last line; the new one writes its first line after its start-up, which
// waits for the old process to end. The order of the two lines is the proof, whatever the
// machine's speed; the new instance also took over the old one's ring of three exceptions.
TEST(PipelineCasesRestart, NewInstanceWaitsForTheOldOne) {
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof folder, folder);
    const std::string file =
        std::string(folder) + "pipeline-handover-" + std::to_string(GetCurrentProcessId()) + ".txt";
    DeleteFileA(file.c_str());
    const TRun run = RunCase("restart-old", file);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    EXPECT_EQ(LinesWith(run.output, "seen source=").size(), 3u) << run.output;
    std::vector<std::string> lines;
    for (int i = 0; i < 300 && lines.size() < 2; ++i) {
        lines.clear();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (lines.size() < 2) Sleep(50);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"old ends", "new started ring=3"}));
    DeleteFileA(file.c_str());
}

// The invalid-parameter hook: with _set_invalid_parameter_handler in msvcrt the reporter's
// handler reports a run-time error that may not continue and closes; without it (Wine 8's
// msvcrt) the function returns EINVAL, nothing is reported and the program goes on.
TEST(PipelineCasesInvalidParameter, ReportedWhereTheHandlerCanBeSet) {
    const TRun run = RunCase("invalid-parameter");
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(LinesWith(run.output, "check started ok").size(), 1u);
    EXPECT_EQ(LinesWith(run.output, "check strcpy_s-present ok").size(), 1u);
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos);
    const std::vector<std::string> seen = LinesWith(run.output, "seen source=");
    if (LinesWith(run.output, "handler settable yes").size() == 1) {
        EXPECT_EQ(run.exitCode, 1u);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find("source=11 "), std::string::npos);
        EXPECT_NE(seen[0].find("continue=0 "), std::string::npos);
        EXPECT_EQ(LinesWith(run.output,
                            "message Runtime error: invalid parameter passed to a C run-time "
                            "function.")
                      .size(),
                  1u);
    } else {
        ASSERT_EQ(LinesWith(run.output, "handler settable no").size(), 1u);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(LinesWith(run.output, "check returned-einval ok").size(), 1u);
        EXPECT_EQ(LinesWith(run.output, "seen total 0").size(), 1u);
    }
}

} // namespace
