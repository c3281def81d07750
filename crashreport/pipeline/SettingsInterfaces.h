// The interfaces of a settings object. IBvSettingsByName reads any setting by its name;
// IBvSettings (and IBvModuleSettings, which shares its table) has one typed getter and setter
// per setting in a fixed slot order, so modules built separately can use each other's objects.
//
// Conventions of every slot: text parameters are zero-terminated Windows-1252 texts (null counts
// as empty); text results are returned by value; getters that return an interface hand the
// caller a new reference (wrap it with TBvRef<>::Adopt). Setters return whether the write
// happened (false on an object without settings, or when the stored record has another kind).
// Text getters expand the placeholders of ExpandPlaceholders ("%exceptMsg%" and "%bugReport%"
// stay).
#pragma once

#include "crashreport/pipeline/Attachments.h"
#include "crashreport/pipeline/Fields.h"
#include "crashreport/pipeline/SettingsAccessors.h"
#include "crashreport/pipeline/SettingsTypes.h"

#include <cstdint>
#include <string>

namespace qv {

// {96D30A7D-6856-4B5D-A4DF-FF402FC5299B}
inline constexpr TBvGuid kIidBvSettingsByName = {
    0x96D30A7D, 0x6856, 0x4B5D, {0xA4, 0xDF, 0xFF, 0x40, 0x2F, 0xC5, 0x29, 0x9B}};
// {1DEC4F31-7433-4F7D-98AF-EF60FD777EF0}
inline constexpr TBvGuid kIidBvSettings = {
    0x1DEC4F31, 0x7433, 0x4F7D, {0x98, 0xAF, 0xEF, 0x60, 0xFD, 0x77, 0x7E, 0xF0}};
// {63EA978C-BA58-4191-9B9F-A9C8863AE40E}
inline constexpr TBvGuid kIidBvModuleSettings = {
    0x63EA978C, 0xBA58, 0x4191, {0x9B, 0x9F, 0xA9, 0xC8, 0x86, 0x3A, 0xE4, 0x0E}};

struct IBvSettingsByName : IBvUnknown {
    virtual bool QV_STDCALL ReadBoolean(const char* name) = 0;
    virtual int32_t QV_STDCALL ReadInteger(const char* name) = 0;
    virtual std::string QV_STDCALL ReadText(const char* name) = 0;
    virtual uint32_t QV_STDCALL ReadUnsigned(const char* name) = 0;
    // Stores the assistant's field values in the form cache / gives its forms the cached values
    // (through the hooks the assistant forms install; nothing happens without them).
    virtual void QV_STDCALL FillFormCache(IBvUnknown* assistant) = 0;
    virtual void QV_STDCALL RestoreFormCache(IBvUnknown* assistant) = 0;
    virtual void QV_STDCALL Reserved() = 0;
};

#define QV_DECLARE_GET_B(Name) virtual bool QV_STDCALL Name() = 0;
#define QV_DECLARE_GET_I(Name) virtual int32_t QV_STDCALL Name() = 0;
#define QV_DECLARE_GET_T(Name) virtual std::string QV_STDCALL Name() = 0;
#define QV_DECLARE_SET_B(Name) virtual bool QV_STDCALL Set##Name(bool value) = 0;
#define QV_DECLARE_SET_I(Name) virtual bool QV_STDCALL Set##Name(int32_t value) = 0;
#define QV_DECLARE_SET_T(Name) virtual bool QV_STDCALL Set##Name(const char* value) = 0;
#define QV_DECLARE_PAIR_B(Name) QV_DECLARE_GET_B(Name) QV_DECLARE_SET_B(Name)
#define QV_DECLARE_PAIR_I(Name) QV_DECLARE_GET_I(Name) QV_DECLARE_SET_I(Name)
#define QV_DECLARE_PAIR_T(Name) QV_DECLARE_GET_T(Name) QV_DECLARE_SET_T(Name)
#define QV_DECLARE_ACCESSOR(form, type, Name) QV_DECLARE_##form##_##type(Name)

struct IBvSettings : IBvUnknown {
    virtual TModuleHandle QV_STDCALL Module() = 0;
    QV_SETTINGS_GROUP_AUTO(QV_DECLARE_ACCESSOR)
    QV_SETTINGS_GROUP_BUTTONS(QV_DECLARE_ACCESSOR)
    QV_SETTINGS_GROUP_DELIVERY(QV_DECLARE_ACCESSOR)
    // The list built from AddFields; every change is written back into AddFields.
    virtual IBvFields* QV_STDCALL AdditionalFields() = 0;
    QV_SETTINGS_GROUP_ATTACHMENTS(QV_DECLARE_ACCESSOR)
    // The list built from AddAttachs; every change is written back into AddAttachs.
    virtual IBvAttachments* QV_STDCALL AdditionalAttachments() = 0;
    QV_SETTINGS_GROUP_REPORT(QV_DECLARE_ACCESSOR)
    // Whether the report plug-in is listed in Plugins (case-insensitive); enabling appends it,
    // disabling removes it.
    virtual bool QV_STDCALL PluginEnabled(const char* name) = 0;
    virtual bool QV_STDCALL SetPluginEnabled(const char* name, bool enabled) = 0;
    // The text VersionVar points at; "" when it is 0 or unreadable.
    virtual std::string QV_STDCALL VersionText() = 0;
    // The assistant an Assistant1, Assistant2, ... setting describes, built by the assistant
    // factory the assistant forms install; null when there is no such assistant or no factory.
    virtual IBvUnknown* QV_STDCALL Assistant(const char* name) = 0;
    QV_SETTINGS_GROUP_MESSAGES(QV_DECLARE_ACCESSOR)
    QV_SETTINGS_GROUP_BUTTON_TEXTS(QV_DECLARE_ACCESSOR)
    QV_SETTINGS_GROUP_MAIL_TEXTS(QV_DECLARE_ACCESSOR)
    // Whether the object serves a module with a settings resource.
    virtual bool QV_STDCALL Valid() = 0;
    QV_SETTINGS_GROUP_ENABLED(QV_DECLARE_ACCESSOR)
    // True when the text setting MinDebugInfo is not empty.
    virtual bool QV_STDCALL MinDebugInfo() = 0;
    QV_SETTINGS_GROUP_CHECKS(QV_DECLARE_ACCESSOR)
    QV_SETTINGS_GROUP_CLASSES(QV_DECLARE_ACCESSOR)
    QV_SETTINGS_GROUP_FILTERS(QV_DECLARE_ACCESSOR)
};

// The same table under a second identity.
struct IBvModuleSettings : IBvSettings {};

} // namespace qv
