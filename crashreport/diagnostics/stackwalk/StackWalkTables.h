// The walker's process-wide tables: the modules that candidates lay in and the routines that
// were analysed for them. Both live across traces (analysing a routine is the costly part of a
// walk) and are cleared when the crash reporter's user count of them drops to zero.
//
// Owned by the caller of WalkThreadStack; not thread-safe (traces run one at a time). Module
// entries refer to debug-information tables owned by the environment's cache.
#pragma once

#include "crashreport/diagnostics/stackwalk/EhFrame.h"
#include "crashreport/diagnostics/stackwalk/StackWalk.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::diag {

struct TWalkModule {
    uint32_t base = 0;
    std::string fileName;                // without directory; "???" is shown when empty
    uint32_t codeStart = 0, codeEnd = 0; // [start, end)
    uint32_t dataStart = 0, dataEnd = 0;
    uint32_t entryPoint = 0; // absolute; 0 unknown
    bool isImage = false;    // PE headers were readable
    bool isMainProgram = false;
    const TMapFile* debugInfo = nullptr;
    // The module's call-frame information (.eh_frame), read on first use; null when it has
    // none. Shared so that the table stays cheap to copy when the module list grows.
    std::shared_ptr<const TEhFrameIndex> callFrameInfo;
    bool callFrameInfoRead = false;
};

struct TWalkRoutine {
    int32_t module = -1;
    std::string name;
    X86::TFunctionInfo info;
    bool approved = false; // per trace
    bool invalid = false;  // per trace
};

class TStackWalkTables {
public:
    // Growth: 16 entries, then doubling (as the walker's tables always grew).
    TStackWalkTables() {
        modules_.reserve(16);
        routines_.reserve(16);
    }

    // The module loaded at base, added on first use. -1 when base is 0.
    int32_t ModuleIndex(IStackWalkEnvironment& environment, uint32_t base);
    const TWalkModule& Module(int32_t index) const { return modules_[static_cast<size_t>(index)]; }
    int32_t ModuleCount() const { return static_cast<int32_t>(modules_.size()); }
    // The module's call-frame information, read from its image on first use; null when the
    // module is no image or has none.
    const TEhFrameIndex* CallFrameInfo(IStackWalkEnvironment& environment, int32_t index);

    // The routine at entry, analysed on first use. Analysing a routine also analyses the
    // routines it reaches by far jumps (tail calls). -1 when entry is 0.
    int32_t RoutineIndex(IStackWalkEnvironment& environment, uint32_t entry, int32_t module,
                         const std::string& name);
    int32_t FindRoutine(uint32_t entry) const;
    TWalkRoutine& Routine(int32_t index) { return routines_[static_cast<size_t>(index)]; }
    int32_t RoutineCount() const { return static_cast<int32_t>(routines_.size()); }

    // Approves the routine and, recursively, every cached routine it reaches by a far jump.
    void Approve(int32_t index);
    // Forgets the per-trace flags (approved, invalid).
    void StartTrace();

    // The crash reporter's user count: the tables are cleared when it drops to zero.
    void AddUser() { ++users_; }
    void ReleaseUser() {
        if (users_ > 0 && --users_ == 0) Clear();
    }
    void Clear();

private:
    int32_t AnalyseRoutine(IStackWalkEnvironment& environment, uint32_t entry, int32_t module,
                           const std::string& name, int depth);

    std::vector<TWalkModule> modules_;
    std::vector<TWalkRoutine> routines_;
    std::unordered_map<uint32_t, int32_t> moduleByBase_;
    std::unordered_map<uint32_t, int32_t> routineByEntry_;
    int users_ = 0;
};

// The nearest export at or below address in the image at base (forwarders excluded), or the
// entry point when that is nearer. False when the image has neither below address.
bool NearestExportBelow(X86::IMemoryReader& memory, const TWalkModule& module, uint32_t address,
                        uint32_t& start, std::string& name);

// Code and data ranges of the image at base from its PE headers: the code range is the first
// section when it is code (up to the end of the second when that is code too), else base and
// size of code; the data range is base of data up to the initialised and uninitialised data.
bool ReadModuleRanges(X86::IMemoryReader& memory, TWalkModule& module);

} // namespace qv::diag
