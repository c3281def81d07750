// The "processes" report list: the processes running on the machine, in the order the system
// gives them, one line each with the process id, file name, session (only when some process
// runs outside session 0), priority class and directory in aligned columns.
//
// Formatting, the priority texts, the path clean-up and the walk over the system's process
// records (SYSTEM_PROCESS_INFORMATION of a 32-bit process, read from bytes) are portable;
// win/ProcessList.h queries the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ProcessEntry {
    std::string fileName;  // without directory
    std::string directory; // without trailing "\"
    uint32_t id = 0;
    uint32_t session = 0;  // 0 where the system gives none
    int32_t priority = -1; // priority class, -1 when unknown
};

// 32 "normal", 64 "idle", 128 "high", 256 "realtime", 0x4000 "below normal", 0x8000 "above
// normal"; 0 and -1 give ""; any other value "$" and upper-case hex digits.
std::string PriorityClassText(int32_t priority);

// One line per process: the id in upper-case hex zero-padded to the widest id's digit count, a
// blank, the file name in a column of the longest + 1; the session in decimal in a column of
// the widest + 1 only when some session is not 0; the priority text in a column of the longest
// + 1; the directory. Lines joined by CR LF; empty for no processes.
std::string FormatProcessList(const std::vector<ProcessEntry>& processes);

// A process image path as the system reports it, made into a file path: "\SystemRoot\System32\"
// becomes the system directory and "\", a leading "\??\" is dropped.
std::string CleanProcessPath(std::string_view path, std::string_view systemDirectory);

// One record of the system's process information (information class 5).
struct SystemProcessRecord {
    std::u16string imageName; // empty for the idle process, which has none
    uint32_t id = 0;
    uint32_t session = 0;
};

// Walks the records of a SystemProcessInformation buffer by their next-entry offsets. The
// image names point into the buffer by address, so the address at which the system wrote it
// is needed. Records or names that do not lie wholly inside the buffer end the walk (or are
// left without name); a damaged buffer never makes the walk leave it or loop.
std::vector<SystemProcessRecord> ParseSystemProcessRecords(const uint8_t* data, size_t size,
                                                           uint64_t bufferAddress);

} // namespace qv
