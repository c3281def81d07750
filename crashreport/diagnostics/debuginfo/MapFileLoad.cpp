/*
 * Runs the first debug-information source that works for a module. TLoader pairs the host with the
 * table being filled. LoadModuleDebugInfo sets the code and data ranges from the PE layout, then
 * tries the resource blob, TD32 data and the companion files, in that order. ImportBlob and
 * LoadCompanionFiles call each other: a minimal blob records the module's identity and looks for a
 * fuller ".ost" beside the module, which must carry the same identity.
 */
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"

#include "crashreport/diagnostics/debuginfo/DebugBlob.h"
#include "crashreport/diagnostics/debuginfo/Jdbg.h"
#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"
#include "crashreport/diagnostics/debuginfo/MiniStream.h"
#include "crashreport/diagnostics/debuginfo/Td32.h"
#include "crashreport/diagnostics/debuginfo/TextMap.h"

#include <cstring>

namespace qv::diag {

namespace {

// Settings streams store a property as its name (length byte and text), a value type byte and
// the value; a text is type 6 (length byte) or 12 (4-byte length).
constexpr char kIdentityProperty[] = "\x0CMinDebugInfo";
constexpr size_t kIdentityLength = 31;

// ApplyLayout sets `twoCodeSections` when a second section also holds code; TD32 reading is then
// skipped.
struct TLoader {
    TDebugInfoHost& host;
    TMapFile& table;
    bool twoCodeSections = false;
};

// Declared ahead because it and LoadCompanionFiles call each other.
bool ImportBlob(TLoader& loader, std::span<const uint8_t> blob, bool fromCompanion);

bool LoadCompanionFiles(TLoader& loader, bool onlyPacked) {
    const std::string base = WithoutExtension(loader.table.mapFileName);
    // A ".map" wins as soon as it opens. The lists are cleared, the text is parsed, and true is
    // returned without looking at what the parse found.
    if (!onlyPacked) {
        if (const auto map = loader.host.OpenFile(base + ".map")) {
            const std::span<const uint8_t> bytes = map->Bytes();
            ClearLists(loader.table);
            ParseTextMap(loader.table, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                        bytes.size()));
            return true;
        }
    }
    if (const auto ost = loader.host.OpenFile(base + ".ost");
        ost && ImportBlob(loader, ost->Bytes(), true))
        return true;
    // With `onlyPacked` (a minimal blob looking for its full form), only the ".ost" is tried.
    if (onlyPacked) return false;
    const auto jdbg = loader.host.OpenFile(base + ".jdbg");
    return jdbg && ReadJdbgData(loader.table, jdbg->Bytes());
}

bool ImportBlob(TLoader& loader, std::span<const uint8_t> blob, bool fromCompanion) {
    TMapFile& table = loader.table;
    TDebugBlobHeader header;
    if (!ParseDebugBlobHeader(blob.data(), blob.size(), header)) return false;
    // A non-empty identity here was set by a minimal blob imported earlier. A companion blob must
    // therefore produce the same identity text from its size and identity fields.
    if (!table.minDebugInfoIdentity.empty() &&
        DebugBlobIdentityText(static_cast<uint32_t>(blob.size()), header.identity1,
                              header.identity2) != table.minDebugInfoIdentity)
        return false;
    const bool minimal = (header.flags & kDebugBlobMinimalFlag) != 0;
    if (minimal) {
        table.minDebugInfoIdentity = loader.host.MinDebugInfoIdentity(table.moduleHandle);
        // The full information may lie beside the module; a companion that is itself minimal
        // is not followed further.
        if (!fromCompanion && LoadCompanionFiles(loader, true)) return true;
    } else {
        table.minDebugInfoIdentity.clear();
    }
    // Reached by a full blob, by a companion, or by a minimal blob whose companion did not load.
    const std::string stream = DecodeDebugBlobPayload(blob.data(), header);
    if (stream.empty()) return false;
    TMiniStream reader;
    if (!reader.Assign(stream.data(), static_cast<int32_t>(stream.size()))) return false;
    // The lists and entry point are reset before reading and again on failure, so a failed read
    // leaves the table empty.
    ClearLists(table);
    table.entryPoint = 0;
    if (ReadPackedStream(table, reader, minimal, header.version)) return true;
    ClearLists(table);
    table.entryPoint = 0;
    return false;
}

bool EndsWithFolded(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() &&
           SameTextFolded(text.substr(text.size() - tail.size()), tail);
}

// TD32 from the module file or its ".tds" file. A ".tds" older (by day) than the ".map" of the
// same name is stale: the map is newer and wins.
bool ReadTd32FromFile(TLoader& loader) {
    const std::string& moduleFile = loader.table.moduleFileName;
    if (moduleFile.empty()) return false;
    std::string file = moduleFile;
    const bool moduleIsTds = EndsWithFolded(moduleFile, ".tds");
    if (!moduleIsTds) {
        const std::string tds = ChangeExtension(moduleFile, ".tds");
        if (loader.host.FileExists(tds)) file = tds;
    }
    if (EndsWithFolded(file, ".tds")) {
        uint32_t tdsTime, mapTime;
        const std::string map = ChangeExtension(file, ".map");
        // The DOS date is the high word, so only dates are compared. A ".tds" written earlier on
        // the same day as the ".map" is still used, and so is one whose times cannot be read.
        if (loader.host.FileDosTime(file, tdsTime) && loader.host.FileDosTime(map, mapTime) &&
            (tdsTime >> 16) < (mapTime >> 16))
            return false;
    }
    const auto bytes = loader.host.OpenFile(file);
    std::span<const uint8_t> data;
    return bytes && FindTd32InFile(bytes->Bytes(), data) && ReadTd32Data(loader.table, data);
}

bool ReadTd32(TLoader& loader, TAddress module) {
    if (loader.twoCodeSections) return false;
    std::vector<uint8_t> bytes;
    // When the loaded image supplies TD32 data, its result decides and the file is not consulted.
    if (module && loader.host.ModuleDebugData(module, bytes))
        return ReadTd32Data(loader.table, bytes);
    return ReadTd32FromFile(loader);
}

void ApplyLayout(TLoader& loader, TAddress module, const TModuleLayout& layout) {
    TMapFile& table = loader.table;
    // Example: module 0x400000 with a first code section at 0x1000 of size 0x5000 gives code from
    // 0x401000 to 0x406000. A second code section moves only the top.
    if (layout.first.characteristics & kSectionContainsCode) {
        table.baseOfCode = module + layout.first.virtualAddress;
        table.topOfCode = table.baseOfCode + layout.first.virtualSize;
        if (layout.hasSecond && (layout.second.characteristics & kSectionContainsCode)) {
            table.topOfCode = module + layout.second.virtualAddress + layout.second.virtualSize;
            loader.twoCodeSections = true;
        }
    } else {
        table.baseOfCode = module + layout.baseOfCode;
        table.topOfCode = table.baseOfCode + layout.sizeOfCode;
    }
    // The data range always comes from the optional header, covering initialized plus
    // uninitialized data.
    table.baseOfData = module + layout.baseOfData;
    table.topOfData =
        table.baseOfData + layout.sizeOfInitializedData + layout.sizeOfUninitializedData;
}

} // namespace

