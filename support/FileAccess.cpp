// Portable part of the file services and their POSIX implementation (the Win32 one is in
// support/win/FileAccessWin.cpp).
#include "support/FileAccess.h"

#include <new>

#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qv {

FileStamp DosStamp(int year, int month, int day, int hour, int minute, int second) {
    FileStamp stamp;
    // Earlier years keep the default stamp, the first moment of 1980.
    if (year < 1980) return stamp;
    if (year > 2107) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 59;
    }
    // Year - 1980 goes into bits 9-15, month into 5-8 and day into 0-4; the seven year bits reach
    // 2107. The time keeps the hour, the minute and half the seconds, so 13:45:31 gives
    // (13<<11)|(45<<5)|15 = 28079.
    stamp.dosDate = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    stamp.dosTime = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return stamp;
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
    ReplacingFile file(path);
    // Short-circuiting skips Commit after a failed write, and the destructor then removes the
    // temporary file.
    return file.IsOpen() && file.Write(bytes) && file.Commit();
}

#ifndef _WIN32

struct ReplacingFile::Handle {
    int fd = -1;
    std::string temporary;
};

namespace {

bool ReadAll(int fd, std::string& bytes) {
    size_t done = 0;
    // Fills exactly bytes.size() bytes and retries interrupted reads; a read that returns 0 first,
    // as when the file shrank, counts as failure.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

FileStamp StampOf(const struct stat& info) {
    struct tm local {};
    const time_t when = info.st_mtime;
    FileStamp stamp;
    // If localtime_r fails, the stamp keeps its default date and time.
    if (localtime_r(&when, &local))
        stamp = DosStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
    stamp.attributes = S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeArchive;
    if (!(info.st_mode & S_IWUSR)) stamp.attributes |= kAttributeReadOnly;
    return stamp;
}

// Shared by every ReplacingFile of the process, so with the process id each attempt gets a
// distinct temporary name.
std::atomic<unsigned> temporaryCounter{0};

} // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, FileStamp* stamp) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Only regular files are read; the size from fstat sets how many bytes ReadAll must deliver.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A size too large to allocate makes the call fail instead of throwing.
    try {
        if (ok) bytes.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ok = ok && ReadAll(fd, bytes);
    ::close(fd);
    if (!ok) {
        bytes.clear();
        return false;
    }
    if (stamp) *stamp = StampOf(info);
    return true;
}

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + "." + std::to_string(::getpid()) + "-" +
                           std::to_string(temporaryCounter++) + ".tmp";
        // O_EXCL never reuses an existing file; on EEXIST the next counter value is tried, up to
        // 100 times, and any other error leaves the object unopened. The name sits beside the
        // target so the rename stays within one file system.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = std::make_unique<Handle>(Handle{fd, std::move(name)});
            return;
        }
        if (errno != EEXIST) return;
    }
}

ReplacingFile::~ReplacingFile() {
    // After a successful Commit, handle_ is empty and nothing is removed.
    if (!handle_) return;
    if (handle_->fd >= 0) ::close(handle_->fd);
    ::unlink(handle_->temporary.c_str());
}

bool ReplacingFile::IsOpen() const {
    return handle_ != nullptr;
}

bool ReplacingFile::Write(const void* data, size_t size) {
    if (!handle_ || failed_) return false;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(handle_->fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // position_ grows only once the whole buffer is written.
    position_ += size;
    return true;
}

bool ReplacingFile::Commit() {
    if (!handle_ || failed_) return false;
    // The data must be on disk before the name points at it, or a crash could leave an empty
    // file where the old one was.
    const bool synced = ::fsync(handle_->fd) == 0;
    const bool closed = ::close(handle_->fd) == 0;
    // The descriptor is closed even when fsync failed, and set to -1 so the destructor does not
    // close it again.
    handle_->fd = -1;
    if (!synced || !closed || ::rename(handle_->temporary.c_str(), path_.c_str()) != 0) {
        failed_ = true;
        return false; // the destructor removes the temporary file
    }
    // Dropping the handle keeps the destructor from unlinking the temporary name after the rename.
    handle_.reset();
    return true;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

#endif

} // namespace qv
