/*
 * Resolves settings by name. A read tries the module's records (shared, or a private copy), then
 * the primary core when it belongs to another module, then the built-in defaults. A write changes
 * only this module's records, locking the host's block when they are shared. The fields and
 * attachments lists are built lazily from AddFields and AddAttachs, and they write back through
 * the observer callbacks until the destructor detaches them. Plug-in switches edit the
 * "|"-separated Plugins text. Assistants are read from Assistant1, Assistant2, ... and built by
 * the process object.
 */
#include "crashreport/pipeline/Settings.h"

#include "crashreport/pipeline/Placeholders.h"
#include "crashreport/pipeline/SettingsDefaults.h"
#include "crashreport/pipeline/SettingsProcess.h"
#include "support/TextUtils.h"

#include <cstring>
#include <new>

namespace qv {

TSettingsCore::TSettingsCore(TSettingsProcess& process, TModuleHandle module)
    : process_(process), module_(module) {
    // ref_.entry stays null when the module has no loadable settings, which makes IsValid false.
    // The matching release is in the destructor.
    AcquireModuleSettings(process.Host(), module, ref_);
}

TSettingsCore::~TSettingsCore() {
    // The lists may outlive this object; later changes no longer write back.
    if (fields_) {
        // The owner is detached before releasing, so a list still referenced elsewhere never calls
        // back into this destroyed core.
        fields_->SetSettingsOwner(nullptr);
        fields_->Release();
    }
    if (attachments_) {
        attachments_->SetSettingsOwner(nullptr);
        attachments_->Release();
    }
    ClearRecords(private_, process_.Host().Heap());
    ReleaseModuleSettings(process_.Host(), ref_);
}

TPropertyList* TSettingsCore::Records() {
    // After UsePrivateCopy succeeds, the private copy is used. Otherwise the shared entry is used,
    // or null when the module is invalid.
    if (usePrivate_) return &private_;
    return ref_.entry ? &ref_.entry->records : nullptr;
}

bool TSettingsCore::FindOwn(const char* name, TValue& value) {
    TPropertyList* records = Records();
    if (!records || !name) return false;
    const TPropertyRecord* record = FindRecord(*records, name);
    if (!record) return false;
    // The record's kind is not checked. Callers take the field that matches the type they read.
    value.kind = record->kind;
    value.boolValue = record->boolValue;
    value.intValue = record->intValue;
    value.text = record->text ? record->text : "";
    return true;
}

TSettingsCore::TValue TSettingsCore::Lookup(const char* name) {
    TValue value;
    if (!name || FindOwn(name, value)) return value;
    TSettingsCore* primary = process_.PrimaryCore();
    // The module check keeps a core from asking itself or a core of its own module, which would
    // recurse. Those cases fall through to the defaults, and a name missing there gives the zeroed
    // TValue.
    if (primary && primary != this && primary->module_ != module_) return primary->Lookup(name);
    if (const TDefaultSetting* setting = FindDefaultSetting(name)) {
        value.kind = setting->kind;
        value.boolValue = setting->boolValue;
        value.intValue = setting->intValue;
        value.text = setting->text ? setting->text : "";
    }
    return value;
}

bool TSettingsCore::BooleanOf(const char* name) {
    return Lookup(name).boolValue != 0;
}

int32_t TSettingsCore::IntegerOf(const char* name) {
    return Lookup(name).intValue;
}

std::string TSettingsCore::RawTextOf(const char* name) {
    return Lookup(name).text;
}

std::string TSettingsCore::TextOf(const char* name) {
    std::string text = Lookup(name).text;
    ExpandPlaceholders(process_, module_, text, "%exceptMsg%", "%bugReport%");
    return text;
}

bool TSettingsCore::Write(const char* name, uint8_t kind, bool boolValue, int32_t intValue,
                          const char* text) {
    if (!IsValid() || !name || !*name) return false;
    TSettingsHost& host = process_.Host();
    const bool shared = !usePrivate_;
    // Shared records are seen by other cores of the same module, so they are changed under the
    // host's block lock. Private ones need no lock.
    if (shared) host.LockBlock(ref_.block);
    TPropertyList& records = *Records();
    TPropertyRecord* record = FindRecord(records, name);
    // A missing record is created with the write's kind. An existing record of another kind is
    // left alone: WriteInteger on a text record returns false.
    if (!record && (record = AddRecord(records, host.Heap(), name, std::strlen(name))) != nullptr)
        record->kind = kind;
    bool written = record && record->kind == kind;
    if (written) {
        if (kind == kKindBoolean)
            record->boolValue = boolValue;
        else if (kind == kKindInteger)
            record->intValue = intValue;
        else
            written =
                SetRecordText(*record, host.Heap(), text ? text : "", text ? std::strlen(text) : 0);
    }
    if (shared) host.UnlockBlock(ref_.block);
    return written;
}

bool TSettingsCore::WriteBoolean(const char* name, bool value) {
    return Write(name, kKindBoolean, value, 0, nullptr);
}

bool TSettingsCore::WriteInteger(const char* name, int32_t value) {
    return Write(name, kKindInteger, false, value, nullptr);
}

bool TSettingsCore::WriteUnsigned(const char* name, uint32_t value) {
    // Stored bit for bit, and ReadUnsigned casts back: 0xFFFFFFFF is kept as -1 and read again as
    // 0xFFFFFFFF.
    return Write(name, kKindInteger, false, static_cast<int32_t>(value), nullptr);
}

bool TSettingsCore::WriteText(const char* name, const char* value) {
    return Write(name, kKindText, false, 0, value);
}

void TSettingsCore::Reread() {
    TSettingsHost& host = process_.Host();
    RereadModuleSettings(host, ref_);
    if (usePrivate_ && IsValid()) {
        // The private copy is rebuilt from the re-parsed shared records, so writes made to it are
        // discarded.
        ClearRecords(private_, host.Heap());
        host.LockBlock(ref_.block);
        CopyRecords(ref_.entry->records, private_, host.Heap());
        host.UnlockBlock(ref_.block);
    }
}

bool TSettingsCore::UsePrivateCopy() {
    if (usePrivate_) return true;
    if (IsValid()) {
        TSettingsHost& host = process_.Host();
        host.LockBlock(ref_.block);
        const bool copied = CopyRecords(ref_.entry->records, private_, host.Heap());
        host.UnlockBlock(ref_.block);
        // On failure, usePrivate_ stays false and reads keep using the shared records. For an
        // invalid module, the empty private list is switched on.
        if (!copied) return false;
    }
    usePrivate_ = true;
    return true;
}

IBvFields* TSettingsCore::NewFieldsReference() {
    // The lock makes lazy creation happen once. Each call hands out a new reference for the caller
    // to release, while the core keeps its own until destruction.
    std::lock_guard<std::mutex> guard(listsLock_);
    if (!fields_) {
        fields_ = TIBvFields::FromSettingsText(TextOf("AddFields"));
        fields_->SetSettingsOwner(this);
    }
    fields_->AddRef();
    return fields_;
}

IBvAttachments* TSettingsCore::NewAttachmentsReference() {
    std::lock_guard<std::mutex> guard(listsLock_);
    if (!attachments_) {
        attachments_ = TIBvAttachments::FromSettingsText(TextOf("AddAttachs"));
        attachments_->SetSettingsOwner(this);
    }
    attachments_->AddRef();
    return attachments_;
}

void TSettingsCore::FieldsChanged(TIBvFields& fields) {
    // The list's current text replaces AddFields in this module's records.
    WriteText("AddFields", fields.SettingsText().c_str());
}

void TSettingsCore::AttachmentsChanged(TIBvAttachments& attachments) {
    WriteText("AddAttachs", attachments.SettingsText().c_str());
}

bool TSettingsCore::IsPluginEnabled(const char* name) {
    return name && HasItemFolded(RawTextOf("Plugins"), name, '|');
}

bool TSettingsCore::EnablePlugin(const char* name, bool enabled) {
    if (!name || !*name) return false;
    const std::string list = RawTextOf("Plugins");
    if (enabled) {
        if (HasItemFolded(list, name, '|')) return true;
        // Already listed (case-folded) means true without writing. Otherwise the name is appended:
        // "Modules" plus "Processes" gives "Modules|Processes".
        return WriteText("Plugins", (list.empty() ? std::string(name) : list + "|" + name).c_str());
    }
    std::string kept;
    bool removed = false, first = true;
    const int count = ItemCount(list, '|');
    for (int i = 1; i <= count; ++i) {
        const std::string item = ItemAt(list, i, '|');
        // Every case-folded match is dropped and the rest rejoined: "A|b|B" without "b" gives "A".
        // When nothing was removed, the result is true and nothing is written.
        if (SameTextFolded(item, name)) {
            removed = true;
            continue;
        }
        if (!first) kept += '|';
        kept += item;
        first = false;
    }
    return !removed || WriteText("Plugins", kept.c_str());
}

std::string TSettingsCore::ModuleVersionText() {
    TValue value;
    // Only this module's own VersionVar counts, with no fallback. A missing record or zero gives
    // "".
    if (!FindOwn("VersionVar", value) || value.intValue == 0) return {};
    return process_.Host().ModuleText(module_, static_cast<uint32_t>(value.intValue));
}

bool TSettingsCore::ScreenshotWanted() {
    return IntegerOf("ScrShotDepth") != 0;
}

bool TSettingsCore::FindAssistant(const char* name, TAssistantDefinition& definition) {
    if (!name) return false;
    // Scanning stops at the first empty Assistant text. The first case-folded name match wins:
    // item 1 is the name, item 2 the caption, and items 3 on are the forms.
    for (int index = 1; index < 10000; ++index) {
        const std::string text = TextOf(("Assistant" + std::to_string(index)).c_str());
        if (text.empty()) break;
        if (!SameTextFolded(ItemAt(text, 1, '|'), name)) continue;
        definition.name = ItemAt(text, 1, '|');
        definition.caption = ItemAt(text, 2, '|');
        definition.forms.clear();
        const bool screenshots = ScreenshotWanted();
        const int count = ItemCount(text, '|');
        for (int i = 3; i <= count; ++i) {
            std::string form = ItemAt(text, i, '|');
            // ScrShotForm is dropped when ScreenshotWanted is false. Derived objects may override
            // that test.
            if (!screenshots && SameTextFolded(form, "ScrShotForm")) continue;
            definition.forms.push_back(std::move(form));
        }
        return true;
    }
    return false;
}

IBvUnknown* TSettingsCore::BuildAssistant(IBvSettings* context, const char* name) {
    TAssistantDefinition definition;
    return FindAssistant(name, definition) ? process_.BuildAssistant(context, definition) : nullptr;
}

void TSettingsCore::FillCacheFrom(IBvUnknown* assistant) {
    process_.FillFormCache(assistant);
}

void TSettingsCore::RestoreCacheTo(IBvUnknown* assistant) {
    process_.RestoreFormCache(assistant);
}

bool TSettingsCore::HasMinDebugInfo() {
    // Any non-empty MinDebugInfo text counts as true.
    return !RawTextOf("MinDebugInfo").empty();
}

} // namespace qv
