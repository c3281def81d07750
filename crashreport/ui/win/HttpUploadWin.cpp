/*
 * Provides the Win32 services behind the portable HTTP upload. These are a Winsock TCP socket
 * whose connect, send and receive are non-blocking and whose waits are bounded by select, the
 * proxy text from the WinInet options, and a shell launch for web addresses. The socket starts
 * Winsock in its constructor and cleans it up in its destructor, so it must outlive every call
 * made through it. The UploadViaHttp here builds these services and a stdio file reader on its own
 * stack and passes them to the portable UploadViaHttp.
 */
#include "crashreport/ui/win/HttpUploadWin.h"

#include <winsock.h>
#include <windows.h>
#include <wininet.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

namespace qv {
namespace {

// Splits milliseconds into select's seconds and microseconds, and clamps a negative value to zero
// so that select only polls. For example, 7250 ms becomes 7 s and 250000 µs.
timeval WaitTime(int32_t waitMs) {
    waitMs = std::max<int32_t>(waitMs, 0);
    timeval time;
    time.tv_sec = waitMs / 1000;
    time.tv_usec = (waitMs % 1000) * 1000;
    return time;
}

// Waits until the socket can be written (or, for a connect, has failed); true when writable.
bool WaitWritable(SOCKET socket, int32_t waitMs) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval time = WaitTime(waitMs);
    // A timeout (0) and an error (-1) both count as not writable. A connect that fails shows up in
    // the exception set.
    if (select(0, nullptr, &writable, &failed, &time) <= 0) return false;
    return FD_ISSET(socket, &writable) && !FD_ISSET(socket, &failed);
}

// Readable also covers a connection the peer has closed; recv then returns 0.
bool WaitReadable(SOCKET socket, int32_t waitMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval time = WaitTime(waitMs);
    return select(0, &readable, nullptr, nullptr, &time) > 0;
}

bool ResolveHost(const std::string& host, in_addr& address) {
    if (host.empty()) return false;
    // Text that is already a dotted IPv4 address is taken as it is, without a DNS query.
    unsigned long dotted = inet_addr(host.c_str());
    if (dotted != INADDR_NONE) {
        address.s_addr = dotted;
        return true;
    }
    hostent* entry = gethostbyname(host.c_str());
    // Only IPv4 entries with 4-byte addresses are accepted, and only the first address is used.
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0])
        return false;
    memcpy(&address, entry->h_addr_list[0], 4);
    return true;
}

} // namespace

TWinsockUploadSocket::TWinsockUploadSocket() : socket_(INVALID_SOCKET), started_(false) {
    WSADATA data;
    // When startup fails, started_ stays false: Connect then refuses, and the destructor skips
    // WSACleanup.
    started_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

TWinsockUploadSocket::~TWinsockUploadSocket() {
    Close();
    if (started_) WSACleanup();
}

bool TWinsockUploadSocket::Connect(const std::string& host, uint16_t port, int32_t waitMs) {
    // A new connection first drops any earlier one.
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!started_ || !ResolveHost(host, address.sin_addr)) return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    // The socket is stored before the mode switch so that Close releases it on every failure path
    // below.
    socket_ = s;
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        Close();
        return false;
    }
    // The connect can finish at once, so there is no wait.
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    // A non-blocking connect normally reports WSAEWOULDBLOCK; its completion is then awaited as
    // writability within waitMs.
    if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitWritable(s, waitMs)) {
        Close();
        return false;
    }
    int error = 0;
    int length = sizeof error;
    // SO_ERROR confirms that the finished connect actually succeeded.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
        error != 0) {
        Close();
        return false;
    }
    return true;
}

bool TWinsockUploadSocket::Send(const char* data, size_t size, int32_t waitMs) {
    SOCKET s = static_cast<SOCKET>(socket_);
    if (s == INVALID_SOCKET) return false;
    // waitMs is a budget for the whole Send, not for each chunk. With 7000 ms and 3000 ms already
    // spent, the next wait is at most 4000 ms. The unsigned tick difference stays correct when the
    // counter wraps.
    DWORD start = GetTickCount();
    while (size > 0) {
        int sent = send(s, data, static_cast<int>(size), 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        // Only a full send buffer (WSAEWOULDBLOCK) leads to a wait; a return of 0 and every other
        // error fail.
        if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
        int32_t left = waitMs - static_cast<int32_t>(GetTickCount() - start);
        if (left <= 0 || !WaitWritable(s, left)) return false;
    }
    return true;
}

int32_t TWinsockUploadSocket::Receive(char* buffer, size_t size, int32_t waitMs) {
    SOCKET s = static_cast<SOCKET>(socket_);
    // Returns -1 for a closed socket, a zero size or no data within the wait; recv's 0 for a
    // closed peer is passed on.
    if (s == INVALID_SOCKET || size == 0 || !WaitReadable(s, waitMs)) return -1;
    // The size is clamped to the largest int, because recv takes an int length.
    int got = recv(s, buffer, static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF)), 0);
    if (got == SOCKET_ERROR) return -1;
    return got;
}

void TWinsockUploadSocket::Close() {
    if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) {
        closesocket(static_cast<SOCKET>(socket_));
        socket_ = INVALID_SOCKET;
    }
}

std::string SystemProxyText() {
    // INTERNET_PROXY_INFO followed by its strings; grown once when the system asks for more.
    std::vector<char> buffer(1024);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) {
        // On ERROR_INSUFFICIENT_BUFFER the first call writes the needed size into size. The query
        // is retried once with exactly that size, and only when it is larger than the buffer.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return {};
        buffer.resize(size);
        if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) return {};
    }
    const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
    // A direct connection, or a proxy setting without a list, gives "".
    if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || !info->lpszProxy) return {};
    // The proxy string lies in the same buffer after the structure, so it is copied into the
    // returned string before the buffer is freed.
    return reinterpret_cast<const char*>(info->lpszProxy);
}

bool OpenWebAddress(const std::string& url) {
    HINSTANCE result = ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteA returns a value above 32 on success and an error code of 32 or less on
    // failure.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool UploadViaHttp(const TUploadRequest& request, IProgressAlert* progress) {
    // The socket and the file reader live in this frame for the whole upload.
    TWinsockUploadSocket socket;
    TStdioUploadFiles files;
    TUploadSystem system;
    system.socket = &socket;
    system.files = &files;
    system.proxyText = SystemProxyText;
    system.openAddress = OpenWebAddress;
    return UploadViaHttp(request, progress, system);
}

} // namespace qv
