// The Win32 host of the debug-information loader. Module memory is read through the guarded
// PE readers, so a damaged or half-unloaded module gives "no information", never a fault.
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"

#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"

#include <windows.h>

namespace qv::diag {

namespace {

// Upper bound on the size of the debug directory's data. A larger size is refused before the
// resize, so a damaged header cannot cause a huge allocation.
constexpr size_t kMaxDebugData = 64u << 20;

// A module value is its load address, which is also its HMODULE.
HMODULE Handle(TAddress module) {
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(module));
}

const void* Pointer(TAddress address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// The span points into the loaded module's own resource memory; nothing is copied. It stays usable
// only while the module stays loaded. A missing resource, a failed load or lock, or a resource of
// zero bytes all give false, and bytes is left untouched.
bool ResourceBytes(TAddress module, const char* name, const char* type,
                   std::span<const uint8_t>& bytes) {
    HMODULE handle = Handle(module);
    HRSRC resource = FindResourceA(handle, name, type);
    if (!resource) return false;
    HGLOBAL loaded = LoadResource(handle, resource);
    const DWORD size = SizeofResource(handle, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return false;
    bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(data), size);
    return true;
}

} // namespace

// At least one section is required; the second one is optional.
bool TWin32DebugInfoHost::ModuleLayout(TAddress module, TModuleLayout& layout) {
    const std::optional<PeHeaders> headers = PeHeadersOf(Handle(module));
    if (!headers || headers->sectionCount == 0) return false;
    const std::optional<PeSection> first = PeSectionOf(Handle(module), 0);
    if (!first) return false;
    // Reset first, so when there is only one section, second and hasSecond keep their defaults.
    layout = TModuleLayout{};
    layout.first = {first->virtualAddress, first->virtualSize, first->characteristics};
    if (const std::optional<PeSection> second = PeSectionOf(Handle(module), 1)) {
        layout.second = {second->virtualAddress, second->virtualSize, second->characteristics};
        layout.hasSecond = true;
    }
    layout.baseOfCode = headers->baseOfCode;
    layout.sizeOfCode = headers->sizeOfCode;
    layout.baseOfData = headers->baseOfData;
    layout.sizeOfInitializedData = headers->sizeOfInitializedData;
    layout.sizeOfUninitializedData = headers->sizeOfUninitializedData;
    return true;
}

bool TWin32DebugInfoHost::PackedDebugResource(TAddress module, std::span<const uint8_t>& bytes) {
    return ResourceBytes(module, "EXCEPT", "OST", bytes);
}

bool TWin32DebugInfoHost::SettingsResource(TAddress module, std::span<const uint8_t>& bytes) {
    return ResourceBytes(module, "TBREVANTA", MAKEINTRESOURCEA(10), bytes); // RT_RCDATA
}

// Only the first IMAGE_DEBUG_DIRECTORY entry is used. Its data is copied from the RVA
// AddressOfRawData in the loaded image. The directory must be large enough to hold one whole
// entry. If the final read fails, bytes has already been resized but the result is false.
bool TWin32DebugInfoHost::ModuleDebugData(TAddress module, std::vector<uint8_t>& bytes) {
    const PeDirectory directory = PeDataDirectory(Handle(module), kPeDirectoryDebug);
    IMAGE_DEBUG_DIRECTORY entry;
    if (directory.rva == 0 || directory.size < sizeof entry ||
        !GuardedRead(Pointer(module + directory.rva), &entry, sizeof entry) ||
        entry.AddressOfRawData == 0 || entry.SizeOfData == 0 || entry.SizeOfData > kMaxDebugData)
        return false;
    bytes.resize(entry.SizeOfData);
    return GuardedRead(Pointer(module + entry.AddressOfRawData), bytes.data(), bytes.size());
}

// TMapped owns the mapping, and Bytes returns a view into it, so the bytes last as long as the
// returned object. A missing path or a directory gives nullptr.
std::unique_ptr<TFileBytes> TWin32DebugInfoHost::OpenFile(const std::string& name) {
    struct TMapped : TFileBytes {
        MappedFile file;
        std::span<const uint8_t> Bytes() const override { return {file.data(), file.size()}; }
    };
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
    auto mapped = std::make_unique<TMapped>();
    // A file of no bytes cannot be mapped; it is found all the same.
    if (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0) return mapped;
    mapped->file = MappedFile::Open(name.c_str());
    // A mapping failure gives nullptr, unlike an empty file, which gives an object with no bytes.
    if (!mapped->file) return nullptr;
    return mapped;
}

bool TWin32DebugInfoHost::FileExists(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The last-write time is converted to local time, then to DOS date and time, which have two-second
// resolution. Any failing step gives false and leaves dosTime untouched.
bool TWin32DebugInfoHost::FileDosTime(const std::string& name, uint32_t& dosTime) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    WORD date, time;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        return false;
    // Date in the high 16 bits and time in the low: date 0x5A21 and time 0x6000 give 0x5A216000.
    dosTime = uint32_t{date} << 16 | time;
    return true;
}

} // namespace qv::diag
