// The code analyser's hooks for code of this process, and the reader and hooks bundled as the
// source an analysis or disassembly reads from:
//   QueryRegion         VirtualQuery; a module (MEM_IMAGE) is its whole image, base to base +
//                       SizeOfImage, with the allocation base as its load address
//   ExportNameAt        ExportNameOf of the module holding the address
//   ForeignModuleName   ModuleOfAddress, file name without directory, for modules other than
//                       the program's own executable
//   SystemErrorText     SystemErrorText
//   DebugNameAt, LineNumberAt, ClassNameAt and the run-time helpers of SpecialRoutinesFor
//                       from a code name source (below), when one is plugged in
//   SpecialRoutinesFor  also the C++ run-time's exception handler routine, when the exception
//                       hooks found one in the process (SetCppHandler)
//
// Without a name source the hooks answer "none" for everything that only debug information
// knows: routines are then named by their exports alone, no line numbers are shown, and no
// run-time exception helpers are recognised. That is also the complete answer for this program
// as built today: its C++ run-time (GCC's, with DWARF-2 unwinding) handles exceptions through
// unwind tables, not through handler routines that code calls or jumps to, so there are no
// such helpers and no C++ handler routine to find in its code.
//
// Beyond their settings the hooks keep what they read of each module's headers and export
// directory, so they live for one analysis like the reader (TProcessCode); module memory is
// read through guarded reads, so nothing here faults. Module file names come from the system's
// loader (ModuleOfAddress), and only for comments on targets in other modules.
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyser.h"
#include "crashreport/diagnostics/image/GuardedReadSnapshot.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"
#include "crashreport/diagnostics/x86/win/X86ProcessMemory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace X86 {

// What the debug information of the modules knows about code: the extension point through
// which the debug-information store names routines and lines in disassembly texts and hands
// the run-time's exception helpers to function analysis. Implementations answer "none" (empty
// text, 0) for addresses they do not know, are called on the analysing thread only and must
// not throw.
class ICodeNameSource {
public:
    virtual ~ICodeNameSource() = default;
    // "Unit.Routine" when address is the start of a routine, else empty.
    virtual std::string ProcNameAt(uint32_t address) = 0;
    // Source line number of address; 0 when unknown.
    virtual int LineNumberAt(uint32_t address) = 0;
    // The run-time exception helpers ("@HandleOnException", "@HandleAutoException",
    // "@HandleFinally", "@Halt0", "@HandleAnyException" of unit "System") found by name in
    // the debug information of the module loaded at moduleBase; 0 for each one not found.
    // The cppHandler field is not read.
    virtual TSpecialRoutines RuntimeHelpersIn(uint32_t moduleBase) = 0;
    // Class name behind an exception class reference of an exception-handler table (whose
    // layout belongs to the run-time that the helpers come from); empty when unreadable.
    virtual std::string ClassNameAt(uint32_t classReference) = 0;
};

class TProcessCodeHooks final : public ICodeAnalyserHooks {
public:
    // names may be null; otherwise it must outlive the hooks.
    explicit TProcessCodeHooks(ICodeNameSource* names = nullptr);

    // The C++ run-time's exception handler routine (its handler descriptors are followed by
    // function analysis); 0, the default, when the process has none.
    void SetCppHandler(uint32_t address) { cppHandler_ = address; }

    bool QueryRegion(uint32_t address, TMemoryRegion& region) override;
    std::string ExportNameAt(uint32_t address) override;
    std::string DebugNameAt(uint32_t address) override;
    std::string ForeignModuleName(uint32_t address) override;
    int LineNumberAt(uint32_t address) override;
    // The helpers of the module holding entry, each missing one taken from the module that
    // holds the crash reporter, plus the C++ handler routine.
    TSpecialRoutines SpecialRoutinesFor(uint32_t entry) override;
    std::string ClassNameAt(uint32_t classReference) override;
    std::string SystemErrorText(uint32_t code) override;

private:
    // What one module's headers and export directory say, read once per hooks (an analysis
    // asks for many addresses of the same few modules, and every fresh read of module memory
    // is a server round trip under Wine). The reader keeps the last pages it read.
    struct TModuleImage {
        uint32_t base = 0;
        std::unique_ptr<qv::LoadedImageReader> reader;
        std::optional<qv::PeHeaders> headers;
        std::optional<qv::PeExports> exports;
        bool exportsRead = false;
    };
    // Null when out of memory.
    TModuleImage* ImageAt(uint32_t base);

    ICodeNameSource* names_;
    uint32_t cppHandler_ = 0;
    uint32_t programBase_;  // the executable's load address
    uint32_t reporterBase_; // the module holding this code
    std::vector<TModuleImage> images_;
};

// Load address of the module (MEM_IMAGE allocation) holding address; 0 when address is in no
// module or not committed.
uint32_t ModuleBaseOf(uint32_t address);

// A reader and hooks of this process, bundled as the source of an analysis or disassembly.
// Lives for one analysis (the reader's cache sees memory as it was when first read).
class TProcessCode {
public:
    explicit TProcessCode(const qv::TDATryRead* snapshot = nullptr,
                          ICodeNameSource* names = nullptr)
        : memory(snapshot), hooks(names) {}
    TCodeSource Source() { return {memory, hooks}; }

    TProcessMemoryReader memory;
    TProcessCodeHooks hooks;
};

} // namespace X86
