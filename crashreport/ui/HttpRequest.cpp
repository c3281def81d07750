/*
 * Builds the pieces of a multipart upload request as plain strings. Target and proxy parsing share
 * WithoutProtocolPrefix. Each body piece (fields block, file head, closing line) begins with CR
 * LF, so whichever piece follows the header from RequestHeader supplies its ending empty line. The
 * Content-Length in the header is taken as given from THttpRequestHead, so it must match the bytes
 * actually sent.
 */
#include "crashreport/ui/HttpRequest.h"

#include "crashreport/ui/MimeBoundary.h"
#include "support/Base64.h"
#include "support/TextUtils.h"

namespace qv {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The port of a ":port" suffix, or 0 when digits is not a number 1-65535.
uint16_t PortNumber(std::string_view digits) {
    // More than five digits is rejected before the loop, so value stays below 100000 and cannot
    // overflow; "00080" gives 80.
    if (digits.empty() || digits.size() > 5) return 0;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // Zero is rejected, so a result of 0 always means no usable port.
    return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

} // namespace

std::string WithoutProtocolPrefix(std::string_view text) {
    size_t at = text.find("http=");
    if (at != std::string_view::npos) {
        // Skips "http=" itself: "http=px:8080 https=..." leaves "px:8080 https=...", which the cut
        // below shortens to "px:8080".
        text.remove_prefix(at + 5);
        // The entries of a proxy list are separated by blanks (InternetOpen) or by ";" (the
        // internet options as stored); either ends the http entry.
        size_t end = text.find_first_of(" ;");
        if (end != std::string_view::npos) text = text.substr(0, end);
    }
    size_t scheme = text.find("://");
    if (scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    return std::string(text);
}

THttpTarget ParseHttpTarget(std::string_view server) {
    std::string rest = WithoutProtocolPrefix(server);
    size_t slash = rest.find('/');
    // The port is not split here: "host:8080" gives host "host:8080" and path "/".
    if (slash == std::string::npos) return {rest, "/"};
    return {rest.substr(0, slash), rest.substr(slash)};
}

std::optional<THttpProxy> ParseProxyText(std::string_view proxyText) {
    std::string address = TrimmedCopy(WithoutProtocolPrefix(proxyText));
    size_t slash = address.find('/');
    if (slash != std::string::npos) address.resize(slash);
    if (address.empty()) return std::nullopt;
    THttpProxy proxy;
    // With the last colon, if what follows is not a valid port, the whole address, colon included,
    // becomes the host: "px:abc" gives host "px:abc" on the default port 80.
    size_t colon = address.rfind(':');
    uint16_t port = colon == std::string::npos ? 0 : PortNumber(address.substr(colon + 1));
    if (port != 0) {
        proxy.host = address.substr(0, colon);
        proxy.port = port;
    } else {
        proxy.host = address;
    }
    // ":3128" leaves an empty host and so names no proxy.
    if (proxy.host.empty()) return std::nullopt;
    return proxy;
}

std::string FieldsBlock(const std::vector<TFormField>& fields) {
    std::string block;
    for (const TFormField& field : fields) {
        block += kCrLf;
        block += "--";
        block += kMimeBoundary;
        block += kCrLf;
        block += "Content-Disposition: form-data; name=\"";
        block += field.name;
        block += '"';
        block += kCrLf;
        block += kCrLf;
        block += field.value;
    }
    return block;
}

std::string FilePartHead(std::string_view fieldName, std::string_view sendAs) {
    std::string head(kCrLf);
    head += "--";
    head += kMimeBoundary;
    head += kCrLf;
    head += "Content-Disposition: form-data; name=\"";
    head += fieldName;
    head += "\"; filename=\"";
    head += sendAs;
    head += '"';
    head += kCrLf;
    head += "Content-Type: application/octet-stream";
    head += kCrLf;
    head += kCrLf;
    return head;
}

std::string ClosingLine() {
    // The final boundary carries the trailing "--" that ends the multipart body.
    return std::string(kCrLf) + "--" + kMimeBoundary + "--" + std::string(kCrLf);
}

std::string SenderAddress(std::string_view sender) {
    size_t open = sender.find('<');
    if (open == std::string_view::npos) return TrimmedCopy(sender);
    std::string_view address = sender.substr(open + 1);
    size_t close = address.find('>');
    // A missing ">" keeps everything after "<".
    if (close != std::string_view::npos) address = address.substr(0, close);
    return TrimmedCopy(address);
}

std::string RequestHeader(const THttpRequestHead& head) {
    // The port is always named, even 80, in both the Host line and an absolute URI.
    const std::string hostAndPort = head.target.host + ":" + std::to_string(head.port);
    std::string text = "POST ";
    if (head.throughProxy) text += "http://" + hostAndPort;
    text += head.target.path;
    text += " HTTP/1.1\r\n";
    text += "Host: " + hostAndPort + "\r\n";
    text += "Connection: close\r\n";
    text += "Pragma: no-cache\r\n";
    text += "User-Agent: Brevanta/3.0\r\n";
    text += "Content-Type: multipart/form-data; boundary=";
    text += kMimeBoundary;
    text += "\r\n";
    text += "Content-Length: " + std::to_string(head.contentLength) + "\r\n";
    if (!head.sender.empty()) text += "From: <" + SenderAddress(head.sender) + ">\r\n";
    // Either credential alone is enough; "account:password" is Base64-encoded, so an empty
    // password still sends "account:".
    if (!head.account.empty() || !head.password.empty())
        text += "Authorization: Basic " + Base64Text(head.account + ":" + head.password) + "\r\n";
    return text;
}

} // namespace qv
