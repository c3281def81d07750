// The bug report's sections: the first version with placeholders, and their completion (the
// stack traces of the threads, "cpu registers", "stack dump", "disassembling" and the plug-ins'
// sections, then the final "callstack crc"). Portable: the work that needs the process (walking
// a stack, reading registers and memory, disassembling, running a plug-in) comes through
// IReportWork (win/BugReportWorkWin.h on this process, fakes in tests).
//
// Every section is computed in its own guard: work that throws gives the section the text
// ">> internal error in <phase>" and the report goes on.
#pragma once

#include "crashreport/pipeline/Fields.h"
#include "crashreport/pipeline/ReportText.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// One thread of the report.
struct TReportThread {
    uint32_t threadId = 0;
    std::string sectionName;     // ThreadSectionName (ends with ":")
    uint32_t currentAddress = 0; // the exception address for the exception thread
    bool exceptionThread = false;
    bool accessible = false; // a handle and a register context could be had
    uint32_t creationAddress = 0;
    uint32_t creatorThreadId = 0;
    bool inReporterModule = false; // runs code of a module that carries the crash reporter
    uint32_t stackBottom = 0;      // the stack pointer
    uint32_t stackTop = 0;         // one past the stack's highest address
    uint32_t framePointer = 0;
};

struct TCpuRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, eip = 0, esp = 0, ebp = 0;
};

// A thread's walked stack.
struct TThreadTrace {
    std::string text; // lines separated by CR LF, newest first; the creation address last
    uint32_t hash1 = 0, hash2 = 0;
    uint32_t faultRoutine = 0; // start of the routine holding the exception address
    // Companion debug-information files the walker read: name (without ".ost") and its text.
    std::vector<std::pair<std::string, std::string>> companionFiles;
};

class IReportWork {
public:
    // The single line of a code address ("0040123A +01A Quorvane.exe fMain 12 +1 TMain.Go").
    virtual std::string AddressLine(uint32_t address) = 0;
    virtual TThreadTrace WalkThread(const TReportThread& thread) = 0;
    // The register context of the exception; false when there is none.
    virtual bool Registers(TCpuRegisters& registers) = 0;
    // Up to `count` bytes of stack memory from address, never beyond the end of its region.
    virtual std::vector<uint8_t> StackBytes(uint32_t address, uint32_t count) = 0;
    // The code analyser registered its disassembly operation.
    virtual bool CanDisassemble() = 0;
    // The disassembly of the routine at faultRoutine with the exception address marked; "" when
    // the routine is not known.
    virtual std::string Disassembly(uint32_t faultRoutine, uint32_t exceptionAddress) = 0;
    // The text of a plug-in with its own section.
    virtual std::string PluginText(const std::string& name) = 0;
    // The please-wait window's position: done of total steps.
    virtual void Progress(int done, int total) = 0;

protected:
    ~IReportWork() = default;
};

struct TSectionOptions {
    bool listThreads = true;                 // ListThreads
    bool cpuRegisters = true;                // CpuRegs
    bool stackDump = true;                   // StackDump
    bool disassembly = true;                 // ShowDisAsm
    std::vector<std::string> sectionPlugins; // own-section plug-ins in the order of Plugins
    uint32_t exceptionAddress = 0;
};

inline constexpr const char* kSectionPlaceholder = ">> will be calculated soon";

// The thread records of the report (exception thread or first thread first) and the first
// version of every section in sections (which must accept data).
void BuildReportSections(IBvFields& sections, const std::vector<TReportThread>& threads,
                         IReportWork& work, const TSectionOptions& options);

struct TCompletion {
    uint32_t checksums[3] = {0, 0, 0};
    bool complete = false; // false when stopped by abort
};

// Fills every section and finally "callstack crc" and the companion-file items of header.
// With listThreads off only the first thread record is walked; the section of the process's
// first thread, when it is not the first record, is removed rather than left with its
// placeholder. Stops (complete false) as soon as *abort is set.
TCompletion CompleteReportSections(IBvFields& header, IBvFields& sections,
                                   const std::vector<TReportThread>& threads, IReportWork& work,
                                   const TSectionOptions& options,
                                   const std::function<bool()>& abort = {});

// The texts of the sections (exposed for tests).
std::string ThreadPlaceholderText(const TReportThread& thread, IReportWork& work);
// The trace with ">> created by ... at:" before its last line when the thread's creation address
// is known; when the walker did not end the trace with that address (it takes only addresses
// that follow a call), creationLine is appended after the created-by line instead.
std::string ThreadSectionText(const TReportThread& thread, const TThreadTrace& trace,
                              const std::vector<TReportThread>& threads,
                              const std::string& creationLine = std::string());
std::string CpuRegistersText(const TCpuRegisters& registers);
// Lines of 16 bytes from address: "0012FF70  01 02 ... 08 - 09 ... 10  chars".
std::string StackDumpText(uint32_t address, const std::vector<uint8_t>& bytes);
inline constexpr uint32_t kStackDumpBytes = 20 * 16;

std::string InternalErrorText(const char* phase);

} // namespace qv

namespace qv {
// The items of a field list, in order, read under its lock.
TReportItems ReportItemsOf(IBvFields& fields);
} // namespace qv
