/*
 * Saves a report into its file so that another process or a killed save never leaves the file
 * half-written. The order is: create the folders, take the file's named-mutex turn, delete
 * leftover temporaries, read the old content, let UpdateReportFile produce the new content, write
 * and flush a temporary file named after the process id, close the old file, and rename over it.
 * The mutex name and the temporary-file pattern are both derived from the path, so every saver of
 * one file meets the same mutex and finds the same leftovers. The handle wrappers close their
 * handles on every early return.
 */
#include "crashreport/pipeline/win/ReportFileWin.h"

#include "crashreport/pipeline/ReportFile.h"
#include "support/Crc32.h"
#include "support/NumberText.h"
#include "support/TextUtils.h"

#include <windows.h>

namespace qv {

namespace {

// Shared by the temporary name built in SaveReportToFile and by ReportTempPattern, so that the
// cleanup can find the temporaries.
constexpr const char* kTempSuffix = ".qvsave";

class THandle {
public:
    explicit THandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return handle_; }
    // Both null and INVALID_HANDLE_VALUE count as empty, because CreateMutexA returns null on
    // failure and CreateFileA returns INVALID_HANDLE_VALUE.
    bool Valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    void Close() {
        if (Valid()) CloseHandle(handle_);
        // Resets to null after closing, so an explicit Close followed by the destructor closes the
        // handle only once.
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// Holds the turn of one file's saves.
class TTurn {
public:
    TTurn(const std::string& path, uint32_t waitMs)
        : mutex_(CreateMutexA(nullptr, FALSE, ReportFileMutexName(path).c_str())) {
        if (!mutex_.Valid()) return;
        const DWORD wait = WaitForSingleObject(mutex_.Get(), waitMs);
        owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~TTurn() {
        // The destructor body runs before mutex_ is destroyed, so the mutex is released before its
        // handle is closed.
        if (owned_) ReleaseMutex(mutex_.Get());
    }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;
    bool Owned() const { return owned_; }

private:
    THandle mutex_;
    bool owned_ = false;
};

std::string FullPath(const std::string& path) {
    char buffer[MAX_PATH * 2];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    // Falls back to the path as given when the call fails or when the full path would not fit in
    // the buffer.
    return length == 0 || length >= sizeof buffer ? path : std::string(buffer, length);
}

bool ReadAll(HANDLE file, std::string& bytes) {
    LARGE_INTEGER size;
    // Files larger than 1 GiB (0x40000000 bytes) are refused and not read.
    if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x40000000) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                      nullptr) ||
            read == 0)
            return false;
        done += read;
    }
    return true;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // Writes at most 1 MiB per call. A call that writes zero bytes ends the loop with failure
        // instead of repeating forever.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Temporary files left by saves that were killed: only the holder of the turn writes one, so
// every one found while holding it is stale.
void RemoveStaleTemporaries(const std::string& path) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(ReportTempPattern(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const std::string folder = FolderOf(path);
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name =
            folder.empty() ? std::string(found.cFileName) : folder + "\\" + found.cFileName;
        DeleteFileA(name.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

bool WriteTemporary(const std::string& temporary, const std::string& content) {
    // No sharing while it is written. CREATE_ALWAYS truncates a temporary that an earlier save by
    // the same process id left behind.
    THandle file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return false;
    const bool written = WriteAll(file.Get(), content) && FlushFileBuffers(file.Get());
    file.Close();
    // A temporary that was only partly written is deleted, so the folder holds no incomplete file.
    if (!written) DeleteFileA(temporary.c_str());
    return written;
}

} // namespace

std::string ReportFileMutexName(const std::string& path) {
    // Uppercasing the full path gives the same key for differently cased spellings of the same
    // file. The name combines the key's CRC-32 and its length, both in hex.
    const std::string key = UpperText(FullPath(path));
    return "BrevantaBugRepFile$" + UpperText(HexText(Crc32(key))) + "$" +
           UpperText(HexText(static_cast<uint32_t>(key.size())));
}

std::string ReportTempPattern(const std::string& path) {
    // Example: "C:\\r\\bugs.txt" gives "C:\\r\\bugs.txt.*.qvsave", which matches every
    // "C:\\r\\bugs.txt.<process id in hex>.qvsave".
    return path + ".*" + kTempSuffix;
}

bool CreateFolders(const std::string& folder) {
    if (folder.empty()) return true;
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    // An existing path counts as success only when it is a directory.
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string parent = FolderOf(folder);
    // "C:" and "\\server\share" end the climb.
    if (!parent.empty() && parent != folder && parent.size() > 2 && !parent.ends_with("\\"))
        CreateFolders(parent);
    return CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

TReportSaveResult SaveReportToFile(const std::string& path, const std::string& report,
                                   const TReportSaveOptions& options, uint32_t* count) {
    // count is cleared first, so every failed save reports 0.
    if (count) *count = 0;
    if (!CreateFolders(FolderOf(path))) return TReportSaveResult::NoFolder;
    TTurn turn(path, options.turnWaitMs);
    if (!turn.Owned()) return TReportSaveResult::Busy;
    // This must run only after the turn is owned, or it could delete the temporary of a save that
    // is still in progress.
    RemoveStaleTemporaries(path);

    // The old content, read under a handle that keeps other writers out until the rename.
    std::string old;
    // Only delete sharing is granted, so other opens for reading or writing fail while this handle
    // is open.
    THandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    // A missing file is not an error: old stays empty and the report starts a new file.
    if (!file.Valid() && GetLastError() != ERROR_FILE_NOT_FOUND)
        return TReportSaveResult::CannotRead;
    // Without append the old content is not read, so the update starts from an empty file and
    // replaces the old one.
    if (file.Valid() && options.append && !ReadAll(file.Get(), old))
        return TReportSaveResult::CannotRead;

    TReportFileRules rules;
    rules.append = options.append;
    rules.sizeLimit = options.sizeLimit;
    // The duplicate key is computed only when there is old content for it to match.
    if (!old.empty())
        rules.duplicateKey =
            DuplicateKey(report, options.noDuplicates, options.duplicateDefinition);
    const TReportFileUpdate update = UpdateReportFile(old, report, rules);

    const std::string temporary =
        path + "." + UpperText(HexText(GetCurrentProcessId())) + kTempSuffix;
    if (!WriteTemporary(temporary, update.content)) return TReportSaveResult::CannotWrite;
    file.Close();
    // If the rename fails, the temporary is deleted and the old file stays exactly as it was.
    if (!MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        return TReportSaveResult::CannotWrite;
    }
    if (count) *count = update.count;
    return TReportSaveResult::Saved;
}

} // namespace qv
