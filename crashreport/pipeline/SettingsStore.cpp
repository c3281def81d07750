/*
 * Keeps a linked list of per-module entries in a process-wide block obtained from the host; each
 * entry holds parsed records and a use count. AcquireModuleSettings finds, or creates and parses,
 * a module's entry under the block lock and counts the caller in. ReleaseModuleSettings counts the
 * caller out and frees the entry with its last user before releasing the block, and
 * RereadModuleSettings refills an entry in place. Message boxes about an invalid resource are
 * shown after the lock is dropped, and FirstWarning limits each message to once per key.
 */
#include "crashreport/pipeline/SettingsStore.h"

#include "crashreport/pipeline/PasswordCipher.h"
#include "crashreport/pipeline/SettingsStream.h"

namespace qv {

namespace {

// Key of the block-failure message.
const char kBlockFailureKey = 0;

// Parses the resource into the (empty) records; returns the unknown type byte that stopped it,
// or -1.
int ParseInto(TSettingsHost& host, TModuleHandle module, TPropertyList& records) {
    // A missing resource leaves the records empty. Stored passwords are deciphered on whatever
    // records the parse kept, whatever its status; only an unknown type byte is passed back.
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!host.FindSettingsResource(module, data, size)) return -1;
    const TStreamResult result = ParseSettingsStream(data, size, records, host.Heap());
    DecipherStoredPasswords(records, host.Heap());
    return result.status == TStreamStatus::InvalidType ? result.invalidType : -1;
}

void WarnInvalid(TSettingsHost& host, TModuleHandle module, int invalidType) {
    if (invalidType >= 0 && host.FirstWarning(module))
        host.ShowInternalError(InvalidSettingsResourceText(static_cast<uint8_t>(invalidType)));
}

TModuleSettingsEntry* NewEntry(TSettingsHost& host, TModuleHandle module) {
    auto* entry =
        static_cast<TModuleSettingsEntry*>(host.Heap().allocate(sizeof(TModuleSettingsEntry)));
    if (entry) *entry = TModuleSettingsEntry{0, module, {0, 0, nullptr}, nullptr};
    return entry;
}

} // namespace

// Remembers up to kWarningCapacity keys, and a key seen before gives false. Once the array is
// full, new keys are not remembered and give true on every call.
bool TSettingsHost::FirstWarning(const void* key) {
    std::lock_guard<std::mutex> guard(warningLock_);
    for (int i = 0; i < warnedCount_; ++i)
        if (warned_[i] == key) return false;
    if (warnedCount_ < kWarningCapacity) warned_[warnedCount_++] = key;
    return true;
}

TAcquireResult AcquireModuleSettings(TSettingsHost& host, TModuleHandle module,
                                     TModuleSettingsRef& ref) {
    // The ref is cleared first, so every failure returns an empty one.
    ref = TModuleSettingsRef{};
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!module || !host.FindSettingsResource(module, data, size))
        return TAcquireResult::NoResource;
    // The address of kBlockFailureKey serves as the warning key, so this failure is reported once
    // per process.
    void* block = host.ReferenceBlock();
    if (!block) {
        if (host.FirstWarning(&kBlockFailureKey))
            host.ShowInternalError("internal error (opening settings buffer)");
        return TAcquireResult::NoBlock;
    }
    int invalidType = -1;
    host.LockBlock(block);
    TModuleSettingsEntry** list = host.BlockList(block);
    // The search and the insertion happen under the same lock, so two users acquiring one module
    // at once share a single entry and its resource is parsed once.
    TModuleSettingsEntry* entry = *list;
    while (entry && entry->module != module)
        entry = entry->next;
    if (!entry && (entry = NewEntry(host, module)) != nullptr) {
        invalidType = ParseInto(host, module, entry->records);
        entry->next = *list;
        *list = entry;
    }
    // A new entry starts with useCount 0, so its first user makes it 1.
    if (entry) ++entry->useCount;
    host.UnlockBlock(block);
    if (!entry) { // out of memory: work without settings
        host.ReleaseBlock(block);
        return TAcquireResult::NoBlock;
    }
    WarnInvalid(host, module, invalidType); // outside the lock: the box waits for the user
    ref = TModuleSettingsRef{block, entry};
    return TAcquireResult::Acquired;
}

void ReleaseModuleSettings(TSettingsHost& host, TModuleSettingsRef& ref) {
    if (!ref.block) return;
    host.LockBlock(ref.block);
    TModuleSettingsEntry* entry = ref.entry;
    if (--entry->useCount == 0) {
        // Walks pointer-to-link, so the head entry and inner entries are unlinked the same way.
        for (TModuleSettingsEntry** link = host.BlockList(ref.block); *link; link = &(*link)->next)
            if (*link == entry) {
                *link = entry->next;
                break;
            }
        ClearRecords(entry->records, host.Heap());
        host.Heap().release(entry);
    }
    host.UnlockBlock(ref.block);
    host.ReleaseBlock(ref.block);
    ref = TModuleSettingsRef{};
}

void RereadModuleSettings(TSettingsHost& host, const TModuleSettingsRef& ref) {
    if (!ref.block) return;
    host.LockBlock(ref.block);
    // Clearing and reparsing happen while locked, so other users of the entry never see a
    // half-filled list.
    ClearRecords(ref.entry->records, host.Heap());
    const int invalidType = ParseInto(host, ref.entry->module, ref.entry->records);
    host.UnlockBlock(ref.block);
    WarnInvalid(host, ref.entry->module, invalidType);
}

int CountModuleSettings(TSettingsHost& host, void* block) {
    host.LockBlock(block);
    int count = 0;
    for (TModuleSettingsEntry* entry = *host.BlockList(block); entry; entry = entry->next)
        ++count;
    host.UnlockBlock(block);
    return count;
}

} // namespace qv
