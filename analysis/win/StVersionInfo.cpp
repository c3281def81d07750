/*
 * Reads a file's Win32 version resource lazily. SetFileName records the path and clears the cache;
 * the first read through any accessor goes through Values(), which runs Load once and keeps either
 * the whole result or empty values, together with the status. Load copies the version block, takes
 * the first translation entry to build the string-table prefix, checks the fixed file information
 * by its signature, and then looks up each key of TextKeys under that prefix. Because every
 * accessor reads through Values, reads after a failed load give empty strings and zeros.
 */
#include "analysis/win/StVersionInfo.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Key names of the string table, in TText order.
constexpr const char* TextKeys[TStVersionInfo::TextCount] = {
    "Comments",       "CompanyName",     "FileDescription",  "FileVersion", "InternalName",
    "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion",
};

// A directory counts as missing, so a folder path gives FileNotFound.
bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A text value: at most `length` characters and never past a NUL, so a value without its
// terminator cannot make the read run on.
std::string TextValue(const void* data, UINT length) {
    const char* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, length));
}

} // namespace

TStVersionInfo::TStVersionInfo(fw::TComponent* owner) : fw::TComponent(owner) {}

std::string TStVersionInfo::ProgramFileName() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A length equal to the buffer size means the name was cut off. The buffer then grows from
        // MAX_PATH (260) to 520, 1040 and so on.
        if (length < path.size()) return std::string(path.data(), length);
        path.resize(path.size() * 2); // truncated: try a larger buffer
    }
}

// The cache is cleared on every call, so the next read loads again. A missing non-empty name is
// marked as loaded at once, which means Load never runs for it. An empty name is resolved to the
// running program only at load time.
bool TStVersionInfo::SetFileName(const std::string& fileName) {
    fileName_ = fileName;
    loaded_ = false;
    values_ = TValues{};
    if (!fileName.empty() && !FileExists(fileName)) {
        loaded_ = true;
        status_ = TStatus::FileNotFound;
        return false;
    }
    return true;
}

TStVersionInfo::TStatus TStVersionInfo::Status() {
    Values();
    return status_;
}

const TStVersionInfo::TValues& TStVersionInfo::Values() {
    if (!loaded_) {
        TValues values;
        status_ = Load(fileName_.empty() ? ProgramFileName() : fileName_, values);
        // Values that a failed Load filled part-way are dropped. For example, a NoFixedFileInfo
        // result does not leave prefix or languageId set.
        values_ = status_ == TStatus::Ok ? std::move(values) : TValues{};
        loaded_ = true;
    }
    return values_;
}

TStVersionInfo::TStatus TStVersionInfo::Load(const std::string& path, TValues& values) const {
    if (!FileExists(path)) return TStatus::FileNotFound;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return TStatus::NoVersionInfo;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return TStatus::NoVersionInfo;

    void* data = nullptr;
    UINT length = 0;
    char translationPath[] = "\\VarFileInfo\\Translation";
    // At least 4 bytes are needed for the two WORDs copied below. Only the first translation entry
    // is used.
    if (!VerQueryValueA(block.data(), translationPath, &data, &length) || length < 4)
        return TStatus::NoTranslation;
    WORD translation[2];
    std::memcpy(translation, data, sizeof translation);
    values.languageId = translation[0];
    values.codePage = translation[1];
    char prefix[32];
    // Language ID 0x409 with code page 0x4b0 gives "StringFileInfo\040904b0\": lower-case hex,
    // padded to four digits each.
    std::snprintf(prefix, sizeof prefix, "StringFileInfo\\%04x%04x\\", translation[0],
                  translation[1]);
    values.prefix = prefix;

    char root[] = "\\";
    // The length is checked before the copy, and the signature check rejects a block that is not
    // fixed file information.
    if (!VerQueryValueA(block.data(), root, &data, &length) || length < sizeof values.fixed)
        return TStatus::NoFixedFileInfo;
    std::memcpy(&values.fixed, data, sizeof values.fixed);
    if (values.fixed.dwSignature != VS_FFI_SIGNATURE) return TStatus::NoFixedFileInfo;

    for (int i = 0; i < TextCount; ++i) {
        // For example "\StringFileInfo\040904b0\CompanyName". A key that is missing or has zero
        // length leaves its text empty.
        std::string key = "\\" + values.prefix + TextKeys[i];
        if (VerQueryValueA(block.data(), key.data(), &data, &length) && data && length > 0)
            values.texts[static_cast<size_t>(i)] = TextValue(data, length);
    }
    char language[128] = {};
    // A language name the system cannot supply stays empty without failing the load.
    if (VerLanguageNameA(values.languageId, language, sizeof language)) values.language = language;
    return TStatus::Ok;
}

const std::string& TStVersionInfo::Text(TText which) {
    // The TText value is used as an index, so the enum order must match TextKeys.
    return Values().texts[static_cast<size_t>(which)];
}

const std::string& TStVersionInfo::StringTablePrefix() {
    return Values().prefix;
}
const std::string& TStVersionInfo::Language() {
    return Values().language;
}
std::uint16_t TStVersionInfo::LanguageId() {
    return Values().languageId;
}
std::uint16_t TStVersionInfo::CodePage() {
    return Values().codePage;
}
std::uint32_t TStVersionInfo::FileVersionMS() {
    return Values().fixed.dwFileVersionMS;
}
std::uint32_t TStVersionInfo::FileVersionLS() {
    return Values().fixed.dwFileVersionLS;
}
std::uint32_t TStVersionInfo::ProductVersionMS() {
    return Values().fixed.dwProductVersionMS;
}
std::uint32_t TStVersionInfo::ProductVersionLS() {
    return Values().fixed.dwProductVersionLS;
}

std::uint64_t TStVersionInfo::FileDate() {
    const VS_FIXEDFILEINFO& fixed = Values().fixed;
    // MS supplies the high 32 bits and LS the low 32 bits.
    return (static_cast<std::uint64_t>(fixed.dwFileDateMS) << 32) | fixed.dwFileDateLS;
}
