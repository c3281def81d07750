/*
 * Builds the report's sections in two passes: first each section gets a placeholder, then its real
 * content is computed through IReportWork. BuildReportSections decides which optional sections
 * exist. CompleteReportSections then finds those sections by name with IndexOf, so it must run
 * after BuildReportSections on the same list. Every content comes from FillSection, so a throwing
 * step still leaves its section filled. Completion reports progress, checks abort between steps,
 * and writes "callstack crc" and the companion items into the header only after all steps have
 * run.
 */
#include "crashreport/pipeline/BugReportSections.h"

#include "crashreport/pipeline/ReportText.h"
#include "crashreport/pipeline/ThreadInfo.h"

namespace qv {

namespace {

constexpr const char* kRegistersSection = "cpu registers";
constexpr const char* kStackDumpSection = "stack dump";
constexpr const char* kDisassemblySection = "disassembling";
constexpr const char* kNotAccessible = ">> stack not accessible";

void SetSection(IBvFields& sections, const std::string& name, const std::string& content) {
    sections.SetContent(name.c_str(), content.c_str());
}

// One section's content in its guard.
template <class Compute>
void FillSection(IBvFields& sections, const std::string& name, const char* phase, Compute compute) {
    // The section is set on every path, including after a failure, so no placeholder stays behind
    // once its step has run.
    std::string content;
    try {
        content = compute();
    } catch (...) {
        // The phase names the failing step: a throw during "GetStackDump" gives ">> internal error
        // in GetStackDump".
        content = InternalErrorText(phase);
    }
    SetSection(sections, name, content);
}

// An empty function means the run can never be aborted.
bool Aborted(const std::function<bool()>& abort) {
    return abort && abort();
}

// Returns the first record with the id, or null when the creator is not among the report's
// threads. The pointer is valid only while threads is unchanged.
const TReportThread* FindThread(const std::vector<TReportThread>& threads, uint32_t id) {
    for (const TReportThread& thread : threads)
        if (thread.threadId == id) return &thread;
    return nullptr;
}

// Whether a trace line shows the creation address: the walker shows the call instruction
// before it (2 to 7 bytes long), or the address itself.
bool EndsWithCreation(const std::string& line, uint32_t creationAddress) {
    // The line must start with eight uppercase hex digits. Lowercase, a shorter line or any other
    // character gives false.
    if (line.size() < 8) return false;
    uint32_t address = 0;
    for (size_t i = 0; i < 8; ++i) {
        const char c = line[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        address = address << 4 | static_cast<uint32_t>(digit);
    }
    // The address comparison comes first, so the subtraction cannot wrap. For example, line
    // address 0040123A with creation 0040123F differs by 5 and gives true; creation 00401239 lies
    // below the address and gives false.
    return address <= creationAddress && creationAddress - address <= 7;
}

// Step(0) in the constructor shows "0 of total" before any work. Each Done adds one step. A
// throwing Progress is swallowed so the display cannot stop the report.
class TProgress {
public:
    TProgress(IReportWork& work, int total) : work_(work), total_(total) { Step(0); }
    void Done() { Step(1); }

private:
    void Step(int steps) {
        done_ += steps;
        try {
            work_.Progress(done_, total_);
        } catch (...) {
        }
    }
    IReportWork& work_;
    int total_;
    int done_ = 0;
};

} // namespace

std::string InternalErrorText(const char* phase) {
    return std::string(">> internal error in ") + phase;
}

// The first line is the thread's current address; the second is the pending marker when a stack
// can be read, else the not-accessible marker.
std::string ThreadPlaceholderText(const TReportThread& thread, IReportWork& work) {
    std::string text = work.AddressLine(thread.currentAddress) + "\r\n";
    text += thread.accessible ? std::string(">> stack ") + kCalculatedSoon : kNotAccessible;
    return text;
}

std::string ThreadSectionText(const TReportThread& thread, const TThreadTrace& trace,
                              const std::vector<TReportThread>& threads,
                              const std::string& creationLine) {
    // An empty walk means nothing could be read.
    if (trace.text.empty()) return kNotAccessible;
    // With no creation address, or a trace that is itself a ">>" marker line, the text is used
    // unchanged.
    if (thread.creationAddress == 0 || trace.text[0] == '>') return trace.text;
    // This fallback is used when the creator has no record. Otherwise the creator is named by its
    // section name.
    std::string creator = "thread $" + Hex8(thread.creatorThreadId);
    if (const TReportThread* record = FindThread(threads, thread.creatorThreadId))
        creator = record->sectionName;
    std::vector<std::string> lines = SplitReportLines(trace.text);
    // When the last line already shows the creation address, or no creation line is given, the
    // created-by line goes just before the last line so that it reads as "created by ... at:"
    // followed by that address. Otherwise the created-by line and creationLine are appended.
    if (EndsWithCreation(lines.back(), thread.creationAddress) || creationLine.empty()) {
        lines.insert(lines.end() - 1, CreatedByLine(creator));
    } else {
        lines.push_back(CreatedByLine(creator));
        lines.push_back(creationLine);
    }
    std::string text;
    // Lines are joined with CR LF and no CR LF is added at the end.
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

// Gives nine lines in this fixed order, for example "eax = 0012FF70".
std::string CpuRegistersText(const TCpuRegisters& r) {
    const std::pair<const char*, uint32_t> rows[] = {
        {"eax", r.eax}, {"ebx", r.ebx}, {"ecx", r.ecx}, {"edx", r.edx}, {"esi", r.esi},
        {"edi", r.edi}, {"eip", r.eip}, {"esp", r.esp}, {"ebp", r.ebp}};
    std::string text;
    for (const auto& [name, value] : rows)
        text += (text.empty() ? "" : "\r\n") + std::string(name) + " = " + Hex8(value);
    return text;
}

std::string StackDumpText(uint32_t address, const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Stops at the end of the bytes or after 20 lines, which is 320 bytes, the same as
    // kStackDumpBytes.
    for (size_t line = 0; line * 16 < bytes.size() && line < 20; ++line) {
        if (!text.empty()) text += "\r\n";
        text += Hex8(address + static_cast<uint32_t>(line * 16)) + "  ";
        std::string characters;
        for (size_t column = 0; column < 16; ++column) {
            const size_t at = line * 16 + column;
            const bool present = at < bytes.size();
            // The "- " goes before the ninth byte. A line shorter than nine bytes gets two blanks
            // instead, and each missing byte gets three blanks, so the character column stays
            // aligned. For example, 20 bytes give a full line and then a line of 4 bytes at
            // address+16.
            if (column == 8) text += present ? "- " : "  ";
            if (!present) {
                text += "   ";
                continue;
            }
            const uint8_t byte = bytes[at];
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
            text += ' ';
            // Only bytes 33 to 126 are shown as they are; a space, control bytes and high bytes
            // show as '.'.
            characters += byte >= 33 && byte <= 126 ? static_cast<char>(byte) : '.';
        }
        text += ' ';
        text += characters;
    }
    return text;
}

// Sections are added in this order: threads, plug-ins, registers, stack dump, disassembly.
void BuildReportSections(IBvFields& sections, const std::vector<TReportThread>& threads,
                         IReportWork& work, const TSectionOptions& options) {
    for (const TReportThread& thread : threads) {
        FillSection(sections, thread.sectionName, "GetThreadReport", [&] {
            std::string text = ThreadPlaceholderText(thread, work);
            if (thread.exceptionThread)
                text += ", exception location: " + work.AddressLine(options.exceptionAddress);
            return text;
        });
    }
    for (const std::string& plugin : options.sectionPlugins)
        SetSection(sections, plugin, kSectionPlaceholder);
    TCpuRegisters registers;
    bool hasContext = false;
    // A throwing Registers counts as having a context, so the sections exist and completion writes
    // the failure text into them. A false result leaves out both registers and stack dump.
    try {
        hasContext = work.Registers(registers);
    } catch (...) {
        hasContext = true; // the failure shows in the section
    }
    if (options.cpuRegisters && hasContext)
        SetSection(sections, kRegistersSection, kSectionPlaceholder);
    if (options.stackDump && hasContext)
        SetSection(sections, kStackDumpSection, kSectionPlaceholder);
    // A throwing CanDisassemble leaves the disassembly section out.
    bool canDisassemble = false;
    try {
        canDisassemble = work.CanDisassemble();
    } catch (...) {
    }
    if (options.disassembly && canDisassemble)
        SetSection(sections, kDisassemblySection, kSectionPlaceholder);
}

TCompletion CompleteReportSections(IBvFields& header, IBvFields& sections,
                                   const std::vector<TReportThread>& threads, IReportWork& work,
                                   const TSectionOptions& options,
                                   const std::function<bool()>& abort) {
    TCompletion result;
    // With listThreads off, only the first record is walked. For example, 3 records give walked =
    // 1, and 0 records give 0.
    const size_t walked =
        options.listThreads ? threads.size() : std::min<size_t>(1, threads.size());
    const bool registers = sections.IndexOf(kRegistersSection) >= 0;
    const bool dump = sections.IndexOf(kStackDumpSection) >= 0;
    const bool disassembly = sections.IndexOf(kDisassemblySection) >= 0;
    // The total counts only work that will run: 3 walked threads, 2 plug-ins and all three
    // optional sections give 8.
    TProgress progress(work, static_cast<int>(walked + options.sectionPlugins.size()) +
                                 (registers ? 1 : 0) + (dump ? 1 : 0) + (disassembly ? 1 : 0));
    std::vector<std::pair<std::string, std::string>> companions;

    auto walk = [&](const TReportThread& thread) {
        // The trace keeps its defaults (zero hashes, no companion files) when the thread is
        // inaccessible or the walk throws. The step is still counted as done.
        TThreadTrace trace;
        FillSection(sections, thread.sectionName, "GetThreadReport", [&] {
            if (!thread.accessible) return std::string(kNotAccessible);
            trace = work.WalkThread(thread);
            // The creation line is only looked up when the walked trace does not already end at
            // the creation address.
            const bool endsWithCreation =
                thread.creationAddress == 0 ||
                EndsWithCreation(SplitReportLines(trace.text).back(), thread.creationAddress);
            return ThreadSectionText(thread, trace, threads,
                                     endsWithCreation ? std::string()
                                                      : work.AddressLine(thread.creationAddress));
        });
        companions.insert(companions.end(), trace.companionFiles.begin(),
                          trace.companionFiles.end());
        progress.Done();
        return trace;
    };

    // This stays 0 when there are no threads, and it is passed to Disassembly as it is.
    uint32_t faultRoutine = 0;
    if (!threads.empty()) {
        if (Aborted(abort)) return result;
        const TThreadTrace first = walk(threads[0]);
        // All three checksums come from the first record. The third is then folded with later
        // threads that run reporter-module code.
        result.checksums[0] = first.hash1;
        result.checksums[1] = first.hash2;
        result.checksums[2] = first.hash2;
        faultRoutine = first.faultRoutine;
    }
    TCpuRegisters context;
    if (registers && !Aborted(abort)) {
        // This fills context, which the stack dump step reuses.
        FillSection(sections, kRegistersSection, "GetCpuRegisters", [&] {
            return work.Registers(context) ? CpuRegistersText(context) : std::string();
        });
        progress.Done();
    }
    if (dump && !Aborted(abort)) {
        FillSection(sections, kStackDumpSection, "GetStackDump", [&] {
            // When there is no registers section, the context is read here. No context gives an
            // empty section.
            if (!registers && !work.Registers(context)) return std::string();
            return StackDumpText(context.esp, work.StackBytes(context.esp, kStackDumpBytes));
        });
        progress.Done();
    }
    if (disassembly && !Aborted(abort)) {
        FillSection(sections, kDisassemblySection, "GetCleartextDisAsm",
                    [&] { return work.Disassembly(faultRoutine, options.exceptionAddress); });
        progress.Done();
    }
    for (const std::string& plugin : options.sectionPlugins) {
        if (Aborted(abort)) return result;
        FillSection(sections, plugin, "plugin", [&] { return work.PluginText(plugin); });
        progress.Done();
    }
    // Index 0 was walked above. Records at or past walked are deleted rather than walked.
    for (size_t i = 1; i < threads.size(); ++i) {
        if (Aborted(abort)) return result;
        if (i >= walked) {
            // Only the first record is walked: a placeholder must not stay in a complete report.
            sections.Delete(threads[i].sectionName.c_str());
            continue;
        }
        const TThreadTrace trace = walk(threads[i]);
        // Only threads in a reporter module change the third checksum.
        if (threads[i].inReporterModule)
            result.checksums[2] = NextThirdChecksum(result.checksums[2], trace.hash2);
    }
    // An abort at this point leaves the header without "callstack crc" and companion items, and
    // complete stays false.
    if (Aborted(abort)) return result;
    header.SetContent("callstack crc", CallstackCrcText(result.checksums).c_str());
    for (const auto& [name, text] : companions)
        header.SetContent((name + ".ost").c_str(), text.c_str());
    result.complete = true;
    return result;
}

} // namespace qv

namespace qv {

// The count and every read happen under the list's lock, so the items are consistent with each
// other. Contents come by index through the extended interface when it is offered, else by name.
// The reference QueryInterface gave is released after unlocking.
TReportItems ReportItemsOf(IBvFields& fields) {
    TReportItems items;
    IBvFieldsEx* extended = nullptr;
    const bool hasContent =
        fields.QueryInterface(kIidBvFieldsEx, reinterpret_cast<void**>(&extended)) == kBvOk &&
        extended;
    fields.Lock();
    const int32_t count = fields.ItemCount();
    for (int32_t i = 0; i < count; ++i) {
        std::string name = fields.ItemName(i);
        std::string content = hasContent ? extended->ContentAt(i) : fields.Content(name.c_str());
        items.push_back({std::move(name), std::move(content)});
    }
    fields.Unlock();
    if (extended) extended->Release();
    return items;
}

} // namespace qv
