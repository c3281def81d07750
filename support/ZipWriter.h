// ZIP archive writer (PKWARE format, deflate only): one local header and compressed data per
// file, then the central directory and the end record. No data descriptors, ZIP64 records,
// encryption or comments, so archives are limited to 65535 entries and 4 GiB. Entry names
// are given in Windows-1252 and stored as UTF-8; a name that is not pure ASCII carries the
// UTF-8 flag (general-purpose bit 11) so that every reader shows it as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The part of path after its last "\" or "/" (the default entry name of a file).
std::string ZipEntryName(std::string_view path);

// Writes an archive of the files, each deflated, replacing an existing archive at
// archivePath. names[i], when present and not empty, is the entry name of files[i]; the others
// are named by ZipEntryName. Names and paths are Windows-1252. Files that cannot be opened or read in full are skipped. Each file
// is read and compressed whole in memory and released once written.
// Returns true when the archive was written with at least one entry. On false no archive
// is left behind and an existing file at archivePath is unchanged.
bool WriteZip(const std::string& archivePath, const std::vector<std::string>& files,
              const std::vector<std::string>& names = {});

} // namespace qv
