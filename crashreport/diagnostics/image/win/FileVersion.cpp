/*
 * Reads the file's version resource into a buffer sized by GetFileVersionInfoSizeA, queries the
 * root block for the fixed file info and packs its file version into one 64-bit value. It returns
 * 0 when any step fails.
 */
#include "crashreport/diagnostics/image/win/FileVersion.h"

#include <windows.h>

#include <vector>

namespace qv {

uint64_t ReadFileVersion(const char* fileName) {
    if (!fileName) return 0;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(fileName, &ignored);
    if (size == 0) return 0;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(fileName, 0, size, block.data())) return 0;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || !value ||
        length < sizeof(VS_FIXEDFILEINFO))
        return 0;
    const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (info->dwSignature != VS_FFI_SIGNATURE) return 0;
    return uint64_t{info->dwFileVersionMS} << 32 | info->dwFileVersionLS;
}

} // namespace qv
