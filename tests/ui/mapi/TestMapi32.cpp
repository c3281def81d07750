// A mapi32.dll for the peer tests: MAPISendMail records the call, one fact a line, in the file
// named by the environment variable QV_MAPI_RECORD, and returns the number in QV_MAPI_RESULT
// (0 = SUCCESS_SUCCESS when unset; 1 = MAPI_USER_ABORT). The tests load it in place of the
// system's with a DLL override. Lines:
//   flags N  parent 0|1  subject TEXT  note-bytes N  note-sha TEXT(first 64 bytes, escaped)
//   recipient CLASS NAME|ADDRESS   file POSITION PATH|NAME
//   main-thread 0|1   with QV_MAPI_PING_THREAD and QV_MAPI_PING_EVENT set: whether that thread
//                     answered a posted WM_APP (by setting the named event) within 10 s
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

// Whether the thread named by QV_MAPI_PING_THREAD runs its message loop during the call: it
// answers WM_APP by setting the event named by QV_MAPI_PING_EVENT. -1: not asked.
int MainThreadAnswers() {
    char thread[16], name[MAX_PATH];
    if (GetEnvironmentVariableA("QV_MAPI_PING_THREAD", thread, sizeof thread) == 0 ||
        GetEnvironmentVariableA("QV_MAPI_PING_EVENT", name, sizeof name) == 0)
        return -1;
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
    if (!event) return 0;
    ResetEvent(event);
    const bool answered =
        PostThreadMessageA(static_cast<DWORD>(std::strtoul(thread, nullptr, 10)), WM_APP, 0, 0) &&
        WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
    CloseHandle(event);
    return answered ? 1 : 0;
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
    if (const int answered = MainThreadAnswers(); answered >= 0)
        std::fprintf(out, "main-thread %d\n", answered);
    std::fclose(out);
    char result[16];
    if (GetEnvironmentVariableA("QV_MAPI_RESULT", result, sizeof result) == 0)
        return SUCCESS_SUCCESS;
    return static_cast<ULONG>(std::atoi(result));
}
