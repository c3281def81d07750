// A fake system for the settings store: modules with file names, versions, settings resources
// (written from settings-file text) and address ranges, a fixed local time, the process-wide
// block in ordinary memory, and the messages that would have been shown.
#pragma once

#include "crashreport/pipeline/SettingsHost.h"
#include "crashreport/pipeline/SettingsText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

// Implements TSettingsHost with in-memory data. Modules are keyed by a handle made from their base
// address and hold a file name, a version, offset-keyed texts, a size and an optional resource.
// The resource is built from settings-file text through ParseSettingsText and BuildSettingsStream.
// The process-wide block lives in a unique_ptr with a recursive mutex, an entry list head and a
// use count: ReferenceBlock creates or reuses it, ReleaseBlock frees it at zero, and blockFails
// makes every reference fail. Internal-error texts are stored in messages instead of being shown.
class TFakeSettingsHost final : public TSettingsHost {
public:
    int fileVersionCalls = 0; // how often a file version was asked for
    struct TModule {
        std::string fileName;
        std::string fileVersion;
        bool hasResource = false;
        std::vector<uint8_t> resource;
        std::map<uint32_t, std::string> texts; // by offset from the base
        // The span used by ModuleOfAddress, counted from the base.
        uintptr_t size = 0x10000;
    };

    // The handle is the base address itself, so tests can name a module by its base.
    static TModuleHandle Handle(uintptr_t base) { return reinterpret_cast<TModuleHandle>(base); }

    // A module whose resource is written from settings-file text (any names allowed).
    TModule& AddModule(uintptr_t base, const std::string& fileName,
                       const std::string* settings = nullptr) {
        // Creates the module or reuses it. The resource is replaced only when text is given.
        TModule& module = modules_[Handle(base)];
        module.fileName = fileName;
        if (settings) SetResource(base, BuildStream(*settings));
        return module;
    }
    void SetResource(uintptr_t base, std::vector<uint8_t> bytes) {
        // at throws for a base that was never added, so AddModule must come first.
        TModule& module = modules_.at(Handle(base));
        module.hasResource = true;
        module.resource = std::move(bytes);
    }
    static std::vector<uint8_t> BuildStream(const std::string& settings) {
        std::vector<TSettingsTextEntry> entries;
        std::vector<TSettingsTextError> errors;
        TSettingsTextOptions options;
        options.anyNames = true;
        // Bad text fails the test but still builds a stream from the entries that did parse.
        EXPECT_TRUE(ParseSettingsText(settings, options, entries, errors))
            << (errors.empty() ? "" : errors[0].message);
        return BuildSettingsStream(entries);
    }
    TModule& Module(uintptr_t base) { return modules_.at(Handle(base)); }

    TModuleHandle main = nullptr;
    TModuleHandle reporter = nullptr;
    TLocalTime time{2024, 3, 7, 9, 5, 3, 7};
    std::vector<std::string> messages;
    bool blockFails = false;
    // Counted in ReferenceBlock, so tests can see whether a freed block was made again.
    int blockCreations = 0;
    // Separate from the modules, so LoadedModule finds only names registered here.
    std::map<std::string, TModuleHandle> loadedByName;

    int BlockUseCount() const { return block_ ? block_->useCount : 0; }
    bool BlockExists() const { return block_ != nullptr; }
    // Walks the block's list, so a freed or never-made block counts as 0 entries.
    int EntryCount() {
        int count = 0;
        if (block_)
            for (TModuleSettingsEntry* entry = block_->head; entry; entry = entry->next)
                ++count;
        return count;
    }

    TModuleHandle MainModule() override { return main; }
    TModuleHandle ReporterModule() override { return reporter; }
    std::string ModuleFileName(TModuleHandle module) override {
        const auto found = modules_.find(module);
        return found == modules_.end() ? std::string() : found->second.fileName;
    }
    std::string FileVersion(TModuleHandle module) override {
        ++fileVersionCalls;
        const auto found = modules_.find(module);
        return found == modules_.end() ? std::string() : found->second.fileVersion;
    }
    std::string ModuleText(TModuleHandle module, uint32_t offset) override {
        const auto found = modules_.find(module);
        if (found == modules_.end()) return {};
        const auto text = found->second.texts.find(offset);
        return text == found->second.texts.end() ? std::string() : text->second;
    }
    TLocalTime LocalTime() override { return time; }
    // The pointer points into the module's vector and stays valid until SetResource replaces the
    // bytes.
    bool FindSettingsResource(TModuleHandle module, const uint8_t*& data, size_t& size) override {
        const auto found = modules_.find(module);
        if (found == modules_.end() || !found->second.hasResource) return false;
        data = found->second.resource.data();
        size = found->second.resource.size();
        return true;
    }
    void ShowInternalError(const std::string& text) override { messages.push_back(text); }
    const TRecordAllocator& Heap() override { return MallocRecordAllocator(); }

    // Every successful call adds one use, and a null return adds none. The first call after a free
    // makes a new block.
    void* ReferenceBlock() override {
        if (blockFails) return nullptr;
        if (!block_) {
            block_ = std::make_unique<TBlock>();
            ++blockCreations;
        }
        ++block_->useCount;
        return block_.get();
    }
    // The last release requires an empty list before the block is freed.
    void ReleaseBlock(void* block) override {
        EXPECT_EQ(block, block_.get());
        if (--block_->useCount == 0) {
            EXPECT_EQ(block_->head, nullptr) << "entries left in a released block";
            block_.reset();
        }
    }
    // Recursive, so code that already holds the lock can take it again on the same thread.
    void LockBlock(void* block) override { static_cast<TBlock*>(block)->lock.lock(); }
    void UnlockBlock(void* block) override { static_cast<TBlock*>(block)->lock.unlock(); }
    // Returns the head's address, so the caller can link and unlink entries in place.
    TModuleSettingsEntry** BlockList(void* block) override {
        return &static_cast<TBlock*>(block)->head;
    }

    // The range is half-open: base + size already belongs to no module.
    TModuleHandle ModuleOfAddress(const void* address) override {
        const auto value = reinterpret_cast<uintptr_t>(address);
        for (const auto& [handle, module] : modules_) {
            const auto base = reinterpret_cast<uintptr_t>(handle);
            if (value >= base && value < base + module.size) return handle;
        }
        return nullptr;
    }
    TModuleHandle LoadedModule(const char* fileName) override {
        const auto found = loadedByName.find(fileName);
        return found == loadedByName.end() ? nullptr : found->second;
    }
    // Map order, so the handles come in ascending address order.
    void ImageModules(std::vector<TModuleHandle>& modules) override {
        modules.clear();
        for (const auto& entry : modules_)
            modules.push_back(entry.first); // by address
    }

private:
    // Owned only through block_. Handing out its raw address is what lets ReleaseBlock check the
    // pointer it gets back.
    struct TBlock {
        std::recursive_mutex lock;
        TModuleSettingsEntry* head = nullptr;
        int useCount = 0;
    };
    std::map<TModuleHandle, TModule> modules_;
    std::unique_ptr<TBlock> block_;
};

} // namespace qv
