#include "crashreport/diagnostics/image/win/ExportNamesModule.h"

#include "crashreport/diagnostics/image/win/PeImageModule.h"

#include <atomic>

namespace qv {

namespace {

std::atomic<ExportResolverHook> g_resolverHook{nullptr};

// Forwarder chains are short (kernel32 -> kernelbase -> ntdll); a longer one is a loop.
constexpr int kMaxForwarderDepth = 8;

void* Checked(HMODULE module, const char* name, bool alwaysCheckFile, int depth);
void* ByOrdinal(HMODULE module, uint32_t ordinal, int depth);

void* AddressIn(HMODULE module, uint32_t rva) {
    return reinterpret_cast<uint8_t*>(module) + rva;
}

// GetProcAddress reads the export table without guard, so it is only asked when the whole
// export directory (which holds the tables and names a linker writes) is readable.
void* SystemLookup(HMODULE module, const PeHeaders& headers, const char* ordinalOrName) {
    if (headers.is64) return nullptr; // cannot be a module of this 32-bit process
    const PeDirectory directory =
        PeDataDirectory(LoadedImageReader(module), headers, kPeDirectoryExport);
    if (directory.rva == 0 || directory.size == 0 ||
        !IsRangeReadable(reinterpret_cast<uint8_t*>(module) + directory.rva, directory.size))
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, ordinalOrName));
}

// The module a forwarder names must already be loaded: the crash reporter never loads modules
// on its own while it inspects a process.
void* FollowForwarder(const char* text, bool alwaysCheckFile, int depth) {
    ForwarderTarget target;
    if (depth >= kMaxForwarderDepth || !SplitForwarder(text, target)) return nullptr;
    HMODULE next =
        GetModuleHandleA(target.module.c_str()); // adds ".dll" when there is no extension
    if (!next) return nullptr;
    if (target.byOrdinal) return ByOrdinal(next, target.ordinal, depth + 1);
    return Checked(next, target.routine.c_str(), alwaysCheckFile, depth + 1);
}

// The entry of name in the export table of module's file. The file must be the one that was
// loaded (same time stamp and image size), or its RVAs would not fit the image in memory.
ExportEntry FileEntry(HMODULE module, const PeHeaders& loaded, const char* name) {
    const MappedFile file = MapModuleFile(module);
    if (!file) return {};
    const SpanReader reader(file.data(), file.size());
    const std::optional<PeHeaders> headers = PeHeadersOf(reader);
    if (!headers || headers->timeDateStamp != loaded.timeDateStamp ||
        headers->sizeOfImage != loaded.sizeOfImage)
        return {};
    const std::optional<PeExports> exports = PeExportDirectory(reader, *headers, PeLayout::File);
    if (!exports) return {};
    return ExportEntryByName(reader, *headers, PeLayout::File, *exports, name);
}

void* FromEntry(HMODULE module, const PeHeaders& headers, const ExportEntry& entry,
                bool alwaysCheckFile, int depth) {
    if (entry.kind == ExportKind::Address && entry.rva < headers.sizeOfImage)
        return AddressIn(module, entry.rva);
    if (entry.kind == ExportKind::Forwarder)
        return FollowForwarder(entry.forwarder, alwaysCheckFile, depth);
    return nullptr;
}

// What the export table in memory says. The reader (with its page cache) lives only here, so
// that following a forwarder does not stack one reader per step.
struct MemoryLookup {
    std::optional<PeHeaders> headers;
    ExportEntry entry;
};

MemoryLookup LookUpInMemory(HMODULE module, const char* name, uint32_t ordinal) {
    MemoryLookup result;
    const LoadedImageReader memory(module);
    result.headers = PeHeadersOf(memory);
    if (!result.headers) return result;
    const std::optional<PeExports> exports =
        PeExportDirectory(memory, *result.headers, PeLayout::Mapped);
    if (!exports) return result;
    result.entry =
        name ? ExportEntryByName(memory, *result.headers, PeLayout::Mapped, *exports, name)
             : ExportEntryByOrdinal(memory, *result.headers, PeLayout::Mapped, *exports, ordinal);
    return result;
}

void* Checked(HMODULE module, const char* name, bool alwaysCheckFile, int depth) {
    if (!module || !name) return nullptr;
    MemoryLookup found = LookUpInMemory(module, name, 0);
    if (!found.headers) return nullptr;
    const PeHeaders& headers = *found.headers;
    ExportEntry& entry = found.entry;
    // The file also answers when the table in memory yields nothing: it may be unreadable
    // (a patched page left inaccessible or copy-on-write) rather than lack the name.
    const bool beyondImage = entry.kind == ExportKind::Address && entry.rva >= headers.sizeOfImage;
    if (beyondImage || alwaysCheckFile || entry.kind == ExportKind::None) {
        if (ExportResolverHook hook = g_resolverHook.load(std::memory_order_acquire))
            if (void* resolved = hook(module, name)) return resolved;
        entry = FileEntry(module, headers, name);
    }
    if (void* address = FromEntry(module, headers, entry, alwaysCheckFile, depth)) return address;
    return SystemLookup(module, headers, name);
}

void* ByOrdinal(HMODULE module, uint32_t ordinal, int depth) {
    const MemoryLookup found = LookUpInMemory(module, nullptr, ordinal);
    if (!found.headers) return nullptr;
    return FromEntry(module, *found.headers, found.entry, false, depth);
}

} // namespace

std::string ExportNameOf(HMODULE module, const void* address, ExportDemangler demangle) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(module);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    if (!module || at <= base || at - base > UINT32_MAX) return {};
    const LoadedImageReader memory(module);
    const std::optional<PeHeaders> headers = PeHeadersOf(memory);
    if (!headers) return {};
    const std::optional<PeExports> exports = PeExportDirectory(memory, *headers, PeLayout::Mapped);
    if (!exports) return {};
    return ExportNameAt(memory, *headers, PeLayout::Mapped, *exports,
                        static_cast<uint32_t>(at - base), demangle);
}

void* ExportAddressOf(HMODULE module, const char* ordinalOrName) {
    if (!module) return nullptr;
    const uintptr_t value = reinterpret_cast<uintptr_t>(ordinalOrName);
    const std::optional<PeHeaders> headers = PeHeadersOf(module);
    if (!headers) return nullptr;
    if (value <= 0xFFFF) {
        const std::optional<PeExports> exports = PeExportDirectory(module);
        if (exports && value >= exports->ordinalBase &&
            value - exports->ordinalBase < exports->functionCount)
            return ByOrdinal(module, static_cast<uint32_t>(value), 0);
    }
    return SystemLookup(module, *headers, ordinalOrName);
}

void* ExportAddressChecked(HMODULE module, const char* name, bool alwaysCheckFile) {
    // An ordinal in the name's place (MAKEINTRESOURCEA) has no name to search.
    if (reinterpret_cast<uintptr_t>(name) <= 0xFFFF) return ExportAddressOf(module, name);
    return Checked(module, name, alwaysCheckFile, 0);
}

void SetExportResolverHook(ExportResolverHook hook) {
    g_resolverHook.store(hook, std::memory_order_release);
}

} // namespace qv
