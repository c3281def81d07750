// The HTTP upload of a bug report: the attachments and form fields posted as one
// multipart/form-data request over a TCP connection of its own (no HTTP library), optionally
// through the system's proxy; the server's status line decides success, and a redirect opens
// its target in the user's browser.
//
// The protocol runs here, portably, on three seams: the socket, the attachment files and the
// system (proxy list, shell). crashreport/ui/win/HttpUploadWin.h puts Winsock, stdio files,
// WinInet and the shell behind them; tests put fakes.
//
// Failures, all reported as false (never thrown): the target or proxy host cannot be resolved
// or refuses the connection; a send fails or finds no room within the reply wait; an attachment
// cannot be read in full (the closing line is still sent); no reply within the reply wait; a
// reply that is neither "200" nor a "302" with a Location line. Missing and empty attachment files
// are left out and do not make the upload fail.
#pragma once

#include "crashreport/ui/HttpRequest.h"
#include "crashreport/ui/ProgressAlert.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// Program-wide switches of the upload (variables of the crash reporter, not settings): whether
// the system's proxy is used (on), and the wait in milliseconds for the connection, for room to
// send and for the reply (7000). The reply wait starts when the body has gone out and once more
// after an interim "100" reply, so a reply takes at most two waits.
extern std::atomic<bool> HttpUseSystemProxy;
extern std::atomic<int32_t> HttpReplyWaitMs;

// Texts of the progress areas (the settings ConnMsg, FieldMsg, SendAttMsg, SendFinalMsg).
struct TUploadTexts {
    std::string connMsg = "Connecting to server...";
    std::string fieldMsg = "Setting fields...";
    std::string sendAttMsg = "Sending attachments...";
    std::string sendFinalMsg = "Finalizing...";
};

struct TUploadRequest {
    std::string server; // HttpServer: "host", "host/path", "http://host/path"
    int32_t port = 80;  // HttpPort; outside 1-65535 the connection fails (without a proxy)
    std::string account;
    std::string password; // plain text
    std::string sender;   // may be empty; "Name <address>" sends only the address
    std::vector<TFormField> fields;
    // The three parallel send lists: file paths, the names the server sees, the field names.
    std::vector<std::string> files;
    std::vector<std::string> sendAs;
    std::vector<std::string> fieldNames;
    TUploadTexts texts;
};

// A TCP connection. Every wait is in milliseconds.
class IUploadSocket {
public:
    virtual ~IUploadSocket() = default;
    // Resolves host (dotted address or name) and connects; false when it cannot be resolved,
    // refuses or does not answer within waitMs.
    virtual bool Connect(const std::string& host, uint16_t port, int32_t waitMs) = 0;
    // Sends all size bytes (at most 1024); false when the connection fails or no room to send
    // comes within waitMs.
    virtual bool Send(const char* data, size_t size, int32_t waitMs) = 0;
    // Waits at most waitMs for data and reads at most size bytes: the count read, 0 when the
    // peer closed the connection, -1 on failure or when nothing came.
    virtual int32_t Receive(char* buffer, size_t size, int32_t waitMs) = 0;
    virtual void Close() = 0;
};

// The attachment files, one open at a time.
class IUploadFiles {
public:
    virtual ~IUploadFiles() = default;
    // Size in bytes; -1 when the file is missing or cannot be asked.
    virtual int64_t Size(const std::string& path) = 0;
    virtual bool Open(const std::string& path) = 0;
    // Up to size bytes of the open file: the count read, 0 at its end, -1 on a read error.
    virtual int64_t Read(char* buffer, size_t size) = 0;
    virtual void CloseFile() = 0;
};

// Attachment files read with the C library (8-bit paths, files above 2 GB included).
class TStdioUploadFiles final : public IUploadFiles {
public:
    ~TStdioUploadFiles() override;
    int64_t Size(const std::string& path) override;
    bool Open(const std::string& path) override;
    int64_t Read(char* buffer, size_t size) override;
    void CloseFile() override;

private:
    std::FILE* file_ = nullptr;
};

// The services an upload uses; the caller owns them for the length of the call. Without a
// socket or files the upload fails at once.
struct TUploadSystem {
    IUploadSocket* socket = nullptr;
    IUploadFiles* files = nullptr;
    // The system's proxy list text ("" for none); asked only while HttpUseSystemProxy is on.
    std::function<std::string()> proxyText;
    // Opens a web address in the user's browser; given only what IsWebAddress accepts.
    std::function<bool(const std::string&)> openAddress;
};

// Runs the upload. progress may be null; otherwise its areas are expected as the send
// operation leaves them (cleared, then its preparation area), and the upload appends its own
// and completes them one by one, ending with the bar at 1000 after the reply. Returns success;
// see the failures above.
bool UploadViaHttp(const TUploadRequest& request, IProgressAlert* progress,
                   const TUploadSystem& system);

} // namespace qv
