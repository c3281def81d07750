// TStVersionInfo: reads the version resource of a program file (by default the running
// program's own) through the Win32 version-information API: the translation table, the
// fixed file information and the text values of the string table the translation names.
//
// Loading happens on the first read after FileName was set or changed. Failures are results,
// never exceptions: Status() says what went wrong and every text reads empty (the numbers 0).
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "framework/win/Component.h"

class TStVersionInfo : public fw::TComponent {
public:
    enum class TStatus {
        Ok,
        FileNotFound,    // FileName names no existing file
        NoVersionInfo,   // the file has no (readable) version resource
        NoTranslation,   // no "\VarFileInfo\Translation" entry
        NoFixedFileInfo, // no valid fixed file information (root block "\")
    };

    // The text values of the string table, in the order they are read.
    enum class TText {
        Comments,
        CompanyName,
        FileDescription,
        FileVersion,
        InternalName,
        LegalCopyright,
        LegalTrademarks,
        OriginalFilename,
        ProductName,
        ProductVersion,
    };
    static constexpr int TextCount = 10;

    explicit TStVersionInfo(fw::TComponent* owner);

    // Selects the file; "" selects the running program's own file. Returns false (and Status()
    // becomes FileNotFound) when a non-empty name names no existing file.
    bool SetFileName(const std::string& fileName);
    const std::string& FileName() const { return fileName_; }

    TStatus Status();
    // A text value of the string table; empty when missing, empty or when loading failed.
    const std::string& Text(TText which);
    const std::string& Comments() { return Text(TText::Comments); }
    const std::string& CompanyName() { return Text(TText::CompanyName); }
    const std::string& FileDescription() { return Text(TText::FileDescription); }
    const std::string& FileVersion() { return Text(TText::FileVersion); }
    const std::string& InternalName() { return Text(TText::InternalName); }
    const std::string& LegalCopyright() { return Text(TText::LegalCopyright); }
    const std::string& LegalTrademarks() { return Text(TText::LegalTrademarks); }
    const std::string& OriginalFilename() { return Text(TText::OriginalFilename); }
    const std::string& ProductName() { return Text(TText::ProductName); }
    const std::string& ProductVersion() { return Text(TText::ProductVersion); }
    // "StringFileInfo\" + language and code page as eight lower-case hex digits + "\".
    const std::string& StringTablePrefix();
    // The system's name of the translation's language ("English (United States)").
    const std::string& Language();
    std::uint16_t LanguageId();
    std::uint16_t CodePage();
    // The fixed file information: file and product version (major.minor in the high word of
    // MS, build.revision in LS) and the file date (100-ns units since 1601, usually 0).
    std::uint32_t FileVersionMS();
    std::uint32_t FileVersionLS();
    std::uint32_t ProductVersionMS();
    std::uint32_t ProductVersionLS();
    std::uint64_t FileDate();

    // Full path of the running program's file.
    static std::string ProgramFileName();

private:
    struct TValues {
        std::array<std::string, TextCount> texts;
        std::string prefix;
        std::string language;
        std::uint16_t languageId = 0;
        std::uint16_t codePage = 0;
        VS_FIXEDFILEINFO fixed{};
    };

    const TValues& Values();
    TStatus Load(const std::string& path, TValues& values) const;

    std::string fileName_;
    bool loaded_ = false;
    TStatus status_ = TStatus::Ok;
    TValues values_;
};
