#include "support/ZipWriter.h"

#include "support/Compression.h"
#include "support/Crc32.h"
#include "support/FileAccess.h"
#include "support/Utf8.h"

#include <cstdint>
#include <new>

namespace qv {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersion = 20; // 2.0: deflate
constexpr uint16_t kDeflate = 8;
// General-purpose flag bit 11 (APPNOTE 6.3, appendix D): the entry name is UTF-8. Without it
// readers take the name as code page 437 and show accented letters garbled.
constexpr uint16_t kUtf8NameFlag = 1 << 11;
constexpr uint16_t kHostNtfs = 11; // APPNOTE 4.4.2: upper byte of "version made by"
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr size_t kMaxEntries = 0xFFFF;

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct Entry {
    std::string name; // UTF-8
    std::string data; // compressed
    uint32_t crc = 0;
    uint32_t size = 0;
    FileStamp stamp;
};

std::string LocalHeader(const Entry& e) {
    std::string h;
    h.reserve(kLocalHeaderSize);
    Put32(h, kLocalSignature);
    Put16(h, kVersion);
    // A pure ASCII name reads the same in every code page and keeps the flags at 0.
    Put16(h, IsAscii(e.name) ? 0 : kUtf8NameFlag);
    Put16(h, kDeflate);
    Put16(h, e.stamp.dosTime);
    Put16(h, e.stamp.dosDate);
    Put32(h, e.crc);
    Put32(h, static_cast<uint32_t>(e.data.size()));
    Put32(h, e.size);
    Put16(h, static_cast<uint32_t>(e.name.size()));
    Put16(h, 0); // extra field length
    return h;
}

// The central record repeats the local header's bytes 4..27 (version needed up to the name
// length), so both always agree.
std::string CentralHeader(const std::string& local, const Entry& e, uint32_t localOffset) {
    std::string h;
    h.reserve(kCentralHeaderSize + e.name.size());
    Put32(h, kCentralSignature);
    // Made by: MS-DOS attributes, 2.0. An entry with a UTF-8 name says NTFS (the same Windows
    // attributes) instead: Info-ZIP's unzip and zipinfo convert the names of MS-DOS entries
    // from the OEM code page even when the UTF-8 flag is set, and garble them.
    Put16(h, IsAscii(e.name) ? kVersion : (kHostNtfs << 8) | kVersion);
    h.append(local, 4, 24);
    Put16(h, 0); // extra field length
    Put16(h, 0); // comment length
    Put16(h, 0); // disk number
    Put16(h, 0); // internal attributes
    Put32(h, e.stamp.attributes);
    Put32(h, localOffset);
    h += e.name;
    return h;
}

std::string EndRecord(size_t entries, uint64_t directorySize, uint64_t directoryOffset) {
    std::string h;
    Put32(h, kEndSignature);
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, static_cast<uint32_t>(entries));
    Put16(h, static_cast<uint32_t>(entries));
    Put32(h, static_cast<uint32_t>(directorySize));
    Put32(h, static_cast<uint32_t>(directoryOffset));
    Put16(h, 0); // comment length
    return h;
}

enum class Loaded { ok, skipped, failed };

// Reads and compresses one file. A file that cannot be read is skipped; a file that cannot be
// compressed (out of memory) or does not fit the format fails the archive.
Loaded LoadEntry(const std::string& path, std::string_view name, Entry& entry) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes, &entry.stamp)) return Loaded::skipped;
    entry.name = Windows1252ToUtf8(name);
    if (bytes.size() > kMax32 || entry.name.size() > 0xFFFF) return Loaded::failed;
    entry.crc = Crc32(bytes);
    entry.size = static_cast<uint32_t>(bytes.size());
    const size_t capacity = CompressCapacity(bytes.size());
    if (capacity == 0) return Loaded::failed;
    entry.data.resize(capacity);
    const size_t packed = CompressBuffer(bytes.data(), bytes.size(), entry.data.data(), capacity);
    if (packed == 0 || packed > kMax32) return Loaded::failed;
    entry.data.resize(packed);
    return Loaded::ok;
}

bool WriteArchive(ReplacingFile& out, const std::vector<std::string>& files,
                  const std::vector<std::string>& names) {
    std::vector<std::string> directory;
    uint64_t directorySize = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const bool named = i < names.size() && !names[i].empty();
        Entry entry;
        const Loaded loaded = LoadEntry(files[i], named ? names[i] : ZipEntryName(files[i]), entry);
        if (loaded == Loaded::skipped) continue;
        if (loaded == Loaded::failed || directory.size() == kMaxEntries) return false;
        const uint64_t offset = out.Position();
        if (offset > kMax32) return false;
        const std::string local = LocalHeader(entry);
        directory.push_back(CentralHeader(local, entry, static_cast<uint32_t>(offset)));
        directorySize += directory.back().size();
        if (!out.Write(local) || !out.Write(entry.name) || !out.Write(entry.data)) return false;
    }
    if (directory.empty()) return false;
    const uint64_t directoryOffset = out.Position();
    if (directoryOffset > kMax32 || directorySize > kMax32) return false;
    for (const std::string& record : directory)
        if (!out.Write(record)) return false;
    return out.Write(EndRecord(directory.size(), directorySize, directoryOffset));
}

} // namespace

std::string ZipEntryName(std::string_view path) {
    const size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool WriteZip(const std::string& archivePath, const std::vector<std::string>& files,
              const std::vector<std::string>& names) {
    try {
        ReplacingFile out(archivePath);
        return out.IsOpen() && WriteArchive(out, files, names) && out.Commit();
    } catch (const std::bad_alloc&) {
        return false; // the temporary file went with `out`
    }
}

} // namespace qv
