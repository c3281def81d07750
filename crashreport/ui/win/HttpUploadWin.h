// The HTTP upload on Win32: a Winsock 1.1 TCP socket, the proxy list of the system's internet
// options (WinInet) and the shell for redirect targets behind the portable upload
// (crashreport/ui/HttpUpload.h), which holds the protocol and documents the failures.
#pragma once

#include "crashreport/ui/HttpUpload.h"

#include <cstdint>
#include <string>

namespace qv {

// A blocking-free TCP connection: the socket is non-blocking and every wait goes through
// select, so a silent peer costs at most the wait given. Host names are resolved with
// gethostbyname (dotted addresses with inet_addr first).
class TWinsockUploadSocket final : public IUploadSocket {
public:
    TWinsockUploadSocket();
    ~TWinsockUploadSocket() override;
    TWinsockUploadSocket(const TWinsockUploadSocket&) = delete;
    TWinsockUploadSocket& operator=(const TWinsockUploadSocket&) = delete;

    bool Connect(const std::string& host, uint16_t port, int32_t waitMs) override;
    bool Send(const char* data, size_t size, int32_t waitMs) override;
    int32_t Receive(char* buffer, size_t size, int32_t waitMs) override;
    void Close() override;

private:
    uintptr_t socket_; // SOCKET; INVALID_SOCKET when closed
    bool started_;     // WSAStartup succeeded (the library is counted, so this is harmless
                       // when the caller started it already)
};

// The proxy list text of the system's internet options (InternetQueryOptionA,
// INTERNET_OPTION_PROXY = 38) when they name a proxy; "" for a direct connection or when the
// query fails.
std::string SystemProxyText();

// Opens url with the shell ("open"); false when the shell reports failure.
bool OpenWebAddress(const std::string& url);

// The upload with these system services; see crashreport/ui/HttpUpload.h.
bool UploadViaHttp(const TUploadRequest& request, IProgressAlert* progress);

} // namespace qv
