// Name/content lists (IBvFields): the bug report's header and sections and the additional
// fields of the settings. Every operation takes the list's own lock, so handler callbacks on
// other threads may change a list while the report is assembled.
//
// Rules: contents are trimmed of blanks; an empty content removes the item; names are found
// case-insensitively; an existing item takes the new spelling and content; a new item goes to
// the insertion index when that is above 0, else to the end; inserting or deleting before the
// insertion index moves it with the items; nothing is taken before the list accepts data.
#pragma once

#include "crashreport/pipeline/SettingsTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// {2F97E67D-4F49-4422-A430-FFEF22C36DD3}
inline constexpr TBvGuid kIidBvFields = {
    0x2F97E67D, 0x4F49, 0x4422, {0xA4, 0x30, 0xFF, 0xEF, 0x22, 0xC3, 0x6D, 0xD3}};
// {83134603-9DE3-456B-85AD-510CE32A3900}
inline constexpr TBvGuid kIidBvFieldsEx = {
    0x83134603, 0x9DE3, 0x456B, {0x85, 0xAD, 0x51, 0x0C, 0xE3, 0x2A, 0x39, 0x00}};

struct IBvFields : IBvUnknown {
    virtual int32_t QV_STDCALL ItemCount() = 0;
    // "" when the index is out of range.
    virtual std::string QV_STDCALL ItemName(int32_t index) = 0;
    // False when the index is out of range or the list does not accept data yet.
    virtual bool QV_STDCALL RenameItem(int32_t index, const char* name) = 0;
    // Case-insensitive; -1 when absent.
    virtual int32_t QV_STDCALL IndexOf(const char* name) = 0;
    // "" when absent.
    virtual std::string QV_STDCALL Content(const char* name) = 0;
    virtual void QV_STDCALL SetContent(const char* name, const char* content) = 0;
    // The same as SetContent: a new item goes to the insertion index (or the end).
    virtual void QV_STDCALL Add(const char* name, const char* content) = 0;
    // Index clamped to 0 ... count; an item of the same name elsewhere moves here.
    virtual void QV_STDCALL Insert(int32_t index, const char* name, const char* content) = 0;
    virtual bool QV_STDCALL DeleteAt(int32_t index) = 0;
    virtual bool QV_STDCALL Delete(const char* name) = 0;
    // A new, independent list with the same items, insertion index and accepting state.
    virtual IBvFields* QV_STDCALL Clone() = 0;
    // Holds the list's lock across several operations (recursive).
    virtual void QV_STDCALL Lock() = 0;
    virtual void QV_STDCALL Unlock() = 0;
};

class TIBvFields;

// Who hears of a list's changes: the settings object that writes it back into AddFields, or
// the exception object whose report it is (it brackets every locked operation).
class TFieldsObserver {
public:
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // Called after every change, with the list locked.
    virtual void FieldsChanged(TIBvFields& fields) = 0;

protected:
    ~TFieldsObserver() = default;
};

struct IBvFieldsEx : IBvUnknown {
    // Switches data acceptance on (once; it cannot be switched off).
    virtual void QV_STDCALL AcceptData() = 0;
    virtual bool QV_STDCALL AcceptsData() = 0;
    // Content of the index-th item; "" when out of range.
    virtual std::string QV_STDCALL ContentAt(int32_t index) = 0;
    virtual int32_t QV_STDCALL InsertIndex() = 0;
    virtual void QV_STDCALL SetInsertIndex(int32_t index) = 0;
    // Makes the exception object (null: none) the list's owner.
    virtual void QV_STDCALL SetExceptionOwner(TFieldsObserver* owner) = 0;
};

class TIBvFields final : public IBvFields, public IBvFieldsEx {
public:
    TIBvFields() = default;
    TIBvFields(const TIBvFields&) = delete;
    TIBvFields& operator=(const TIBvFields&) = delete;

    // A new list (one reference, accepting data) built from an AddFields value: items separated
    // by "|", each a name, "=" and the content.
    static TIBvFields* FromSettingsText(const std::string& text);
    // The list in that form.
    std::string SettingsText();
    // The settings object whose AddFields the list writes back (null detaches it).
    void SetSettingsOwner(TFieldsObserver* owner);

    int32_t QV_STDCALL QueryInterface(const TBvGuid& iid, void** object) override;
    uint32_t QV_STDCALL AddRef() override;
    uint32_t QV_STDCALL Release() override;

    int32_t QV_STDCALL ItemCount() override;
    std::string QV_STDCALL ItemName(int32_t index) override;
    bool QV_STDCALL RenameItem(int32_t index, const char* name) override;
    int32_t QV_STDCALL IndexOf(const char* name) override;
    std::string QV_STDCALL Content(const char* name) override;
    void QV_STDCALL SetContent(const char* name, const char* content) override;
    void QV_STDCALL Add(const char* name, const char* content) override;
    void QV_STDCALL Insert(int32_t index, const char* name, const char* content) override;
    bool QV_STDCALL DeleteAt(int32_t index) override;
    bool QV_STDCALL Delete(const char* name) override;
    IBvFields* QV_STDCALL Clone() override;
    void QV_STDCALL Lock() override;
    void QV_STDCALL Unlock() override;

    void QV_STDCALL AcceptData() override;
    bool QV_STDCALL AcceptsData() override;
    std::string QV_STDCALL ContentAt(int32_t index) override;
    int32_t QV_STDCALL InsertIndex() override;
    void QV_STDCALL SetInsertIndex(int32_t index) override;
    void QV_STDCALL SetExceptionOwner(TFieldsObserver* owner) override;

    // Allocated room in items (16 at first, growing by half).
    size_t Capacity();

private:
    class TGuard;
    struct TItem {
        std::string name;
        std::string content;
    };
    ~TIBvFields() = default;
    int32_t Find(const std::string& name) const;
    void InsertItem(int32_t index, std::string name, std::string content);
    void RemoveItem(int32_t index);
    void Changed();

    std::atomic<uint32_t> references_{1};
    std::recursive_mutex lock_;
    std::vector<TItem> items_;
    int32_t insertIndex_ = 0;
    bool accepting_ = false;
    TFieldsObserver* settingsOwner_ = nullptr;
    TFieldsObserver* exceptionOwner_ = nullptr;
};

} // namespace qv
