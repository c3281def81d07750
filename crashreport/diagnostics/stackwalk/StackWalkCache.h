// What one walk asks of the process again and again, cached for the walk: memory regions
// (VirtualQuery and, for modules, their headers: one lookup per candidate slot otherwise), the
// names and run-time helpers of routines, and the pages of code memory read through the
// guarded reader (whose own cache holds only a few pages, and a walk reads code all over the
// program and the system DLLs).
//
// A cache lives as long as its walk's environment, which also holds the readable-region
// snapshot: it answers as the process was when first asked, as the snapshot does. One thread
// only; nothing here throws except std::bad_alloc (a walk's phase guard turns that into its
// internal-error text).
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyser.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::diag {

class TWalkCodeHooks final : public X86::ICodeAnalyserHooks {
public:
    // inner must outlive the cache.
    explicit TWalkCodeHooks(X86::ICodeAnalyserHooks& inner) : inner_(inner) {}

    // A region found before that holds address, else the inner answer (kept when committed
    // or not: both are regions of the snapshot's moment).
    bool QueryRegion(uint32_t address, X86::TMemoryRegion& region) override;
    std::string ExportNameAt(uint32_t address) override;
    std::string DebugNameAt(uint32_t address) override;
    std::string ForeignModuleName(uint32_t address) override {
        return inner_.ForeignModuleName(address);
    }
    int LineNumberAt(uint32_t address) override { return inner_.LineNumberAt(address); }
    // Per module (the helpers depend only on the module holding entry).
    X86::TSpecialRoutines SpecialRoutinesFor(uint32_t entry) override;
    std::string ClassNameAt(uint32_t classReference) override {
        return inner_.ClassNameAt(classReference);
    }
    std::string SystemErrorText(uint32_t code) override { return inner_.SystemErrorText(code); }

    // Region lookups passed on to the inner hooks so far.
    uint32_t RegionQueries() const { return regionQueries_; }

private:
    X86::ICodeAnalyserHooks& inner_;
    std::map<uint32_t, X86::TMemoryRegion> regions_; // by start; regions do not overlap
    std::unordered_map<uint32_t, std::string> exportNames_, debugNames_;
    std::unordered_map<uint32_t, X86::TSpecialRoutines> helpers_; // by allocation base
    uint32_t regionQueries_ = 0;
};

class TWalkPageCache final : public X86::IMemoryReader {
public:
    static constexpr uint32_t PageSize = 4096;
    static constexpr size_t MaxPages = 1024; // 4 MB: further pages are read through

    explicit TWalkPageCache(X86::IMemoryReader& inner) : inner_(inner) {}
    bool Read(uint32_t address, void* destination, uint32_t count) override;

private:
    // The cached page, or null when unreadable (also cached) or the cache is full.
    const uint8_t* Page(uint32_t pageAddress, bool& full);

    X86::IMemoryReader& inner_;
    std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> pages_; // null: unreadable
};

} // namespace qv::diag
