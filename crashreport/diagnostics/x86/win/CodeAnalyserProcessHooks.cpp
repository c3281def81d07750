/*
 * Supplies the Windows process side of the code analyser's hooks: VirtualQuery answers memory
 * questions, and PE headers and export names are read from mapped images. Names, lines and
 * run-time helpers go to an optional ICodeNameSource. TProcessCodeHooks keeps one TModuleImage per
 * module base in images_, made on first use by ImageAt and shared by QueryRegion and ExportNameAt.
 * A module's export directory is read at most once. With no name source, names are empty, lines
 * are 0, and only cppHandler is set among the helpers. Addresses are 32-bit values throughout,
 * turned into pointers and back by Pointer and Address.
 */
#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"

#include "crashreport/diagnostics/image/SystemError.h"
#include "crashreport/diagnostics/image/win/ExportNamesModule.h"
#include "crashreport/diagnostics/image/win/PeImageModule.h"

#include <windows.h>

namespace X86 {
namespace {

const void* Pointer(uint32_t address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Each helper the first source lacks is taken from the second.
void FillMissing(TSpecialRoutines& into, const TSpecialRoutines& from) {
    // The five helper fields as pointers to members. cppHandler is left out because
    // SpecialRoutinesFor sets it separately. A new helper field of TSpecialRoutines must be added
    // here to be filled from the second source.
    static constexpr uint32_t TSpecialRoutines::*helpers[] = {
        &TSpecialRoutines::handleOnException,  &TSpecialRoutines::handleAutoException,
        &TSpecialRoutines::handleFinally,      &TSpecialRoutines::halt0,
        &TSpecialRoutines::handleAnyException,
    };
    for (uint32_t TSpecialRoutines::*helper : helpers)
        if (into.*helper == 0) into.*helper = from.*helper;
}

std::string WithoutDirectory(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Gives the allocation base of the image mapping that holds the address, which is the module's
// load base. It returns 0 when the query fails or the memory is uncommitted or not part of an
// image. Example: an address inside a DLL's code gives that DLL's base.
uint32_t ModuleBaseOf(uint32_t address) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(Pointer(address), &info, sizeof info) != sizeof info ||
        info.State != MEM_COMMIT || info.Type != MEM_IMAGE)
        return 0;
    return Address(info.AllocationBase);
}

// programBase_ is the executable's module. reporterBase_ is the module that holds this code, found
// through the address of ModuleBaseOf itself.
TProcessCodeHooks::TProcessCodeHooks(ICodeNameSource* names)
    : names_(names), programBase_(Address(GetModuleHandleA(nullptr))),
      reporterBase_(ModuleBaseOf(Address(reinterpret_cast<const void*>(&ModuleBaseOf)))) {}

// The region as VirtualQuery gives it; for an image, the whole image, whose headers the
// analyser reads for the module's code range. The loader is not asked (its lock may be held
// by a thread that crashed).
bool TProcessCodeHooks::QueryRegion(uint32_t address, TMemoryRegion& region) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(Pointer(address), &info, sizeof info) != sizeof info) return false;
    region = TMemoryRegion{};
    region.committed = info.State == MEM_COMMIT;
    region.start = Address(info.BaseAddress);
    region.size = info.RegionSize;
    // A region that is not part of an image keeps VirtualQuery's own start and size.
    if (info.Type != MEM_IMAGE || !info.AllocationBase) return true;
    const uint32_t base = Address(info.AllocationBase);
    region.allocationBase = base;
    const TModuleImage* image = ImageAt(base);
    const uint64_t size = image && image->headers ? qv::PeImageSize(*image->headers) : 0;
    // Widens the region to the whole image only when the address lies within the image size from
    // its PE headers. If the headers are unreadable, the size is 0 and the region stays as
    // VirtualQuery gave it. The address >= base test comes first, so the unsigned subtraction
    // cannot wrap.
    if (address >= base && address - base < size) {
        region.start = base;
        region.size = size;
    }
    return true;
}

std::string TProcessCodeHooks::ExportNameAt(uint32_t address) {
    const uint32_t module = ModuleBaseOf(address);
    // An address equal to the base is offset 0, the image's own headers, so it gets no export
    // name.
    if (module == 0 || address <= module) return {};
    TModuleImage* image = ImageAt(module);
    if (!image || !image->headers) return {};
    // exportsRead records that a read was tried. A module with no export directory is then not
    // read again on every lookup.
    if (!image->exportsRead) {
        image->exports =
            qv::PeExportDirectory(*image->reader, *image->headers, qv::PeLayout::Mapped);
        image->exportsRead = true;
    }
    if (!image->exports) return {};
    return qv::ExportNameAt(*image->reader, *image->headers, qv::PeLayout::Mapped, *image->exports,
                            address - module);
}

TProcessCodeHooks::TModuleImage* TProcessCodeHooks::ImageAt(uint32_t base) {
    // Searches the cache linearly by base, so each module's reader and headers are built only
    // once.
    for (TModuleImage& image : images_)
        if (image.base == base) return &image;
    try {
        TModuleImage image;
        image.base = base;
        image.reader = std::make_unique<qv::LoadedImageReader>(
            reinterpret_cast<HMODULE>(static_cast<uintptr_t>(base)));
        image.headers = qv::PeHeadersOf(*image.reader);
        images_.push_back(std::move(image));
        return &images_.back();
    } catch (...) {
        return nullptr; // out of memory: the caller answers as for an unreadable module
    }
}

std::string TProcessCodeHooks::DebugNameAt(uint32_t address) {
    return names_ ? names_->ProcNameAt(address) : std::string();
}

std::string TProcessCodeHooks::ForeignModuleName(uint32_t address) {
    const uint32_t module = ModuleBaseOf(address);
    // Only modules other than the program are named; the program itself and unknown addresses give
    // an empty string.
    if (module == 0 || module == programBase_) return {};
    HMODULE handle = nullptr;
    std::string fileName;
    if (!qv::ModuleOfAddress(Pointer(address), handle, fileName)) return {};
    return WithoutDirectory(fileName);
}

int TProcessCodeHooks::LineNumberAt(uint32_t address) {
    return names_ ? names_->LineNumberAt(address) : 0;
}

TSpecialRoutines TProcessCodeHooks::SpecialRoutinesFor(uint32_t entry) {
    TSpecialRoutines result;
    if (names_) {
        const uint32_t module = ModuleBaseOf(entry);
        if (module != 0) result = names_->RuntimeHelpersIn(module);
        // Helpers missing from the entry's module are taken from the reporter's own module. This
        // step is skipped when the two modules are the same, since the second lookup would add
        // nothing.
        if (reporterBase_ != 0 && reporterBase_ != module)
            FillMissing(result, names_->RuntimeHelpersIn(reporterBase_));
    }
    // cppHandler_ is set even when there is no name source.
    result.cppHandler = cppHandler_;
    return result;
}

std::string TProcessCodeHooks::ClassNameAt(uint32_t classReference) {
    return names_ ? names_->ClassNameAt(classReference) : std::string();
}

std::string TProcessCodeHooks::SystemErrorText(uint32_t code) {
    return qv::SystemErrorText(code);
}

} // namespace X86
