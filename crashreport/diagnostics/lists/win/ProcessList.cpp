/*
 * Builds the process list from the system's process records. QueryProcessRecords fills a malloc'd
 * RecordBuffer through NtQuerySystemInformation, and ParseSystemProcessRecords turns the bytes
 * into records. Each record's short image name is then replaced by the full path from
 * GetModuleFileNameExA when the process can be opened, and cleaned against the system directory.
 * Each entry gets its file name, directory, id, session and priority class.
 */
#include "crashreport/diagnostics/lists/win/ProcessList.h"

#include "crashreport/diagnostics/lists/ReportLists.h"
#include "crashreport/diagnostics/image/win/OsInfo.h"
#include "crashreport/diagnostics/image/win/SystemToolsProc.h"

#include <windows.h>

#include <cstdlib>

namespace qv {

namespace {

// The system-process-information class of NtQuerySystemInformation, and the status it returns when
// the buffer is too small.
constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr ULONG kFirstGuess = 128 * 1024;
constexpr ULONG kLargest = 4 * 1024 * 1024;

using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using ModuleFileNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, char*, DWORD);

// A malloc'd block holding the process records; null when the query failed throughout.
struct RecordBuffer {
    void* data = nullptr;
    ULONG size = 0;
    ~RecordBuffer() { std::free(data); }
};

// Asks for the needed size first and takes twice that; without an answer, starts at 128 KB and
// doubles (freeing the smaller block) until the query succeeds or the block reaches 4 MB.
bool QueryProcessRecords(RecordBuffer& buffer) {
    const QueryFn query =
        ProcAs<QueryFn>(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    if (!query) return false;
    ULONG needed = 0;
    query(kSystemProcessInformation, nullptr, 0, &needed);
    // Example: a reported need of 300 KB gives 600 KB; a need of 0 or at least 4 MB starts at 128
    // KB, then tries 256 KB, 512 KB, 1 MB, 2 MB and 4 MB before giving up.
    ULONG size = needed != 0 && needed < kLargest ? 2 * needed : kFirstGuess;
    for (;;) {
        buffer.data = std::malloc(size);
        if (!buffer.data) return false;
        buffer.size = size;
        const LONG status = query(kSystemProcessInformation, buffer.data, size, &needed);
        // A non-negative NTSTATUS is success; buffer then keeps the block and its size.
        if (status >= 0) return true;
        std::free(buffer.data);
        // Cleared so the RecordBuffer destructor cannot free the block a second time.
        buffer.data = nullptr;
        // Any error other than a length mismatch ends the query at once.
        if (status != kStatusInfoLengthMismatch || size >= kLargest) return false;
        size *= 2;
    }
}

std::string Narrow(const std::u16string& wide) {
    if (wide.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide.data()),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    // A failed size query gives 0, so the result is empty rather than a negative-sized string.
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide.data()),
                            static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
    return text;
}

ModuleFileNameFn ModuleFileNameService() {
    // A function-local static, so psapi is loaded and looked up once for all calls and never
    // unloaded.
    static const ModuleFileNameFn fn = [] {
        HMODULE psapi = LoadLibraryA("psapi.dll");
        return ProcAs<ModuleFileNameFn>(psapi, "GetModuleFileNameExA");
    }();
    return fn;
}

// The full path of the process's first module, where the process lets itself be read.
std::string ModulePathOf(uint32_t id) {
    const ModuleFileNameFn moduleFileName = ModuleFileNameService();
    if (!moduleFileName) return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!process) return {};
    char path[MAX_PATH + 1];
    // A null module handle asks for the process's executable.
    const DWORD length = moduleFileName(process, nullptr, path, sizeof path);
    CloseHandle(process);
    // A length above MAX_PATH means the name filled the buffer and may be cut, so it is dropped.
    return length != 0 && length <= MAX_PATH ? std::string(path, length) : std::string();
}

int32_t PriorityOf(uint32_t id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
    if (!process) return -1;
    const DWORD priority = GetPriorityClass(process);
    CloseHandle(process);
    // GetPriorityClass returns 0 on failure; -1 marks an unknown priority.
    return priority != 0 ? static_cast<int32_t>(priority) : -1;
}

std::string SystemDirectory() {
    char directory[MAX_PATH + 1];
    const UINT length = GetSystemDirectoryA(directory, sizeof directory);
    // GetSystemDirectoryA returns the needed size when the buffer is too small, which this check
    // rejects.
    return length != 0 && length <= MAX_PATH ? std::string(directory, length) : std::string();
}

} // namespace

std::vector<ProcessEntry> EnumerateProcesses() {
    std::vector<ProcessEntry> processes;
    if (!IsNtFamily()) return processes;
    RecordBuffer buffer;
    if (!QueryProcessRecords(buffer)) return processes;
    const std::vector<SystemProcessRecord> records =
        ParseSystemProcessRecords(static_cast<const uint8_t*>(buffer.data), buffer.size,
                                  reinterpret_cast<uintptr_t>(buffer.data));
    const std::string systemDirectory = SystemDirectory();
    // Reserves room for at least 64 entries.
    processes.reserve(records.size() > 64 ? records.size() : 64);
    for (const SystemProcessRecord& record : records) {
        // A record with no image name is listed as "Idle" and is not looked up or cleaned.
        std::string path = "Idle";
        if (!record.imageName.empty()) {
            path = Narrow(record.imageName);
            std::string full = ModulePathOf(record.id);
            if (!full.empty()) path = std::move(full);
            path = CleanProcessPath(path, systemDirectory);
        }
        ProcessEntry entry;
        SplitFilePath(path, entry.fileName, entry.directory);
        entry.id = record.id;
        entry.session = record.session;
        // Process 0 is not opened, so its priority keeps the ProcessEntry default.
        if (record.id != 0) entry.priority = PriorityOf(record.id);
        processes.push_back(std::move(entry));
    }
    return processes;
}

} // namespace qv
