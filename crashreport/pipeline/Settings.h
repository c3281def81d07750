// Settings objects: one per use, for one module. TSettingsCore holds the state and logic;
// TBvSettingsImpl<Interface> puts the interface slots on top of it, so that the exception object
// (whose interface extends IBvSettings) shares the implementation; TIBvSettings is the plain
// settings object.
//
// Reading by name: the module's own records first (case-sensitive, first match, whatever the
// record's kind); a miss in the module of the primary settings (or when there are none) falls
// back to the built-in default table and then to false, 0 or ""; a miss in another module is
// answered by the primary settings. Writing by name changes only this module's records in
// memory: a missing record is created with the kind of the write, and the write happens only
// when the record has that kind.
#pragma once

#include "crashreport/pipeline/Attachments.h"
#include "crashreport/pipeline/Fields.h"
#include "crashreport/pipeline/SettingsInterfaces.h"
#include "crashreport/pipeline/SettingsStore.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class TSettingsProcess;

// An assistant as an Assistant1, Assistant2, ... setting describes it.
struct TAssistantDefinition {
    std::string name;
    std::string caption;
    std::vector<std::string> forms; // in page order
};

class TSettingsCore : private TFieldsObserver, private TAttachmentsObserver {
public:
    // Acquires the module's settings (parsed on first use in the process).
    TSettingsCore(TSettingsProcess& process, TModuleHandle module);
    virtual ~TSettingsCore();
    TSettingsCore(const TSettingsCore&) = delete;
    TSettingsCore& operator=(const TSettingsCore&) = delete;

    TSettingsProcess& Process() const { return process_; }
    TModuleHandle ModuleHandle() const { return module_; }
    // True when the module has a settings resource that could be loaded.
    bool IsValid() const { return ref_.entry != nullptr; }

    bool BooleanOf(const char* name);
    int32_t IntegerOf(const char* name);
    std::string RawTextOf(const char* name); // without placeholder expansion
    std::string TextOf(const char* name);    // placeholders expanded

    bool WriteBoolean(const char* name, bool value);
    bool WriteInteger(const char* name, int32_t value);
    bool WriteUnsigned(const char* name, uint32_t value);
    bool WriteText(const char* name, const char* value);
    // Parses the module's resource again (and renews a private copy from it).
    void Reread();
    // From now on reads and writes use a private copy of the module's records (the exception
    // object's per-exception settings). False when the copy cannot be made.
    bool UsePrivateCopy();

    // New references to the lists built from AddFields / AddAttachs on first request.
    IBvFields* NewFieldsReference();
    IBvAttachments* NewAttachmentsReference();
    bool IsPluginEnabled(const char* name);
    bool EnablePlugin(const char* name, bool enabled);
    // The text at module base + VersionVar (this module's own record); "" for none.
    std::string ModuleVersionText();
    bool FindAssistant(const char* name, TAssistantDefinition& definition);
    // Through the hooks of the assistant forms (TSettingsProcess::SetAssistantHooks).
    IBvUnknown* BuildAssistant(IBvSettings* context, const char* name);
    void FillCacheFrom(IBvUnknown* assistant);
    void RestoreCacheTo(IBvUnknown* assistant);
    bool HasMinDebugInfo();

protected:
    // Whether a screenshot can go with the assistant (the exception object knows better).
    virtual bool ScreenshotWanted();

private:
    struct TValue {
        uint8_t kind = 0;
        uint8_t boolValue = 0;
        int32_t intValue = 0;
        std::string text;
    };
    bool FindOwn(const char* name, TValue& value);
    TValue Lookup(const char* name);
    bool Write(const char* name, uint8_t kind, bool boolValue, int32_t intValue, const char* text);
    TPropertyList* Records();
    void FieldsChanged(TIBvFields& fields) override;
    void AttachmentsChanged(TIBvAttachments& attachments) override;

    TSettingsProcess& process_;
    TModuleHandle module_;
    TModuleSettingsRef ref_;
    bool usePrivate_ = false;
    TPropertyList private_{0, 0, nullptr};
    std::mutex listsLock_;
    TIBvFields* fields_ = nullptr;
    TIBvAttachments* attachments_ = nullptr;
};