bool TDebugInfoHost::ModuleLayout(TAddress, TModuleLayout&) {
    return false;
}
bool TDebugInfoHost::PackedDebugResource(TAddress, std::span<const uint8_t>&) {
    return false;
}
bool TDebugInfoHost::SettingsResource(TAddress, std::span<const uint8_t>&) {
    return false;
}
bool TDebugInfoHost::ModuleDebugData(TAddress, std::vector<uint8_t>&) {
    return false;
}
std::unique_ptr<TFileBytes> TDebugInfoHost::OpenFile(const std::string&) {
    return nullptr;
}
bool TDebugInfoHost::FileExists(const std::string&) {
    return false;
}
bool TDebugInfoHost::FileDosTime(const std::string&, uint32_t&) {
    return false;
}

std::string TDebugInfoHost::MinDebugInfoIdentity(TAddress module) {
    std::span<const uint8_t> settings;
    if (!SettingsResource(module, settings)) return {};
    return FindMinDebugInfoIdentity(settings);
}

std::string FindMinDebugInfoIdentity(std::span<const uint8_t> settings) {
    const size_t nameLength = sizeof kIdentityProperty - 1;
    if (settings.size() < nameLength) return {};
    // The loop bound keeps at least one byte after the name for the value type.
    for (size_t at = 0; at + nameLength < settings.size(); ++at) {
        if (std::memcmp(settings.data() + at, kIdentityProperty, nameLength) != 0) continue;
        size_t pos = at + nameLength;
        const uint8_t type = settings[pos++];
        size_t length = 0;
        // Type 6 has a one-byte length and type 12 a four-byte little-endian one. Any other type,
        // or a length that is not 31 or runs past the end, resumes the scan at the next offset.
        // Example: the name, then 6, then 31, then 31 bytes, yields those bytes.
        if (type == 6 && pos < settings.size()) {
            length = settings[pos++];
        } else if (type == 12 && settings.size() - pos >= 4) {
            length = size_t{settings[pos]} | size_t{settings[pos + 1]} << 8 |
                     size_t{settings[pos + 2]} << 16 | size_t{settings[pos + 3]} << 24;
            pos += 4;
        } else {
            continue;
        }
        if (length != kIdentityLength || settings.size() - pos < length) continue;
        return std::string(reinterpret_cast<const char*>(settings.data() + pos), length);
    }
    return {};
}

bool ImportPackedDebugInfo(TDebugInfoHost& host, TMapFile& table, std::span<const uint8_t> blob) {
    TLoader loader{host, table};
    // `fromCompanion` is false, so a minimal blob may still look for an ".ost" named after
    // mapFileName.
    return ImportBlob(loader, blob, false);
}

std::unique_ptr<TMapFile> LoadModuleDebugInfo(TDebugInfoHost& host, bool load, bool codeOnly,
                                              TAddress module, const std::string& moduleFileName) {
    auto table = std::make_unique<TMapFile>();
    // With `load` false, every field keeps its default, including codeOnly and the file names.
    if (!load) return table;
    table->codeOnly = codeOnly;
    table->moduleFileName = moduleFileName;
    table->mapFileName = moduleFileName;
    table->moduleHandle = module;
    TLoader loader{host, *table};
    TModuleLayout layout;
    if (module && host.ModuleLayout(module, layout)) {
        ApplyLayout(loader, module, layout);
        std::span<const uint8_t> blob;
        // The `||` chain stops at the first source that reports success.
        table->valid =
            (host.PackedDebugResource(module, blob) && ImportBlob(loader, blob, false)) ||
            ReadTd32(loader, module) || LoadCompanionFiles(loader, false);
    } else {
        // Without a layout, the code range stays 0, which the lookups treat as an unknown top of
        // code.
        table->valid = ReadTd32(loader, 0) || LoadCompanionFiles(loader, false);
    }
    // Lines are sorted even for an invalid table, since the line lookups search them by address.
    SortLines(*table);
    return table;
}

} // namespace qv::diag
