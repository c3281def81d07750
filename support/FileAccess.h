// File services of the writers (ZIP archives, BMP and PNG files): reading a whole file with
// its time stamp and attributes, and writing a file so that a failed or partial write never
// leaves a file behind and never damages an existing file of that name. The new contents go
// to a temporary file in the same folder, which replaces the target only once it is
// complete. Paths are 8-bit (Windows-1252) texts. Implemented with Win32 on Windows and with
// POSIX calls elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

// Windows file attribute bits (FILE_ATTRIBUTE_*) used where no Win32 header is at hand.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;

// A file's last-write time in local time as DOS date and time, and its Windows attributes.
struct FileStamp {
    uint16_t dosDate = 0x21; // 1980-01-01
    uint16_t dosTime = 0;
    uint32_t attributes = 0;
};

// DOS date and time (2-second resolution) of a local time; years before 1980 give the first
// moment of 1980, years after 2107 the last moment of 2107 (the range of the format).
FileStamp DosStamp(int year, int month, int day, int hour, int minute, int second);

// Reads the whole file (opened for reading, sharing read and write access). False when it
// cannot be opened or read in full; bytes is then empty. stamp, when given, receives the
// file's last-write time and attributes.
bool ReadWholeFile(const std::string& path, std::string& bytes, FileStamp* stamp = nullptr);

// A file written beside its target and put in its place by Commit. Destroying it without a
// successful Commit removes the temporary file; the target stays as it was.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the temporary file could not be created.
    bool IsOpen() const;
    // Appends size bytes; false (and every later call false) on a failed or short write.
    bool Write(const void* data, size_t size);
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Bytes written so far.
    uint64_t Position() const { return position_; }
    // Flushes and closes the temporary file and replaces the target with it. False when any
    // write failed or the replacement failed; the temporary file is then removed.
    bool Commit();

private:
    struct Handle; // platform file handle and temporary name
    std::string path_;
    std::unique_ptr<Handle> handle_;
    uint64_t position_ = 0;
    bool failed_ = false;
};

// Writes bytes as the whole new content of path through a ReplacingFile.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

// Removes a file; false when it does not exist or cannot be removed.
bool RemoveFile(const std::string& path);

} // namespace qv
