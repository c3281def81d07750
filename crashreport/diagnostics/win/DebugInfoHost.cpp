// The Win32 host of the debug-information loader.
#include "crashreport/diagnostics/win/DebugInfo.h"

#include <windows.h>

namespace qv::diag {

namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE |
                            PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr size_t kMaxFileSize = 256u << 20;
constexpr size_t kMaxDebugData = 64u << 20;

bool Read32(TAddress address, uint32_t& value) {
    return ReadProcessBytes(address, &value, 4);
}
bool Read16(TAddress address, uint16_t& value) {
    return ReadProcessBytes(address, &value, 2);
}

// The NT headers of a loaded module: offset of the optional header, its size and the
// number of sections; false without "MZ" and "PE\0\0".
bool NtHeaders(TAddress module, TAddress& optional, uint16_t& optionalSize, uint16_t& sections) {
    uint16_t mz;
    uint32_t peOffset, signature;
    if (!Read16(module, mz) || mz != IMAGE_DOS_SIGNATURE || !Read32(module + 0x3C, peOffset) ||
        !Read32(module + peOffset, signature) || signature != IMAGE_NT_SIGNATURE)
        return false;
    const TAddress fileHeader = module + peOffset + 4;
    if (!Read16(fileHeader + 2, sections) || !Read16(fileHeader + 16, optionalSize)) return false;
    optional = fileHeader + 20;
    uint16_t magic;
    return Read16(optional, magic) && magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
}

bool ResourceBytes(TAddress module, const char* name, const char* type,
                   std::span<const uint8_t>& bytes) {
    HMODULE handle = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(module));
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

bool ReadProcessBytes(TAddress address, void* buffer, size_t size) {
    if (address == 0) return false;
    uintptr_t at = address;
    const uintptr_t end = at + size;
    if (end < at) return false;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info ||
            info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
            !(info.Protect & kReadable))
            return false;
        at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    CopyMemory(buffer, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
    return true;
}

bool TWin32DebugInfoHost::ModuleLayout(TAddress module, TModuleLayout& layout) {
    TAddress optional;
    uint16_t optionalSize, sections;
    if (!NtHeaders(module, optional, optionalSize, sections) || sections == 0) return false;
    IMAGE_OPTIONAL_HEADER32 header;
    IMAGE_SECTION_HEADER table[2];
    const size_t count = sections >= 2 ? 2 : 1;
    if (!ReadProcessBytes(optional, &header, sizeof header) ||
        !ReadProcessBytes(optional + optionalSize, table, count * sizeof table[0]))
        return false;
    layout = TModuleLayout{};
    layout.first = {table[0].VirtualAddress, table[0].Misc.VirtualSize, table[0].Characteristics};
    if (count == 2) {
        layout.second = {table[1].VirtualAddress, table[1].Misc.VirtualSize,
                         table[1].Characteristics};
        layout.hasSecond = true;
    }
    layout.baseOfCode = header.BaseOfCode;
    layout.sizeOfCode = header.SizeOfCode;
    layout.baseOfData = header.BaseOfData;
    layout.sizeOfInitializedData = header.SizeOfInitializedData;
    layout.sizeOfUninitializedData = header.SizeOfUninitializedData;
    return true;
}

bool TWin32DebugInfoHost::PackedDebugResource(TAddress module, std::span<const uint8_t>& bytes) {
    return ResourceBytes(module, "EXCEPT", "OST", bytes);
}

bool TWin32DebugInfoHost::SettingsResource(TAddress module, std::span<const uint8_t>& bytes) {
    return ResourceBytes(module, "TBREVANTA", MAKEINTRESOURCEA(10), bytes); // RT_RCDATA
}

bool TWin32DebugInfoHost::ModuleDebugData(TAddress module, std::vector<uint8_t>& bytes) {
    TAddress optional;
    uint16_t optionalSize, sections;
    IMAGE_OPTIONAL_HEADER32 header;
    if (!NtHeaders(module, optional, optionalSize, sections) ||
        !ReadProcessBytes(optional, &header, sizeof header) ||
        header.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG)
        return false;
    const IMAGE_DATA_DIRECTORY& directory = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    IMAGE_DEBUG_DIRECTORY entry;
    if (directory.VirtualAddress == 0 || directory.Size < sizeof entry ||
        !ReadProcessBytes(module + directory.VirtualAddress, &entry, sizeof entry) ||
        entry.AddressOfRawData == 0 || entry.SizeOfData == 0 || entry.SizeOfData > kMaxDebugData)
        return false;
    bytes.resize(entry.SizeOfData);
    return ReadProcessBytes(module + entry.AddressOfRawData, bytes.data(), bytes.size());
}

bool TWin32DebugInfoHost::ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= static_cast<LONGLONG>(kMaxFileSize);
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = bytes.empty() ||
             (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
              read == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

bool TWin32DebugInfoHost::FileExists(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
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
    dosTime = uint32_t{date} << 16 | time;
    return true;
}

} // namespace qv::diag
