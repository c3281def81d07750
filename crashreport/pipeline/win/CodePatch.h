// Code and import patches of the crash reporter's hooks, each recorded so that it can be undone.
// A patch is one 32-bit word: an import slot, or the displacement of a relative call. Undoing
// writes the original word back where the word still holds the replacement (someone else may
// have patched the same place after us; their value is left alone).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace qv {

struct TCodePatch {
    uint32_t* location = nullptr;
    uint32_t original = 0;
    uint32_t replacement = 0;
};

// Writes one word into code or an import table (the page made writable for the write and its
// protection restored). False when the protection cannot be changed.
bool WriteProtectedWord(uint32_t* location, uint32_t value);

// Redirects module's import slots that hold one of the targets to replacement, appending a patch
// per slot. Returns the number of slots redirected.
size_t RedirectImports(HMODULE module, const std::vector<uint32_t>& targets, uint32_t replacement,
                       std::vector<TCodePatch>& patches);

// Points the relative call whose 32-bit displacement lies at operand to target.
bool RedirectRelativeCall(uint32_t* operand, uint32_t target, std::vector<TCodePatch>& patches);

// Undoes the patches, newest first, and empties the list.
void UndoPatches(std::vector<TCodePatch>& patches);

// The modules loaded in this process now (tool-help snapshot); empty when it cannot be taken.
struct TLoadedModule {
    HMODULE module = nullptr;
    uint32_t size = 0; // of the image in memory
};
std::vector<TLoadedModule> LoadedModules();

// While one lives (the reporter's start-up, whose hooks each walk the module list), LoadedModules
// answers from one snapshot as long as no module was loaded or unloaded since it was taken (the
// loader's notification tells; each snapshot costs several server round trips under Wine).
// Without that notification (before Vista) every call takes a snapshot as before. Scopes nest.
class TModuleListScope {
public:
    TModuleListScope();
    ~TModuleListScope();
    TModuleListScope(const TModuleListScope&) = delete;
    TModuleListScope& operator=(const TModuleListScope&) = delete;
};

// The module holding address (its allocation base when that is an image), else null.
HMODULE ImageOfAddress(const void* address);

} // namespace qv
