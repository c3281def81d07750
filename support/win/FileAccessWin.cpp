// Win32 implementation of the file services (support/FileAccess.h).
#include "support/FileAccess.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <windows.h>

namespace qv {

// The open temporary file and its name; a ReplacingFile owns one only while the temporary file
// exists, so a null handle_ means nothing was opened or the file was already committed.
struct ReplacingFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string temporary;
};

namespace {

// Shared by every ReplacingFile in the process; together with the process id it gives each
// temporary name a distinct number, and being atomic, two threads constructing at once never take
// the same one.
std::atomic<unsigned> temporaryCounter{0};

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileStamp stamp;
    FILETIME local;
    WORD date = 0, time = 0;
    // FileTimeToDosDateTime fails before 1980; the stamp then keeps the start of 1980.
    if (FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) &&
        FileTimeToDosDateTime(&local, &date, &time)) {
        stamp.dosDate = date;
        stamp.dosTime = time;
    }
    // Raw Win32 attributes, which ZipWriter stores as an entry's external attributes.
    stamp.attributes = info.dwFileAttributes;
    return stamp;
}

// ReadFile takes a DWORD count, so the buffer is filled in pieces of at most 1 GiB; a 3 GiB file
// takes three reads. A read of 0 bytes means the file ended before the size taken beforehand and
// counts as failure.
bool ReadAll(HANDLE file, std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(file, bytes.data() + done, chunk, &read, nullptr) || read == 0) return false;
        done += read;
    }
    return true;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, FileStamp* stamp) {
    bytes.clear();
    // Sharing write access lets a file that another process still has open for writing be read.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(file, &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    try {
        // Only a 32-bit build can see a file larger than SIZE_MAX.
        if (ok && size > SIZE_MAX) ok = false;
        if (ok) bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Skipped once ok is false; an empty file passes at once with no read.
    ok = ok && ReadAll(file, bytes);
    CloseHandle(file);
    if (!ok) {
        bytes.clear();
        return false;
    }
    if (stamp) *stamp = StampOf(info);
    return true;
}

// Tries up to 100 names of the form path.PID-N.tmp; CREATE_NEW refuses an existing name, so the
// loop moves to the next number, while any other error stops at once and leaves IsOpen false.
ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(temporaryCounter++) + ".tmp";
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = std::make_unique<Handle>(Handle{file, std::move(name)});
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

ReplacingFile::~ReplacingFile() {
    if (!handle_) return;
    if (handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
    DeleteFileA(handle_->temporary.c_str());
}

bool ReplacingFile::IsOpen() const {
    return handle_ != nullptr;
}

// A failed write sets failed_ for good, so later writes and Commit also fail; position_ grows only
// after the whole block is written, which is why ZipWriter can use it as an offset.
bool ReplacingFile::Write(const void* data, size_t size) {
    if (!handle_ || failed_) return false;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_->file, p + done, chunk, &written, nullptr) || written != chunk) {
            failed_ = true;
            return false;
        }
        done += written;
    }
    position_ += size;
    return true;
}

bool ReplacingFile::Commit() {
    if (!handle_ || failed_) return false;
    // The data must be on disk before the name points at it, or a crash could leave an empty
    // file where the old one was.
    const bool flushed = FlushFileBuffers(handle_->file);
    const bool closed = CloseHandle(handle_->file);
    // Marked closed so the destructor does not close the handle a second time.
    handle_->file = INVALID_HANDLE_VALUE;
    if (!flushed || !closed ||
        !MoveFileExA(handle_->temporary.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failed_ = true;
        return false; // the destructor removes the temporary file
    }
    // Dropping the handle here keeps the destructor from deleting the file just renamed into
    // place.
    handle_.reset();
    return true;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != FALSE;
}

} // namespace qv
