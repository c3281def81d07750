/*
 * Implements the reference-counted attachment list behind IBvAttachments, with its entries held in
 * a vector guarded by a recursive mutex. A call to the settings owner follows each real change: an
 * Add that stores, a Delete that removes, or a Clear of a non-empty list. That call is made while
 * the lock is still held. FromSettingsText and SettingsText convert between the list and the
 * "|"/">" settings form. Because the mutex is recursive, a thread holding Lock() can still call
 * the other methods.
 */
#include "crashreport/pipeline/Attachments.h"

#include "support/TextUtils.h"

namespace qv {

namespace {

std::string Text(const char* text) {
    // A null argument becomes empty text, so Add with a null path does nothing.
    return text ? std::string(text) : std::string();
}

} // namespace

std::string FileNamePart(const std::string& path) {
    // ":" also counts as a separator, so "C:app.log" gives "app.log".
    const size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

TIBvAttachments* TIBvAttachments::FromSettingsText(const std::string& text) {
    auto* attachments = new TIBvAttachments;
    const int count = ItemCount(text, '|');
    for (int i = 1; i <= count; ++i) {
        const std::string item = ItemAt(text, i, '|');
        std::string parts[4];
        for (int k = 0; k < 4; ++k)
            parts[k] = TrimmedCopy(ItemAt(item, k + 1, '>'));
        // Add fills in defaults, so a bare "C:\logs\app.log" is written back by SettingsText as
        // "C:\logs\app.log>app.log>>app". No owner is attached yet, so Changed calls nobody.
        attachments->Add(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str());
    }
    return attachments;
}

std::string TIBvAttachments::SettingsText() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string text;
    for (const TEntry& entry : entries_) {
        if (!text.empty()) text += '|';
        text += entry.file + '>' + entry.sendAs + '>' + entry.zip + '>' + entry.field;
    }
    return text;
}

void TIBvAttachments::SetSettingsOwner(TAttachmentsObserver* owner) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    settingsOwner_ = owner;
}

int32_t QV_STDCALL TIBvAttachments::QueryInterface(const TBvGuid& iid, void** object) {
    if (!object) return kBvPointer;
    if (!(iid == kIidUnknown || iid == kIidBvAttachments)) {
        *object = nullptr;
        return kBvNoInterface;
    }
    *object = static_cast<IBvAttachments*>(this);
    AddRef();
    return kBvOk;
}

uint32_t QV_STDCALL TIBvAttachments::AddRef() {
    return ++references_;
}

uint32_t QV_STDCALL TIBvAttachments::Release() {
    // The destructor is private, so the last Release is the only way a list is destroyed.
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
}

void TIBvAttachments::Changed() {
    // Every caller holds lock_ here.
    if (settingsOwner_) settingsOwner_->AttachmentsChanged(*this);
}

bool QV_STDCALL TIBvAttachments::Item(int32_t index, std::string& file, std::string& sendAs,
                                      std::string& zip, std::string& field) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (index < 0 || size_t(index) >= entries_.size()) return false;
    const TEntry& entry = entries_[index];
    file = entry.file;
    sendAs = entry.sendAs;
    zip = entry.zip;
    field = entry.field;
    return true;
}

void QV_STDCALL TIBvAttachments::Add(const char* file, const char* sendAs, const char* zip,
                                     const char* field) {
    TEntry entry{Text(file), Text(sendAs), Text(zip), Text(field)};
    if (entry.file.empty()) return;
    if (entry.sendAs.empty()) entry.sendAs = FileNamePart(entry.file);
    // Example: "report.tar.gz" gives "report"; a name without "." is used whole.
    if (entry.field.empty()) entry.field = entry.sendAs.substr(0, entry.sendAs.find('.'));
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Growth is explicit (16, then 24, 36, ...) rather than left to the vector, so Capacity
    // follows that sequence.
    if (entries_.size() == entries_.capacity())
        entries_.reserve(entries_.empty() ? 16 : entries_.capacity() + entries_.capacity() / 2);
    entries_.push_back(std::move(entry));
    Changed();
}

bool QV_STDCALL TIBvAttachments::Delete(const char* file) {
    const std::string path = Text(file);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const size_t before = entries_.size();
    // Removes every entry whose path matches when case is folded, not only the first one.
    std::erase_if(entries_, [&](const TEntry& entry) { return SameTextFolded(entry.file, path); });
    if (entries_.size() == before) return false;
    Changed();
    return true;
}

void QV_STDCALL TIBvAttachments::Clear() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (entries_.empty()) return;
    entries_.clear();
    Changed();
}

IBvAttachments* QV_STDCALL TIBvAttachments::Clone() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto* copy = new TIBvAttachments;
    // Reserving first means the copy keeps the source's capacity once the entries are assigned
    // into it. The clone has one reference and no settings owner.
    copy->entries_.reserve(entries_.capacity());
    copy->entries_ = entries_;
    return copy;
}

void QV_STDCALL TIBvAttachments::Lock() {
    // Each Lock must be matched by an Unlock on the same thread.
    lock_.lock();
}

void QV_STDCALL TIBvAttachments::Unlock() {
    lock_.unlock();
}

int32_t TIBvAttachments::Count() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<int32_t>(entries_.size());
}

size_t TIBvAttachments::Capacity() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return entries_.capacity();
}

} // namespace qv
