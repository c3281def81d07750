// A mapi32.dll for the peer tests: MAPISendMail records the call, one fact a line, in the file
// named by the environment variable QV_MAPI_RECORD, and returns the number in QV_MAPI_RESULT
// (0 = SUCCESS_SUCCESS when unset; 1 = MAPI_USER_ABORT). The tests load it in place of the
// system's with a DLL override. Lines:
//   flags N  parent 0|1  subject TEXT  note-bytes N  note-sha TEXT(first 64 bytes, escaped)
//   recipient CLASS NAME|ADDRESS   file POSITION PATH|NAME
#include <windows.h>
#include <mapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Line ends and "\" written as escapes, so every fact stays on its line.
std::string Escaped(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else if (*p == '\\')
            out += "\\\\";
        else
            out += *p;
    }
    return out;
}

} // namespace

extern "C" ULONG WINAPI MAPISendMail(LHANDLE, ULONG_PTR uiParam, lpMapiMessage message, FLAGS flags,
                                     ULONG) {
    char path[MAX_PATH];
    if (GetEnvironmentVariableA("QV_MAPI_RECORD", path, sizeof path) == 0) return MAPI_E_FAILURE;
    std::FILE* out = std::fopen(path, "ab");
    if (!out) return MAPI_E_FAILURE;
    std::fprintf(out, "flags %lu\nparent %d\n", static_cast<unsigned long>(flags), uiParam ? 1 : 0);
    std::fprintf(out, "subject %s\nnote %s\n", Escaped(message->lpszSubject).c_str(),
                 Escaped(message->lpszNoteText).c_str());
    for (ULONG i = 0; i < message->nRecipCount; ++i) {
        const MapiRecipDesc& r = message->lpRecips[i];
        std::fprintf(out, "recipient %lu %s|%s\n", static_cast<unsigned long>(r.ulRecipClass),
                     Escaped(r.lpszName).c_str(), Escaped(r.lpszAddress).c_str());
    }
    for (ULONG i = 0; i < message->nFileCount; ++i) {
        const MapiFileDesc& f = message->lpFiles[i];
        std::fprintf(out, "file %ld %s|%s\n", static_cast<long>(f.nPosition),
                     Escaped(f.lpszPathName).c_str(), Escaped(f.lpszFileName).c_str());
    }
    std::fclose(out);
    char result[16];
    if (GetEnvironmentVariableA("QV_MAPI_RESULT", result, sizeof result) == 0)
        return SUCCESS_SUCCESS;
    return static_cast<ULONG>(std::atoi(result));
}