#define QV_IMPLEMENT_GET_B(Name)                                                                   \
    bool QV_STDCALL Name() override {                                                              \
        return this->BooleanOf(#Name);                                                             \
    }
#define QV_IMPLEMENT_GET_I(Name)                                                                   \
    int32_t QV_STDCALL Name() override {                                                           \
        return this->IntegerOf(#Name);                                                             \
    }
#define QV_IMPLEMENT_GET_T(Name)                                                                   \
    std::string QV_STDCALL Name() override {                                                       \
        return this->TextOf(#Name);                                                                \
    }
#define QV_IMPLEMENT_SET_B(Name)                                                                   \
    bool QV_STDCALL Set##Name(bool value) override {                                               \
        return this->WriteBoolean(#Name, value);                                                   \
    }
#define QV_IMPLEMENT_SET_I(Name)                                                                   \
    bool QV_STDCALL Set##Name(int32_t value) override {                                            \
        return this->WriteInteger(#Name, value);                                                   \
    }
#define QV_IMPLEMENT_SET_T(Name)                                                                   \
    bool QV_STDCALL Set##Name(const char* value) override {                                        \
        return this->WriteText(#Name, value);                                                      \
    }
#define QV_IMPLEMENT_PAIR_B(Name) QV_IMPLEMENT_GET_B(Name) QV_IMPLEMENT_SET_B(Name)
#define QV_IMPLEMENT_PAIR_I(Name) QV_IMPLEMENT_GET_I(Name) QV_IMPLEMENT_SET_I(Name)
#define QV_IMPLEMENT_PAIR_T(Name) QV_IMPLEMENT_GET_T(Name) QV_IMPLEMENT_SET_T(Name)
#define QV_IMPLEMENT_ACCESSOR(form, type, Name) QV_IMPLEMENT_##form##_##type(Name)

// The slots of IBvSettings (through TInterface, which is IBvSettings or extends it) and of
// IBvSettingsByName on top of the core. Reference counted: created with one reference.
template <class TInterface>
class TBvSettingsImpl : public TInterface, public IBvSettingsByName, public TSettingsCore {
public:
    TBvSettingsImpl(TSettingsProcess& process, TModuleHandle module)
        : TSettingsCore(process, module) {}

    int32_t QV_STDCALL QueryInterface(const TBvGuid& iid, void** object) override {
        if (!object) return kBvPointer;
        *object = FindInterface(iid);
        if (!*object) return kBvNoInterface;
        AddRef();
        return kBvOk;
    }
    uint32_t QV_STDCALL AddRef() override { return ++references_; }
    uint32_t QV_STDCALL Release() override {
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

    bool QV_STDCALL ReadBoolean(const char* name) override { return BooleanOf(name); }
    int32_t QV_STDCALL ReadInteger(const char* name) override { return IntegerOf(name); }
    std::string QV_STDCALL ReadText(const char* name) override { return TextOf(name); }
    uint32_t QV_STDCALL ReadUnsigned(const char* name) override {
        return static_cast<uint32_t>(IntegerOf(name));
    }
    void QV_STDCALL FillFormCache(IBvUnknown* assistant) override { FillCacheFrom(assistant); }
    void QV_STDCALL RestoreFormCache(IBvUnknown* assistant) override { RestoreCacheTo(assistant); }
    void QV_STDCALL Reserved() override {}

    TModuleHandle QV_STDCALL Module() override { return ModuleHandle(); }
    IBvFields* QV_STDCALL AdditionalFields() override { return NewFieldsReference(); }
    IBvAttachments* QV_STDCALL AdditionalAttachments() override {
        return NewAttachmentsReference();
    }
    bool QV_STDCALL PluginEnabled(const char* name) override { return IsPluginEnabled(name); }
    bool QV_STDCALL SetPluginEnabled(const char* name, bool enabled) override {
        return EnablePlugin(name, enabled);
    }
    std::string QV_STDCALL VersionText() override { return ModuleVersionText(); }
    IBvUnknown* QV_STDCALL Assistant(const char* name) override {
        return BuildAssistant(static_cast<TInterface*>(this), name);
    }
    bool QV_STDCALL Valid() override { return IsValid(); }
    bool QV_STDCALL MinDebugInfo() override { return HasMinDebugInfo(); }

    QV_SETTINGS_GROUP_AUTO(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_BUTTONS(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_DELIVERY(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_ATTACHMENTS(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_REPORT(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_MESSAGES(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_BUTTON_TEXTS(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_MAIL_TEXTS(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_ENABLED(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_CHECKS(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_CLASSES(QV_IMPLEMENT_ACCESSOR)
    QV_SETTINGS_GROUP_FILTERS(QV_IMPLEMENT_ACCESSOR)

protected:
    ~TBvSettingsImpl() override = default;
    // The interface for an identity, or null. Derived objects extend it.
    virtual void* FindInterface(const TBvGuid& iid) {
        if (iid == kIidUnknown || iid == kIidBvSettings || iid == kIidBvModuleSettings)
            return static_cast<TInterface*>(this);
        if (iid == kIidBvSettingsByName) return static_cast<IBvSettingsByName*>(this);
        return nullptr;
    }
    // A new reference unless the last one is already gone (the object is being destroyed); for
    // the object's own threads, which must not revive it.
    bool AddRefIfAlive() {
        uint32_t count = references_.load();
        do {
            if (count == 0) return false;
        } while (!references_.compare_exchange_weak(count, count + 1));
        return true;
    }

private:
    std::atomic<uint32_t> references_{1};
};

// The plain settings object.
class TIBvSettings final : public TBvSettingsImpl<IBvModuleSettings> {
public:
    using TBvSettingsImpl<IBvModuleSettings>::TBvSettingsImpl;

private:
    ~TIBvSettings() override = default;
};

} // namespace qv
