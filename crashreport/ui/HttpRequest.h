// The text of an upload request: where it goes (target and proxy), the form-data fields block,
// the framing of each attached file and the request header with its exact Content-Length
// (multipart/form-data, RFC 7578; HTTP/1.1 message syntax, RFC 9112).
//
// Pure functions on 8-bit text; none fails (only std::bad_alloc can escape).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Removes the protocol prefix of a server or proxy text: when it contains "http=" (a proxy
// list naming several protocols, "http=host:port https=..." or "http=host:port;https=..."),
// everything up to and including that, keeping the text up to the first blank or ";"; then
// everything up to and including the first "://".
std::string WithoutProtocolPrefix(std::string_view text);

struct THttpTarget {
    std::string host;
    std::string path; // starts with "/"
};

// Host and path of a server text such as "http://host/cgi/upload": split at the first "/"
// after the prefix. A text without a path asks for "/".
THttpTarget ParseHttpTarget(std::string_view server);

struct THttpProxy {
    std::string host;
    uint16_t port = 80;
};

// The proxy to connect to from the system's proxy list text; std::nullopt when it names none
// (empty or only blanks). After the prefix is removed, a ":" followed by a port number
// (1-65535) splits host and port; without one the whole text is the host on port 80, the port
// a proxy name without a port means in the system's internet options. A path after the
// address ("host:3128/") is dropped.
std::optional<THttpProxy> ParseProxyText(std::string_view proxyText);

struct TFormField {
    std::string name;
    std::string value;
};

// The fields block: per field CR LF, "--" boundary, CR LF, the Content-Disposition line with
// the name in double quotes, CR LF, CR LF, the value. Empty for no fields. Its first CR LF ends
// the request header.
std::string FieldsBlock(const std::vector<TFormField>& fields);

// What precedes a file's bytes: CR LF, "--" boundary, CR LF, the Content-Disposition line with
// field name and file name, the Content-Type line (application/octet-stream) and an empty line.
std::string FilePartHead(std::string_view fieldName, std::string_view sendAs);

// CR LF, "--" boundary "--", CR LF.
std::string ClosingLine();

// The address of a sender text: the part between "<" and ">" when there is a "<" (the display
// name dropped), otherwise the whole text; trimmed of blanks.
std::string SenderAddress(std::string_view sender);

struct THttpRequestHead {
    THttpTarget target;
    int32_t port = 80;         // the server's port, named in the Host line
    bool throughProxy = false; // the request line then carries the absolute URI
    std::string sender;        // "" = no From line
    std::string account;
    std::string password; // with account or password: an Authorization line
    uint64_t contentLength = 0;
};

// The request header, every line ended by CR LF, without the empty line that ends it (the
// body's first CR LF makes that line). A forward proxy needs the absolute URI in the request
// line (RFC 9112, section 3.2.2); a server is given the path only.
std::string RequestHeader(const THttpRequestHead& head);

} // namespace qv
