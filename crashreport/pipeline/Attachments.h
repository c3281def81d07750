// Attachment lists (IBvAttachments): files sent with a report, each with the name to send it
// as, the archive to pack it into and the form field to upload it under. Every operation takes
// the list's own lock.
#pragma once

#include "crashreport/pipeline/SettingsTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

// {E646D86E-1AF3-4100-8841-D06B9DE1E224}
inline constexpr TBvGuid kIidBvAttachments = {
    0xE646D86E, 0x1AF3, 0x4100, {0x88, 0x41, 0xD0, 0x6B, 0x9D, 0xE1, 0xE2, 0x24}};

struct IBvAttachments : IBvUnknown {
    // False (outputs untouched) when the index is out of range.
    virtual bool QV_STDCALL Item(int32_t index, std::string& file, std::string& sendAs,
                                 std::string& zip, std::string& field) = 0;
    // Nothing happens for an empty file path. An empty send-as name becomes the file name part
    // of the path; an empty field name the send-as name up to its first ".".
    virtual void QV_STDCALL Add(const char* file, const char* sendAs, const char* zip,
                                const char* field) = 0;
    // Removes the entries of that path (case-insensitive); true if there was one.
    virtual bool QV_STDCALL Delete(const char* file) = 0;
    virtual void QV_STDCALL Clear() = 0;
    // A new, independent list with copies of every entry.
    virtual IBvAttachments* QV_STDCALL Clone() = 0;
    virtual void QV_STDCALL Lock() = 0;
    virtual void QV_STDCALL Unlock() = 0;
};

class TIBvAttachments;

// The settings object that writes the list back into AddAttachs.
class TAttachmentsObserver {
public:
    // Called after every change, with the list locked.
    virtual void AttachmentsChanged(TIBvAttachments& attachments) = 0;

protected:
    ~TAttachmentsObserver() = default;
};

class TIBvAttachments final : public IBvAttachments {
public:
    TIBvAttachments() = default;
    TIBvAttachments(const TIBvAttachments&) = delete;
    TIBvAttachments& operator=(const TIBvAttachments&) = delete;

    // A new list (one reference) from an AddAttachs value: items separated by "|", each the
    // path, send-as name, archive name and field name joined by ">".
    static TIBvAttachments* FromSettingsText(const std::string& text);
    // The list in that form.
    std::string SettingsText();
    void SetSettingsOwner(TAttachmentsObserver* owner); // null detaches

    int32_t QV_STDCALL QueryInterface(const TBvGuid& iid, void** object) override;
    uint32_t QV_STDCALL AddRef() override;
    uint32_t QV_STDCALL Release() override;

    bool QV_STDCALL Item(int32_t index, std::string& file, std::string& sendAs, std::string& zip,
                         std::string& field) override;
    void QV_STDCALL Add(const char* file, const char* sendAs, const char* zip,
                        const char* field) override;
    bool QV_STDCALL Delete(const char* file) override;
    void QV_STDCALL Clear() override;
    IBvAttachments* QV_STDCALL Clone() override;
    void QV_STDCALL Lock() override;
    void QV_STDCALL Unlock() override;

    int32_t Count();
    size_t Capacity(); // 16 at first, growing by half

private:
    struct TEntry {
        std::string file, sendAs, zip, field;
    };
    ~TIBvAttachments() = default;
    void Changed();

    std::atomic<uint32_t> references_{1};
    std::recursive_mutex lock_;
    std::vector<TEntry> entries_;
    TAttachmentsObserver* settingsOwner_ = nullptr;
};

// The file name part of a path: what follows the last "\", "/" or ":".
std::string FileNamePart(const std::string& path);

} // namespace qv
