// PE headers and data directories of modules loaded in this process, the module that holds an
// address, and a read-only view of a module's file. All reads of module memory are guarded
// (GuardedRead), so a damaged or half-unloaded module gives "none" instead of a fault.
#pragma once

#include "crashreport/diagnostics/image/PeImage.h"
#include "crashreport/diagnostics/image/win/GuardedRead.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// ByteReader over a loaded module: offsets are RVAs from the module's base address. Reads go
// through GuardedRead (with the snapshot when one is given, which must outlive the reader).
// Whole pages are read and the last few kept, since a read of process memory is costly (a
// server round trip under Wine) and table walks read many small pieces of the same pages; a
// reader therefore sees the memory as it was when it first read each page, and is meant to
// live for one lookup. Protection is per page, so a page is either wholly readable or not.
class LoadedImageReader final : public ByteReader {
public:
    explicit LoadedImageReader(HMODULE module, const TDATryRead* snapshot = nullptr)
        : base_(reinterpret_cast<uintptr_t>(module)), snapshot_(snapshot) {}
    bool Read(uint64_t offset, void* destination, size_t count) const override;

private:
    static constexpr size_t kPageSize = 4096;
    static constexpr size_t kCachedPages = 4;
    const uint8_t* Page(uintptr_t pageAddress) const;

    uintptr_t base_;
    const TDATryRead* snapshot_;
    mutable uintptr_t cachedAddress_[kCachedPages] = {};
    mutable bool cachedValid_[kCachedPages] = {};
    mutable size_t nextVictim_ = 0;
    mutable uint8_t pages_[kCachedPages][kPageSize];
};

std::optional<PeHeaders> PeHeadersOf(HMODULE module);
PeDirectory PeDataDirectory(HMODULE module, unsigned index);
std::optional<PeExports> PeExportDirectory(HMODULE module);
std::optional<PeSection> PeSectionOf(HMODULE module, unsigned index);

// A read-only mapping of a whole file. Owns its handles; moves, never copies. Empty (data()
// null) when the file could not be opened or mapped.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept { *this = static_cast<MappedFile&&>(other); }
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { Close(); }

    static MappedFile Open(const wchar_t* path);
    static MappedFile Open(const char* path);

    const uint8_t* data() const { return view_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return view_ != nullptr; }

private:
    static MappedFile FromHandle(HANDLE file);
    void Close();

    const uint8_t* view_ = nullptr;
    size_t size_ = 0;
};

// The file of a loaded module, mapped read-only for shared reading (the wide file name on NT
// systems, so that any path works).
MappedFile MapModuleFile(HMODULE module);

// The module whose allocation holds address: the region must be committed with a non-zero
// allocation base, which is the module handle, and the module file name of that base must be
// obtainable (at most MAX_PATH characters, read wide and narrowed by each character's low
// byte). False, leaving the outputs alone, otherwise.
bool ModuleOfAddress(const void* address, HMODULE& module, std::string& fileName);

} // namespace qv
