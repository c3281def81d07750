/*
 * Adapts the PE parsers to images loaded in this process and to module files on disk.
 * LoadedImageReader reads image memory at offsets from the module base through GuardedRead and
 * caches whole pages in slots that are replaced in turn. The HMODULE overloads build such a reader
 * and pass it, with the parsed headers, to the reader-based parsers. MappedFile owns a read-only
 * view of a file, and MapModuleFile opens the file a module was loaded from.
 */
#include "crashreport/diagnostics/image/win/PeImageModule.h"

#include "crashreport/diagnostics/image/win/OsInfo.h"

#include <cstring>

namespace qv {

// On a hit the cached copy is returned. On a miss the whole page is read into the slot at
// nextVictim_, and the index then advances round-robin, so the page filled earliest is replaced
// first. A failed read leaves the cache unchanged.
const uint8_t* LoadedImageReader::Page(uintptr_t pageAddress) const {
    for (size_t i = 0; i < kCachedPages; ++i)
        if (cachedValid_[i] && cachedAddress_[i] == pageAddress) return pages_[i];
    const size_t slot = nextVictim_;
    if (!GuardedRead(reinterpret_cast<const void*>(pageAddress), pages_[slot], kPageSize,
                     snapshot_))
        return nullptr;
    nextVictim_ = (slot + 1) % kCachedPages;
    cachedAddress_[slot] = pageAddress;
    cachedValid_[slot] = true;
    return pages_[slot];
}

bool LoadedImageReader::Read(uint64_t offset, void* destination, size_t count) const {
    // Base plus offset, and the end of the range, are checked for address-space wrap before any
    // read. An unreadable page ends the copy with false, with destination partly written.
    if (base_ == 0 || offset > UINTPTR_MAX - base_) return false;
    uintptr_t address = base_ + static_cast<uintptr_t>(offset);
    if (count != 0 && count - 1 > UINTPTR_MAX - address) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        const uintptr_t pageAddress = address & ~uintptr_t{kPageSize - 1};
        const uint8_t* page = Page(pageAddress);
        if (!page) return false;
        const size_t within = address - pageAddress;
        // Example with kPageSize 0x1000: base 0x10000000, offset 0x1FF8 and count 16 give within
        // 0xFF8. That reads 8 bytes from the page at 0x10001000, then 8 bytes from the page at
        // 0x10002000.
        const size_t piece = count < kPageSize - within ? count : kPageSize - within;
        std::memcpy(out, page + within, piece);
        out += piece;
        count -= piece;
        address += piece;
    }
    return true;
}

std::optional<PeHeaders> PeHeadersOf(HMODULE module) {
    if (!module) return std::nullopt;
    return PeHeadersOf(LoadedImageReader(module));
}

PeDirectory PeDataDirectory(HMODULE module, unsigned index) {
    const LoadedImageReader reader(module);
    const std::optional<PeHeaders> headers = PeHeadersOf(module);
    return headers ? PeDataDirectory(reader, *headers, index) : PeDirectory{};
}

std::optional<PeExports> PeExportDirectory(HMODULE module) {
    const LoadedImageReader reader(module);
    const std::optional<PeHeaders> headers = PeHeadersOf(module);
    if (!headers) return std::nullopt;
    // The loaded image is read in its mapped layout, where an RVA is the offset the reader adds to
    // the base.
    return PeExportDirectory(reader, *headers, PeLayout::Mapped);
}

std::optional<PeSection> PeSectionOf(HMODULE module, unsigned index) {
    const LoadedImageReader reader(module);
    const std::optional<PeHeaders> headers = PeHeadersOf(module);
    if (!headers) return std::nullopt;
    return PeSectionOf(reader, *headers, index);
}

// Unmaps any view this object holds before taking over the other's, and empties the source so that
// only one object unmaps the view.
MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Close();
        view_ = other.view_;
        size_ = other.size_;
        other.view_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void MappedFile::Close() {
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    size_ = 0;
}

// Once past the invalid-handle check, the file handle is closed on every path. A result with a
// null view and size 0 means the file was empty, too large or could not be mapped.
MappedFile MappedFile::FromHandle(HANDLE file) {
    MappedFile result;
    if (file == INVALID_HANDLE_VALUE) return result;
    LARGE_INTEGER size;
    // A view of an empty file cannot be made; files of 4 GB and more are no module files.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < 0xFFFFFFFF) {
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) {
            // The view keeps the mapping alive, so both handles can go now.
            const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            if (view) {
                result.view_ = static_cast<const uint8_t*>(view);
                result.size_ = static_cast<size_t>(size.QuadPart);
            }
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
    return result;
}

MappedFile MappedFile::Open(const wchar_t* path) {
    return FromHandle(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

MappedFile MappedFile::Open(const char* path) {
    return FromHandle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

MappedFile MapModuleFile(HMODULE module) {
    if (!module) return {};
    // A return of MAX_PATH + 1 means the name was truncated, and it is refused.
    if (IsNtFamily()) {
        wchar_t path[MAX_PATH + 1];
        const DWORD n = GetModuleFileNameW(module, path, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) return {};
        return MappedFile::Open(path);
    }
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return MappedFile::Open(path);
}

bool ModuleOfAddress(const void* address, HMODULE& module, std::string& fileName) {
    MEMORY_BASIC_INFORMATION info;
    // Within an image, the allocation base of a committed region is the module's base, which is
    // its HMODULE. GetModuleFileName fails for bases that are not loaded modules, such as heap
    // allocations.
    if (VirtualQuery(address, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
        !info.AllocationBase)
        return false;
    HMODULE base = static_cast<HMODULE>(info.AllocationBase);
    std::string name;
    if (IsNtFamily()) {
        wchar_t wide[MAX_PATH + 1];
        const DWORD n = GetModuleFileNameW(base, wide, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) return false;
        name.resize(n);
        for (DWORD i = 0; i < n; ++i)
            name[i] = static_cast<char>(wide[i] & 0xFF);
    } else {
        char narrow[MAX_PATH + 1];
        const DWORD n = GetModuleFileNameA(base, narrow, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) return false;
        name.assign(narrow, n);
    }
    // The outputs are written only on success.
    module = base;
    fileName = name;
    return true;
}

} // namespace qv
