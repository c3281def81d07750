// Builds version resources (the binary VS_VERSIONINFO tree) for tests, and program files that
// carry them: a copy of a program whose RT_VERSION resource is replaced or removed.
#pragma once

#include "crashreport/diagnostics/image/PeChecksum.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace versiontest {

// One block of the tree: wLength, wValueLength, wType, the key in UTF-16, the value, children;
// every part aligned to 32 bits from the start of the resource.
struct Block {
    std::string key;
    std::vector<std::uint8_t> value;
    WORD valueLength = 0; // characters with the NUL for text, bytes for binary
    WORD type = 0;        // 1 text, 0 binary
    std::vector<Block> children;
};

inline void Align(std::vector<std::uint8_t>& bytes) {
    while (bytes.size() % 4)
        bytes.push_back(0);
}

inline std::vector<std::uint8_t> Serialize(const Block& block) {
    std::vector<std::uint8_t> bytes(6, 0);
    for (char c : block.key) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    Align(bytes);
    bytes.insert(bytes.end(), block.value.begin(), block.value.end());
    for (const Block& child : block.children) {
        Align(bytes);
        std::vector<std::uint8_t> inner = Serialize(child);
        bytes.insert(bytes.end(), inner.begin(), inner.end());
    }
    WORD header[3] = {static_cast<WORD>(bytes.size()), block.valueLength, block.type};
    std::memcpy(bytes.data(), header, sizeof header);
    return bytes;
}

// A text value; an empty text is stored with no characters at all (value length 0).
inline Block Text(const std::string& key, const std::string& text) {
    Block block{key, {}, 0, 1, {}};
    if (text.empty()) return block;
    for (char c : text) {
        block.value.push_back(static_cast<std::uint8_t>(c));
        block.value.push_back(0);
    }
    block.value.push_back(0);
    block.value.push_back(0);
    block.valueLength = static_cast<WORD>(text.size() + 1);
    return block;
}

struct Version {
    std::string stringTableKey = "040904e4"; // empty: no StringFileInfo at all
    std::vector<std::pair<std::string, std::string>> strings;
    bool translation = true;
    WORD language = 0x0409, codePage = 1252;
    DWORD fileVersionMS = 0x00010002, fileVersionLS = 0x00030004;
};

inline std::vector<std::uint8_t> Resource(const Version& version) {
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileVersionMS = fixed.dwProductVersionMS = version.fileVersionMS;
    fixed.dwFileVersionLS = fixed.dwProductVersionLS = version.fileVersionLS;
    fixed.dwFileOS = VOS__WINDOWS32;
    fixed.dwFileType = VFT_APP;
    Block root{"VS_VERSION_INFO", {}, sizeof fixed, 0, {}};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&fixed);
    root.value.assign(raw, raw + sizeof fixed);
    if (!version.stringTableKey.empty()) {
        Block table{version.stringTableKey, {}, 0, 1, {}};
        for (const auto& [key, text] : version.strings)
            table.children.push_back(Text(key, text));
        root.children.push_back(Block{"StringFileInfo", {}, 0, 1, {table}});
    }
    if (version.translation) {
        Block var{"Translation", {}, 4, 0, {}};
        WORD pair[2] = {version.language, version.codePage};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pair);
        var.value.assign(bytes, bytes + 4);
        root.children.push_back(Block{"VarFileInfo", {}, 0, 1, {var}});
    }
    return Serialize(root);
}

// A resource identifier: a number or a name, as the enumeration functions hand them out.
struct ResourceId {
    WORD number = 0;
    std::string name;
    explicit ResourceId(LPCSTR id) {
        if (IS_INTRESOURCE(id))
            number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(id));
        else
            name = id;
    }
    LPCSTR Get() const { return name.empty() ? MAKEINTRESOURCEA(number) : name.c_str(); }
};

struct ResourceEntry {
    ResourceId type, name;
    WORD language;
    std::vector<std::uint8_t> data;
};

namespace detail {

struct ResourceWalk {
    std::vector<ResourceId> ids;
    std::vector<WORD> languages;
};

inline BOOL CALLBACK AddType(HMODULE, LPSTR type, LONG_PTR walk) {
    reinterpret_cast<ResourceWalk*>(walk)->ids.emplace_back(type);
    return TRUE;
}

inline BOOL CALLBACK AddName(HMODULE, LPCSTR, LPSTR name, LONG_PTR walk) {
    reinterpret_cast<ResourceWalk*>(walk)->ids.emplace_back(name);
    return TRUE;
}

inline BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR walk) {
    reinterpret_cast<ResourceWalk*>(walk)->languages.push_back(language);
    return TRUE;
}

} // namespace detail

// Every resource of a module (loaded as a data file), all languages.
inline std::vector<ResourceEntry> ReadResources(HMODULE module) {
    std::vector<ResourceEntry> entries;
    detail::ResourceWalk types;
    EnumResourceTypesA(module, detail::AddType, reinterpret_cast<LONG_PTR>(&types));
    for (const ResourceId& type : types.ids) {
        detail::ResourceWalk names;
        EnumResourceNamesA(module, type.Get(), detail::AddName, reinterpret_cast<LONG_PTR>(&names));
        for (const ResourceId& name : names.ids) {
            detail::ResourceWalk languages;
            EnumResourceLanguagesA(module, type.Get(), name.Get(), detail::AddLanguage,
                                   reinterpret_cast<LONG_PTR>(&languages));
            for (WORD language : languages.languages) {
                HRSRC found = FindResourceExA(module, type.Get(), name.Get(), language);
                HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
                const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
                if (!bytes) continue;
                entries.push_back(
                    {type, name, language,
                     std::vector<std::uint8_t>(bytes, bytes + SizeofResource(module, found))});
            }
        }
    }
    return entries;
}

// The resource update keeps the image checksum of the old bytes: stamp it anew, as the build
// does, so that the copy's file-integrity test at start-up finds a whole file.
inline bool RestampChecksum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    in.close();
    if (!qv::StampPeChecksum(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Copies `program` to `target` with every resource but its version resource, then adds
// `resource` as the version resource unless it is empty. False when any step fails.
// (All resources are rewritten because deleting a single one is not reliable everywhere.)
inline bool WriteProgramWithVersion(const std::string& program, const std::string& target,
                                    const std::vector<std::uint8_t>& resource) {
    if (!CopyFileA(program.c_str(), target.c_str(), FALSE)) return false;
    HMODULE source = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!source) return false;
    std::vector<ResourceEntry> entries = ReadResources(source);
    FreeLibrary(source);
    HANDLE update = BeginUpdateResourceA(target.c_str(), TRUE);
    if (!update) return false;
    bool ok = true;
    for (ResourceEntry& entry : entries) {
        if (entry.type.name.empty() && entry.type.number == 16) continue; // RT_VERSION
        ok = ok && UpdateResourceA(update, entry.type.Get(), entry.name.Get(), entry.language,
                                   entry.data.data(), static_cast<DWORD>(entry.data.size()));
    }
    if (!resource.empty())
        ok = ok && UpdateResourceA(update, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(VS_VERSION_INFO),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                   const_cast<std::uint8_t*>(resource.data()),
                                   static_cast<DWORD>(resource.size()));
    return EndUpdateResourceA(update, ok ? FALSE : TRUE) && ok && RestampChecksum(target);
}

} // namespace versiontest
