// Saving a report into a bug-report file on this system, so that the file never loses a report:
// at every instant the file on disk holds either its complete old content or its complete new
// content, whatever moment the saving process is killed at.
//
// How: the saves of one file take turns through a named mutex (derived from the file's full
// path, so every process of the session meets the same one; a holder that was killed leaves the
// mutex abandoned, which the next save takes over). Holding it, the save reads the old file
// (opened without read or write sharing, so a program that writes the file meanwhile is kept
// out), removes temporary files that a killed save left beside it, writes the new content to a
// temporary file in the same folder, flushes it to the disk, and puts it in place of the old
// file in one rename (MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). The
// old file is closed just before the rename, because Windows refuses to rename over a file that
// is still open; the mutex keeps the other savers out of that gap.
//
// Paths are 8-bit (Windows-1252). Nothing here throws except std::bad_alloc; failures are
// results, and a failed save leaves the old file as it was.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct TReportSaveOptions {
    bool append = true;              // AppendBugReps
    int32_t sizeLimit = 0;           // BugRepFileSize
    bool noDuplicates = false;       // NoDupExcepts or NoDupFreezes, as the report calls for
    int32_t duplicateDefinition = 1; // DupExceptDef or DupFreezeDef
    uint32_t turnWaitMs = 20000;     // how long to wait for another save of the same file
};

enum class TReportSaveResult {
    Saved,
    NoFolder,    // the folder could not be created
    Busy,        // another save did not finish within turnWaitMs
    CannotRead,  // the old file exists but cannot be opened or read
    CannotWrite, // the temporary file could not be written or put in place
};

// Saves report into path with the file rules (duplicate and "count", size limit, append).
// count, when given, receives the report's new "count" (0 when it replaced no duplicate).
TReportSaveResult SaveReportToFile(const std::string& path, const std::string& report,
                                   const TReportSaveOptions& options, uint32_t* count = nullptr);

// Creates the folder and every missing folder above it; true when it exists afterwards.
bool CreateFolders(const std::string& folder);

// The name of the mutex through which saves of path take turns.
std::string ReportFileMutexName(const std::string& path);

// The pattern (for FindFirstFile) of the temporary files of saves of path.
std::string ReportTempPattern(const std::string& path);

} // namespace qv
