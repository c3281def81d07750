// The module and routine tables, and what the walker reads from module images (PE/COFF
// headers and the export address table, after Microsoft's PE format documentation).
#include "crashreport/diagnostics/stackwalk/StackWalkTables.h"

#include "crashreport/diagnostics/debuginfo/Demangle.h"
#include "crashreport/diagnostics/image/ExportNames.h"
#include "crashreport/diagnostics/image/PeImage.h"

#include <algorithm>

namespace qv::diag {
namespace {

constexpr uint32_t CodeSection = 0x20; // IMAGE_SCN_CNT_CODE
constexpr int MaxFarJumpDepth = 8;     // tail-call chains followed while analysing
// Caps how many export-table entries are read from one module.
constexpr uint32_t MaxExports = 0x10000;

// A module image in process memory, offsets are RVAs.
class TModuleBytes final : public ByteReader {
public:
    // Offsets are relative to the module base; a read that would pass the 4 GB boundary fails
    // instead of wrapping around.
    TModuleBytes(X86::IMemoryReader& memory, uint32_t base) : memory_(memory), base_(base) {}
    bool Read(uint64_t offset, void* destination, size_t count) const override {
        const uint64_t at = uint64_t{base_} + offset;
        if (at + count > 0x100000000ull) return false;
        return memory_.Read(static_cast<uint32_t>(at), destination, static_cast<uint32_t>(count));
    }

private:
    X86::IMemoryReader& memory_;
    uint32_t base_;
};

std::string DemangleExport(const std::string& name, std::string& unit) {
    return DemangleSymbol(name, unit);
}

} // namespace

// The code range is the first section if it is code, extended to the end of the second section
// when that is code too. Otherwise the range comes from baseOfCode and sizeOfCode. For example,
// base 0x400000 and a first section at 0x1000 of size 0x5000 give 0x401000 to 0x406000. clamp caps
// every sum at 0xFFFFFFFF. Unreadable headers return false and leave the fields untouched.
bool ReadModuleRanges(X86::IMemoryReader& memory, TWalkModule& module) {
    const TModuleBytes image(memory, module.base);
    const std::optional<PeHeaders> headers = PeHeadersOf(image);
    if (!headers) return false;
    const uint64_t base = module.base;
    auto clamp = [](uint64_t v) {
        return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
    };
    const std::optional<PeSection> first = PeSectionOf(image, *headers, 0);
    if (first && (first->characteristics & CodeSection)) {
        uint64_t end = base + first->virtualAddress + first->virtualSize;
        const std::optional<PeSection> second = PeSectionOf(image, *headers, 1);
        if (second && (second->characteristics & CodeSection))
            end = base + second->virtualAddress + second->virtualSize;
        module.codeStart = clamp(base + first->virtualAddress);
        module.codeEnd = clamp(end);
    } else {
        module.codeStart = clamp(base + headers->baseOfCode);
        module.codeEnd = clamp(base + headers->baseOfCode + uint64_t{headers->sizeOfCode});
    }
    module.dataStart = clamp(base + headers->baseOfData);
    module.dataEnd = clamp(base + headers->baseOfData + uint64_t{headers->sizeOfInitializedData} +
                           headers->sizeOfUninitializedData);
    module.entryPoint = headers->entryPoint ? clamp(base + headers->entryPoint) : 0;
    module.isImage = true;
    return true;
}

// Finds the highest export RVA at or below the address, skipping zero entries and forwarders
// (entries inside the export directory). The scan stops at the first unreadable entry. The entry
// point wins when it lies at or below the address and above that export: exports at 0x1000 and
// 0x2000, RVA 0x2500 and an entry point at 0x2400 give "EntryPoint".
bool NearestExportBelow(X86::IMemoryReader& memory, const TWalkModule& module, uint32_t address,
                        uint32_t& start, std::string& name) {
    start = 0;
    name.clear();
    if (!module.isImage || address < module.base) return false;
    const TModuleBytes image(memory, module.base);
    const std::optional<PeHeaders> headers = PeHeadersOf(image);
    std::optional<PeExports> exports;
    if (headers) exports = PeExportDirectory(image, *headers, PeLayout::Mapped);
    const uint32_t rva = address - module.base;
    uint32_t best = 0;
    bool found = false;
    if (exports) {
        const uint32_t count = std::min(exports->functionCount, MaxExports);
        uint8_t raw[4];
        for (uint32_t i = 0; i < count; ++i) {
            if (!ReadRva(image, *headers, PeLayout::Mapped, exports->functionsRva + i * 4, raw, 4))
                break;
            const uint32_t entry = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
            const bool forwarder = entry >= exports->directoryRva &&
                                   entry - exports->directoryRva < exports->directorySize;
            // Only a strictly higher entry replaces the best one, so among equal entries the first
            // is kept.
            if (entry == 0 || forwarder || entry > rva || (found && entry <= best)) continue;
            best = entry;
            found = true;
        }
    }
    const uint32_t entryRva = module.entryPoint ? module.entryPoint - module.base : 0;
    if (module.entryPoint && entryRva <= rva && (!found || entryRva > best)) {
        start = module.entryPoint;
        name = "EntryPoint";
        return true;
    }
    if (!found) return false;
    start = module.base + best;
    name = ExportNameAt(image, *headers, PeLayout::Mapped, *exports, best, &DemangleExport);
    return true;
}

// Modules are memoized by base, and base 0 yields -1. The module is registered even when its
// headers cannot be read, in which case isImage keeps its default.
int32_t TStackWalkTables::ModuleIndex(IStackWalkEnvironment& environment, uint32_t base) {
    if (base == 0) return -1;
    const auto known = moduleByBase_.find(base);
    if (known != moduleByBase_.end()) return known->second;
    TWalkModule module;
    module.base = base;
    module.fileName = environment.ModuleFileName(base);
    ReadModuleRanges(environment.Code().memory, module);
    module.isMainProgram = base == environment.MainProgramBase();
    module.debugInfo = environment.DebugInfo(base);
    if (modules_.size() == modules_.capacity()) modules_.reserve(modules_.size() * 2);
    modules_.push_back(std::move(module));
    const int32_t index = static_cast<int32_t>(modules_.size() - 1);
    moduleByBase_[base] = index;
    return index;
}

// Call-frame information is read lazily, once per module. The flag is set before the attempt, so a
// missing section or a failed Build is not retried and returns null.
const TEhFrameIndex* TStackWalkTables::CallFrameInfo(IStackWalkEnvironment& environment,
                                                     int32_t index) {
    if (index < 0 || index >= ModuleCount()) return nullptr;
    TWalkModule& module = modules_[static_cast<size_t>(index)];
    if (!module.callFrameInfoRead) {
        module.callFrameInfoRead = true;
        X86::IMemoryReader& memory = environment.Code().memory;
        TEhFrameSection section;
        if (module.isImage && FindEhFrameSection(memory, module.base, section)) {
            auto table = std::make_shared<TEhFrameIndex>();
            if (table->Build(memory, section)) module.callFrameInfo = std::move(table);
        }
    }
    return module.callFrameInfo.get();
}

int32_t TStackWalkTables::FindRoutine(uint32_t entry) const {
    const auto known = routineByEntry_.find(entry);
    return known == routineByEntry_.end() ? -1 : known->second;
}

int32_t TStackWalkTables::RoutineIndex(IStackWalkEnvironment& environment, uint32_t entry,
                                       int32_t module, const std::string& name) {
    return AnalyseRoutine(environment, entry, module, name, 0);
}

// Routines are memoized by entry. A routine is registered before its jumps are followed, so a
// cycle of jump targets ends at FindRoutine. Jump targets are analysed with module -1 down to
// MaxFarJumpDepth levels.
int32_t TStackWalkTables::AnalyseRoutine(IStackWalkEnvironment& environment, uint32_t entry,
                                         int32_t module, const std::string& name, int depth) {
    if (entry == 0) return -1;
    const int32_t known = FindRoutine(entry);
    if (known >= 0) return known;
    X86::TCodeSource code = environment.Code();
    TWalkRoutine routine;
    routine.module = module;
    routine.name = name;
    routine.info = X86::AnalyseFunction(code, entry, true, code.hooks.SpecialRoutinesFor(entry));
    if (routines_.size() == routines_.capacity()) routines_.reserve(routines_.size() * 2);
    routines_.push_back(std::move(routine));
    const int32_t index = static_cast<int32_t>(routines_.size() - 1);
    routineByEntry_[entry] = index;
    if (depth >= MaxFarJumpDepth) return index;
    // Routines reached by far jumps (tail calls, import stubs) belong to the same frame.
    std::vector<uint32_t> jumps;
    for (const X86::TFarCall& far : routines_[static_cast<size_t>(index)].info.farCalls)
        if (!far.isCall && far.target != 0) jumps.push_back(far.target);
    for (uint32_t target : jumps)
        AnalyseRoutine(environment, target, -1, X86::RoutineNameAt(code.hooks, target), depth + 1);
    return index;
}

// Approval spreads iteratively through far-jump targets. Targets that were never analysed give -1
// and are skipped, and routines that are already approved stop cycles.
void TStackWalkTables::Approve(int32_t index) {
    std::vector<int32_t> pending{index};
    while (!pending.empty()) {
        const int32_t at = pending.back();
        pending.pop_back();
        if (at < 0 || Routine(at).approved) continue;
        Routine(at).approved = true;
        for (const X86::TFarCall& far : Routine(at).info.farCalls)
            if (!far.isCall) pending.push_back(FindRoutine(far.target));
    }
}

// Clears the approved and invalid flags for a new trace but keeps the analyses and the index maps.
void TStackWalkTables::StartTrace() {
    for (TWalkRoutine& routine : routines_)
        routine.approved = routine.invalid = false;
}

// Drops every module and routine with their lookup maps, then reserves room for 16 of each again.
void TStackWalkTables::Clear() {
    modules_.clear();
    routines_.clear();
    moduleByBase_.clear();
    routineByEntry_.clear();
    modules_.reserve(16);
    routines_.reserve(16);
}

} // namespace qv::diag
