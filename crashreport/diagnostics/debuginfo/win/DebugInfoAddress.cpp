// The address services: the table of the module containing an address, kept in the process
// cache, and what an address resolves to.
#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"

#include <windows.h>

namespace qv::diag {

namespace {

TWin32DebugInfoHost& Host() {
    static TWin32DebugInfoHost host;
    return host;
}

// An address inside this module, for "the crash reporter's own module".
void OwnModuleMarker() {}

// One lookup at a time: the handling thread, the report worker and the program's threads all
// ask, and the cache is not thread-safe by itself.
SRWLOCK cacheLock = SRWLOCK_INIT;

class TCacheLock {
public:
    TCacheLock() { AcquireSRWLockExclusive(&cacheLock); }
    ~TCacheLock() { ReleaseSRWLockExclusive(&cacheLock); }
    TCacheLock(const TCacheLock&) = delete;
    TCacheLock& operator=(const TCacheLock&) = delete;
};

} // namespace

TDebugInfoCache& DebugInfoCache() {
    static TDebugInfoCache cache(Host());
    return cache;
}

void ClearDebugInfoCache() {
    TCacheLock lock;
    DebugInfoCache().Clear();
}

std::unique_ptr<TMapFile> LoadModuleDebugInfo(bool load, bool codeOnly, TAddress module,
                                              const std::string& moduleFileName) {
    return LoadModuleDebugInfo(Host(), load, codeOnly, module, moduleFileName);
}

TDebugInfoRef DebugInfoForAddress(TAddress address) {
    if (address == 0)
        address = static_cast<TAddress>(reinterpret_cast<uintptr_t>(&OwnModuleMarker));
    HMODULE module = nullptr;
    std::string fileName;
    if (!ModuleOfAddress(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), module,
                         fileName))
        return TDebugInfoRef(nullptr, std::make_unique<TMapFile>());
    TCacheLock lock;
    if (TMapFile* cached = DebugInfoCache().Get(fileName)) return TDebugInfoRef(cached, nullptr);
    // A module without debug information is remembered too: a stack passes through the
    // system's modules several times per thread, and each miss would search the module file
    // and its companion files again.
    return TDebugInfoRef(DebugInfoCache().Add(LoadModuleDebugInfo(
                             true, false, static_cast<TAddress>(reinterpret_cast<uintptr_t>(module)),
                             fileName)),
                         nullptr);
}

__attribute__((noinline)) bool DescribeAddress(TAddress address, std::string& moduleFile,
                                               std::string& unit, int32_t& line,
                                               TAddress& publicAddress, std::string& publicName) {
    if (address == 0)
        address =
            static_cast<TAddress>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))) - 1;
    const TDebugInfoRef table = DebugInfoForAddress(address);
    TAddressInfo info;
    if (!DescribeAddressIn(*table, address, info)) return false;
    moduleFile = info.moduleFileName;
    unit = info.unit;
    line = info.line;
    publicAddress = info.publicAddress;
    publicName = info.publicName;
    return true;
}

bool RoutineAt(TAddress address, TAddress& start, TAddress& end, std::string& name) {
    const TDebugInfoRef table = DebugInfoForAddress(address);
    if (!table.Valid()) return false;
    const TMfPublic pub = FindPublicAt(*table, address);
    if (!pub.inUse || !pub.code) return false;
    start = pub.address;
    end = pub.length != 0 ? pub.address + pub.length : 0;
    name = pub.name;
    return true;
}

std::string ProcNameAt(TAddress address) {
    const TDebugInfoRef table = DebugInfoForAddress(address);
    return table.Valid() ? ProcNameIn(*table, address) : std::string();
}

void LineNumberAt(TAddress address, int32_t& line, TAddress& rangeStart, TAddress& rangeEnd) {
    if (address == 0) return;
    if (line != 0 && rangeStart <= address && address < rangeEnd) return;
    const TDebugInfoRef table = DebugInfoForAddress(address);
    LineNumberIn(table.Valid() ? table.Get() : nullptr, address, line, rangeStart, rangeEnd);
}

} // namespace qv::diag
