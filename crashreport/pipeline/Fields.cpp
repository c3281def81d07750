/*
 * Implements the reference-counted name/content list behind IBvFields and IBvFieldsEx. Every
 * public operation builds a TGuard, and the private helpers rely on the lock it holds. Lock and
 * Unlock wrap the recursive mutex in the exception owner's BeginUpdate and EndUpdate. InsertItem
 * and RemoveItem keep insertIndex_ in step with the shifting items, and every change ends in
 * Changed, which notifies the settings owner and then the exception owner while the lock is still
 * held. FromSettingsText and SettingsText convert between the list and the "|"-separated AddFields
 * form.
 */
#include "crashreport/pipeline/Fields.h"

#include "support/TextUtils.h"

namespace qv {

namespace {

// Maps a null C string to an empty one, so every entry point accepts null names and contents.
std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

} // namespace

// Takes the lock for one operation, inside the owning exception's begin/end-update bracket.
class TIBvFields::TGuard {
public:
    explicit TGuard(TIBvFields& fields) : fields_(fields) { fields_.Lock(); }
    ~TGuard() { fields_.Unlock(); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    TIBvFields& fields_;
};

TIBvFields* TIBvFields::FromSettingsText(const std::string& text) {
    auto* fields = new TIBvFields;
    // Set before items are added, because SetContent ignores everything while the list does not
    // accept data.
    fields->accepting_ = true;
    const int count = qv::ItemCount(text, '|');
    for (int i = 1; i <= count; ++i) {
        const std::string item = ItemAt(text, i, '|');
        const size_t equals = item.find('=');
        if (equals == std::string::npos) continue; // a name without content is no field
        // Only the name is trimmed here; SetContent trims the content, drops empty items and
        // overwrites a repeated name. Example: "A = x|B|C=" yields one item, A with content x.
        fields->SetContent(TrimmedCopy(item.substr(0, equals)).c_str(),
                           item.substr(equals + 1).c_str());
    }
    return fields;
}

// Joins the items in list order as name=content, separated by "|", the form FromSettingsText
// reads.
std::string TIBvFields::SettingsText() {
    TGuard guard(*this);
    std::string text;
    for (const TItem& item : items_) {
        if (!text.empty()) text += '|';
        text += item.name + '=' + item.content;
    }
    return text;
}

void TIBvFields::SetSettingsOwner(TFieldsObserver* owner) {
    TGuard guard(*this);
    settingsOwner_ = owner;
}

// Both interfaces are served by this one object; on success the caller owns the added reference
// and must Release it.
int32_t QV_STDCALL TIBvFields::QueryInterface(const TBvGuid& iid, void** object) {
    if (!object) return kBvPointer;
    if (iid == kIidUnknown || iid == kIidBvFields)
        *object = static_cast<IBvFields*>(this);
    else if (iid == kIidBvFieldsEx)
        *object = static_cast<IBvFieldsEx*>(this);
    else {
        *object = nullptr;
        return kBvNoInterface;
    }
    AddRef();
    return kBvOk;
}

uint32_t QV_STDCALL TIBvFields::AddRef() {
    return ++references_;
}

// The destructor is private, so the last Release is the only way a list is destroyed.
uint32_t QV_STDCALL TIBvFields::Release() {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
}

// Linear search with case folding; the first matching item wins.
int32_t TIBvFields::Find(const std::string& name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameTextFolded(items_[i].name, name)) return static_cast<int32_t>(i);
    return -1;
}

void TIBvFields::InsertItem(int32_t index, std::string name, std::string content) {
    // Grows the capacity itself: 16 for the first item, then by half each time (16, 24, 36, ...),
    // which is the figure Capacity reports.
    if (items_.size() == items_.capacity())
        items_.reserve(items_.empty() ? 16 : items_.capacity() + items_.capacity() / 2);
    items_.insert(items_.begin() + index, TItem{std::move(name), std::move(content)});
    // An insertIndex_ of 0 means append, so it is moved only when set. Inserting at or before it
    // keeps it after the same items. Example: insertIndex_ 3, insert at 3, and it becomes 4.
    if (insertIndex_ > 0 && index <= insertIndex_) ++insertIndex_;
    Changed();
}

void TIBvFields::RemoveItem(int32_t index) {
    items_.erase(items_.begin() + index);
    // Removing exactly at insertIndex_ leaves it unchanged, so the next new item takes the removed
    // item's place.
    if (insertIndex_ > 0 && index < insertIndex_) --insertIndex_;
    Changed();
}

// Every caller runs inside a TGuard, so observers are notified with the lock held.
void TIBvFields::Changed() {
    if (settingsOwner_) settingsOwner_->FieldsChanged(*this);
    if (exceptionOwner_) exceptionOwner_->FieldsChanged(*this);
}

int32_t QV_STDCALL TIBvFields::ItemCount() {
    TGuard guard(*this);
    return static_cast<int32_t>(items_.size());
}

std::string QV_STDCALL TIBvFields::ItemName(int32_t index) {
    TGuard guard(*this);
    return index >= 0 && size_t(index) < items_.size() ? items_[index].name : std::string();
}

bool QV_STDCALL TIBvFields::RenameItem(int32_t index, const char* name) {
    TGuard guard(*this);
    if (!accepting_ || index < 0 || size_t(index) >= items_.size()) return false;
    // An unchanged name still returns true but sends no notification.
    if (items_[index].name != Text(name)) {
        items_[index].name = Text(name);
        Changed();
    }
    return true;
}

int32_t QV_STDCALL TIBvFields::IndexOf(const char* name) {
    TGuard guard(*this);
    return Find(Text(name));
}

std::string QV_STDCALL TIBvFields::Content(const char* name) {
    TGuard guard(*this);
    const int32_t index = Find(Text(name));
    return index >= 0 ? items_[index].content : std::string();
}

void QV_STDCALL TIBvFields::SetContent(const char* name, const char* content) {
    TGuard guard(*this);
    if (!accepting_) return;
    const std::string newName = Text(name);
    // Trimming comes first, so content made only of blanks counts as empty and deletes the item.
    std::string trimmed = TrimmedCopy(Text(content));
    const int32_t index = Find(newName);
    if (trimmed.empty()) {
        if (index >= 0) RemoveItem(index);
    } else if (index >= 0) {
        TItem& item = items_[index];
        // A difference only in letter case still counts as a change, and the item takes the
        // caller's spelling.
        if (item.name != newName || item.content != trimmed) {
            item.name = newName;
            item.content = std::move(trimmed);
            Changed();
        }
    } else {
        const auto count = static_cast<int32_t>(items_.size());
        // An insertion index beyond the current count falls back to the end. Example: index 5 with
        // 3 items appends at 3.
        const int32_t at = insertIndex_ > 0 && insertIndex_ <= count ? insertIndex_ : count;
        InsertItem(at, newName, std::move(trimmed));
    }
}

void QV_STDCALL TIBvFields::Add(const char* name, const char* content) {
    SetContent(name, content);
}

void QV_STDCALL TIBvFields::Insert(int32_t index, const char* name, const char* content) {
    TGuard guard(*this);
    if (!accepting_) return;
    const std::string newName = Text(name);
    std::string trimmed = TrimmedCopy(Text(content));
    const auto count = static_cast<int32_t>(items_.size());
    // Clamps to 0 through count. Example: -2 becomes 0, and 9 with 4 items becomes 4.
    index = index < 0 ? 0 : index > count ? count : index;
    const int32_t existing = Find(newName);
    if (existing >= 0) {
        // Removing the existing item first shifts later positions down by one. Example: for
        // [a,b,c,d,e], inserting b at 4 removes b and inserts it at 3, giving [a,c,d,b,e].
        const int32_t target = existing < index ? index - 1 : index;
        if (target == existing && items_[existing].name == newName &&
            items_[existing].content == trimmed)
            return; // already there
        RemoveItem(existing);
        index = target;
    }
    // With empty content, Insert only removes any existing item of that name.
    if (!trimmed.empty()) InsertItem(index, newName, std::move(trimmed));
}

bool QV_STDCALL TIBvFields::DeleteAt(int32_t index) {
    TGuard guard(*this);
    if (!accepting_ || index < 0 || size_t(index) >= items_.size()) return false;
    RemoveItem(index);
    return true;
}

bool QV_STDCALL TIBvFields::Delete(const char* name) {
    TGuard guard(*this);
    const int32_t index = Find(Text(name));
    if (!accepting_ || index < 0) return false;
    RemoveItem(index);
    return true;
}

IBvFields* QV_STDCALL TIBvFields::Clone() {
    TGuard guard(*this);
    auto* copy = new TIBvFields;
    // Reserving the source's capacity first means the copy grows on from the same size. The copy
    // starts with one reference and no owners, so its changes notify nobody.
    copy->items_.reserve(items_.capacity());
    copy->items_ = items_;
    copy->insertIndex_ = insertIndex_;
    copy->accepting_ = accepting_;
    return copy;
}

void QV_STDCALL TIBvFields::Lock() {
    // The exception owner's bracket encloses the whole span during which the mutex is held.
    if (exceptionOwner_) exceptionOwner_->BeginUpdate();
    lock_.lock();
}

void QV_STDCALL TIBvFields::Unlock() {
    // Read before releasing, so EndUpdate reaches the owner seen under the lock even if
    // SetExceptionOwner runs right after.
    TFieldsObserver* owner = exceptionOwner_;
    lock_.unlock();
    if (owner) owner->EndUpdate();
}

void QV_STDCALL TIBvFields::AcceptData() {
    TGuard guard(*this);
    accepting_ = true;
}

bool QV_STDCALL TIBvFields::AcceptsData() {
    TGuard guard(*this);
    return accepting_;
}

std::string QV_STDCALL TIBvFields::ContentAt(int32_t index) {
    TGuard guard(*this);
    return index >= 0 && size_t(index) < items_.size() ? items_[index].content : std::string();
}

int32_t QV_STDCALL TIBvFields::InsertIndex() {
    TGuard guard(*this);
    return insertIndex_;
}

void QV_STDCALL TIBvFields::SetInsertIndex(int32_t index) {
    TGuard guard(*this);
    // Negative values become 0, which makes new items go to the end.
    insertIndex_ = index < 0 ? 0 : index;
}

void QV_STDCALL TIBvFields::SetExceptionOwner(TFieldsObserver* owner) {
    // Takes the mutex directly rather than through a TGuard, so changing the owner calls no
    // BeginUpdate or EndUpdate.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    exceptionOwner_ = owner;
}

size_t TIBvFields::Capacity() {
    TGuard guard(*this);
    return items_.capacity();
}

} // namespace qv
