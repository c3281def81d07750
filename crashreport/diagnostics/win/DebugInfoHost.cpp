// The Win32 host of the debug-information loader. Module memory is read through the guarded
// PE readers, so a damaged or half-unloaded module gives "no information", never a fault.
#include "crashreport/diagnostics/win/DebugInfo.h"

#include "crashreport/diagnostics/win/GuardedRead.h"
#include "crashreport/diagnostics/win/PeImageModule.h"

#include <windows.h>

namespace qv::diag {

namespace {

// Upper bounds of 256 MiB for a whole file and 64 MiB for embedded debug data; anything larger
// gives false rather than a huge allocation.
constexpr size_t kMaxFileSize = 256u << 20;
constexpr size_t kMaxDebugData = 64u << 20;

// A module's handle is its base address.
HMODULE Handle(TAddress module) {
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(module));
}

const void* Pointer(TAddress address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// The span points into the module's mapped image and stays valid only while the module stays
// loaded; a resource that is missing, unloadable or empty gives false.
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

bool TWin32DebugInfoHost::ModuleLayout(TAddress module, TModuleLayout& layout) {
    const std::optional<PeHeaders> headers = PeHeadersOf(Handle(module));
    // At least one section is required. The layout is reset before filling so that hasSecond stays
    // false when a second section cannot be read.
    if (!headers || headers->sectionCount == 0) return false;
    const std::optional<PeSection> first = PeSectionOf(Handle(module), 0);
    if (!first) return false;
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

bool TWin32DebugInfoHost::ModuleDebugData(TAddress module, std::vector<uint8_t>& bytes) {
    const PeDirectory directory = PeDataDirectory(Handle(module), kPeDirectoryDebug);
    IMAGE_DEBUG_DIRECTORY entry;
    // Only the first debug directory entry is read, and the directory must be large enough to hold
    // it. AddressOfRawData is taken as an offset from the module base.
    if (directory.rva == 0 || directory.size < sizeof entry ||
        !GuardedRead(Pointer(module + directory.rva), &entry, sizeof entry) ||
        entry.AddressOfRawData == 0 || entry.SizeOfData == 0 || entry.SizeOfData > kMaxDebugData)
        return false;
    // When the read fails, bytes keeps its new size with partly read content, and false is
    // returned.
    bytes.resize(entry.SizeOfData);
    return GuardedRead(Pointer(module + entry.AddressOfRawData), bytes.data(), bytes.size());
}

bool TWin32DebugInfoHost::ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
    // The wide share mode lets the file be read even when another process has it open for writing
    // or deletion.
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    // When the size query fails or the file exceeds the limit, ok is false, and the handle is
    // still closed below.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= static_cast<LONGLONG>(kMaxFileSize);
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file succeeds without a read, and a short read fails. The DWORD cast fits
        // because the limit is far below 4 GiB.
        ok = bytes.empty() ||
             (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
              read == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

bool TWin32DebugInfoHost::FileExists(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    // A directory with that name does not count as an existing file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWin32DebugInfoHost::FileDosTime(const std::string& name, uint32_t& dosTime) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    WORD date, time;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        return false;
    // The DOS date goes in the high 16 bits and the time in the low 16 bits, so date 0x5A21 with
    // time 0x6000 gives 0x5A216000.
    dosTime = uint32_t{date} << 16 | time;
    return true;
}

} // namespace qv::diag
