/*
 * Posts a bug report as one multipart/form-data request over a raw socket. UploadViaHttp builds a
 * TUploadRun. Its Run first measures the attachment files, so the Content-Length is known before
 * sending. It then adds progress areas and connects, directly or through the system proxy. It
 * sends the header with the fields block, each file part and the closing line, judges the status
 * reply, and may pass a redirect target to the shell. SendFile and Run share complete_: once a
 * file falls short, no further file is sent and the run fails after the closing line.
 */
#include "crashreport/ui/HttpUpload.h"

#include "crashreport/ui/HttpReply.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace qv {

std::atomic<bool> HttpUseSystemProxy{true};
std::atomic<int32_t> HttpReplyWaitMs{7000};

namespace {

// Socket writes and file reads go in pieces of this size.
constexpr size_t kPieceSize = 1024;

// One attachment to send: head is the part header built from fieldName and sendAs, and size is the
// length measured before sending, on which both Content-Length and the count of file bytes sent
// rest.
struct TUploadFile {
    std::string path;
    std::string head; // FilePartHead
    int64_t size = 0;
    std::string fieldName;
    std::string sendAs;
};

// A send list shorter than files yields empty text for the rest: with three files and one sendAs
// name, the second and third files get an empty sendAs.
std::string ListItem(const std::vector<std::string>& list, size_t index) {
    return index < list.size() ? list[index] : std::string();
}

// The files of the send lists that exist and are not empty, in list order.
std::vector<TUploadFile> UploadFiles(const TUploadRequest& request, IUploadFiles& files) {
    // i stays the index into request.files, so sendAs and fieldNames stay paired even when an
    // earlier file is dropped for a size of 0 or -1.
    std::vector<TUploadFile> result;
    for (size_t i = 0; i < request.files.size(); ++i) {
        int64_t size = files.Size(request.files[i]);
        if (size <= 0) continue;
        TUploadFile file;
        file.path = request.files[i];
        file.sendAs = ListItem(request.sendAs, i);
        file.fieldName = ListItem(request.fieldNames, i);
        file.head = FilePartHead(file.fieldName, file.sendAs);
        file.size = size;
        result.push_back(std::move(file));
    }
    return result;
}

// Everything after the empty line that ends the header: the fields block, the file parts and
// the closing line, less the CR LF that makes the empty line.
uint64_t BodyLength(const std::string& fieldsBlock, const std::vector<TUploadFile>& files) {
    uint64_t length = fieldsBlock.size() + ClosingLine().size();
    for (const TUploadFile& file : files)
        length += file.head.size() + static_cast<uint64_t>(file.size);
    return length - 2;
}

// Progress areas after the send operation's own: connect, an unnamed step, fields, one per
// file, an unnamed step, the closing line; the first of them is then made current.
void AddProgressAreas(IProgressAlert* progress, const TUploadRequest& request,
                      const std::string& fieldsBlock, const std::vector<TUploadFile>& files) {
    if (!progress) return;
    progress->AddArea(request.texts.connMsg.c_str(), 100);
    progress->AddArea("", 100);
    progress->AddArea(request.texts.fieldMsg.c_str(),
                      static_cast<int64_t>(fieldsBlock.size()) + 100);
    for (const TUploadFile& file : files) {
        // Worked example: field name "f" (1), a 1000-byte file sent as "a.txt" (5) gives (1 + 1000
        // + 5 + 135) / 16 = 71.
        int64_t weight = (static_cast<int64_t>(file.fieldName.size()) + file.size +
                          static_cast<int64_t>(file.sendAs.size()) + 135) /
                         16;
        progress->AddArea(request.texts.sendAttMsg.c_str(), weight);
    }
    progress->AddArea("", 100);
    progress->AddArea(request.texts.sendFinalMsg.c_str(), 500);
    // With N files, N + 5 areas are added here; this call and Run's AreaDone calls match them one
    // for one when every file is sent.
    progress->AreaDone();
}

void AreaDone(IProgressAlert* progress) {
    if (progress) progress->AreaDone();
}

class TUploadRun {
public:
    // The wait is read once per run, and a negative setting counts as 0; the same wait bounds
    // connecting, each send and the reply.
    TUploadRun(const TUploadRequest& request, IProgressAlert* progress, const TUploadSystem& system)
        : request_(request), progress_(progress), system_(system),
          wait_(std::max<int32_t>(HttpReplyWaitMs.load(), 0)) {}

    bool Run();

private:
    bool Connect(bool& throughProxy);
    bool SendText(const std::string& text);
    // Sends the file's part; false when the connection failed. A file that cannot be read in
    // full clears complete_ and sends no further file.
    bool SendFile(const TUploadFile& file);
    THttpReplyJudgement ReadReply();

    const TUploadRequest& request_;
    IProgressAlert* progress_;
    const TUploadSystem& system_;
    int32_t wait_;
    // Cleared by SendFile when a file cannot be opened or read in full; Run then stops sending
    // files and fails after the closing line.
    bool complete_ = true;
};

// The proxy is asked for only while the switch is on and proxyText is set, and throughProxy tells
// the request header whether it was used. Through a proxy the proxy's own port is dialled and
// request_.port is not checked; directly, a port outside 1-65535 fails before any connect.
bool TUploadRun::Connect(bool& throughProxy) {
    const THttpTarget target = ParseHttpTarget(request_.server);
    std::optional<THttpProxy> proxy;
    if (HttpUseSystemProxy.load() && system_.proxyText) proxy = ParseProxyText(system_.proxyText());
    throughProxy = proxy.has_value();
    if (proxy) return system_.socket->Connect(proxy->host, proxy->port, wait_);
    if (request_.port < 1 || request_.port > 65535) return false;
    return system_.socket->Connect(target.host, static_cast<uint16_t>(request_.port), wait_);
}

bool TUploadRun::SendText(const std::string& text) {
    // Send takes at most 1024 bytes at once, so 2500 bytes go as 1024, 1024 and 452; the first
    // failing piece stops the rest, and empty text succeeds without sending.
    for (size_t pos = 0; pos < text.size(); pos += kPieceSize) {
        size_t size = std::min(kPieceSize, text.size() - pos);
        if (!system_.socket->Send(text.data() + pos, size, wait_)) return false;
    }
    return true;
}

bool TUploadRun::SendFile(const TUploadFile& file) {
    // The part header goes out before the file is opened; returning true on a failed open keeps
    // the connection usable, so Run can still send the closing line.
    if (!SendText(file.head)) return false;
    IUploadFiles& files = *system_.files;
    if (!files.Open(file.path)) {
        complete_ = false;
        return true;
    }
    char piece[kPieceSize];
    int64_t sent = 0;
    while (sent < file.size) {
        // Never more than the size announced in Content-Length, even if the file grew.
        size_t want = static_cast<size_t>(std::min<int64_t>(kPieceSize, file.size - sent));
        int64_t got = files.Read(piece, want);
        if (got <= 0) break;
        if (!system_.socket->Send(piece, static_cast<size_t>(got), wait_)) {
            files.CloseFile();
            return false;
        }
        sent += got;
        // file.size is above 0 because UploadFiles drops the rest, so the bar gets thousandths:
        // 512 of 2048 bytes gives 250.
        if (progress_) progress_->SetPosition(static_cast<int32_t>(sent * 1000 / file.size));
    }
    files.CloseFile();
    if (sent != file.size) complete_ = false;
    return true;
}

// Collects at most kHttpReplyLimit bytes and returns as soon as JudgeHttpReply decides. The final
// call with true judges whatever came once the buffer fills, the wait runs out, or the peer closes
// or fails.
THttpReplyJudgement TUploadRun::ReadReply() {
    using Clock = std::chrono::steady_clock;
    std::string reply;
    char piece[kHttpReplyLimit];
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_);
    bool waitRenewed = false;
    for (;;) {
        THttpReplyJudgement judgement = JudgeHttpReply(reply, false);
        if (judgement.verdict != THttpVerdict::NeedMore) return judgement;
        if (judgement.continueReplies > 0 && !waitRenewed) {
            // The final reply after an interim "100" gets a wait of its own, once.
            deadline = Clock::now() + std::chrono::milliseconds(wait_);
            waitRenewed = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (reply.size() >= kHttpReplyLimit || left.count() <= 0) break;
        int32_t got = system_.socket->Receive(piece, kHttpReplyLimit - reply.size(),
                                              static_cast<int32_t>(left.count()));
        if (got <= 0) break;
        reply.append(piece,
                     static_cast<size_t>(std::min<int32_t>(got, kHttpReplyLimit - reply.size())));
    }
    return JudgeHttpReply(reply, true);
}

bool TUploadRun::Run() {
    if (!system_.socket || !system_.files) return false;
    const std::string fieldsBlock = FieldsBlock(request_.fields);
    const std::vector<TUploadFile> files = UploadFiles(request_, *system_.files);
    AddProgressAreas(progress_, request_, fieldsBlock, files);

    THttpRequestHead head;
    AreaDone(progress_);
    bool connected = Connect(head.throughProxy);
    AreaDone(progress_);
    if (!connected) {
        system_.socket->Close();
        return false;
    }
    head.target = ParseHttpTarget(request_.server);
    head.port = request_.port;
    head.sender = request_.sender;
    head.account = request_.account;
    head.password = request_.password;
    // Computed from the sizes measured in UploadFiles before any byte goes out; SendFile never
    // sends more than these sizes.
    head.contentLength = BodyLength(fieldsBlock, files);

    bool sent = SendText(RequestHeader(head) + fieldsBlock);
    AreaDone(progress_);
    // A failed send or an incomplete file stops the loop; while the connection works the closing
    // line still goes out, so the body ends even when complete_ is false.
    for (size_t i = 0; sent && complete_ && i < files.size(); ++i) {
        sent = SendFile(files[i]);
        AreaDone(progress_);
    }
    sent = sent && SendText(ClosingLine());
    AreaDone(progress_);
    if (!sent || !complete_) {
        system_.socket->Close();
        return false;
    }

    THttpReplyJudgement judgement = ReadReply();
    AreaDone(progress_);
    system_.socket->Close();
    if (judgement.verdict != THttpVerdict::Success) return false;
    // A redirect shows the receiving site's page; only web addresses reach the shell, and
    // the upload counts as sent whatever the shell does.
    if (!judgement.location.empty() && IsWebAddress(judgement.location) && system_.openAddress)
        system_.openAddress(judgement.location);
    return true;
}

} // namespace

TStdioUploadFiles::~TStdioUploadFiles() {
    CloseFile();
}

// Opens the file only to seek to its end; the 64-bit seek and tell keep sizes above 2 GB, and a
// file that cannot be opened or sought gives -1.
int64_t TStdioUploadFiles::Size(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    int64_t size = -1;
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
#endif
    std::fclose(file);
    return size;
}

bool TStdioUploadFiles::Open(const std::string& path) {
    // Closing first keeps at most one file open; a failed open leaves file_ null, so Read then
    // returns -1.
    CloseFile();
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
}

int64_t TStdioUploadFiles::Read(char* buffer, size_t size) {
    if (!file_) return -1;
    // fread gives 0 both at the end and on an error, and ferror tells them apart; a short read
    // that got some bytes returns the count, and the next call reports the end or the error.
    size_t got = std::fread(buffer, 1, size, file_);
    if (got == 0 && std::ferror(file_)) return -1;
    return static_cast<int64_t>(got);
}

void TStdioUploadFiles::CloseFile() {
    // exchange clears file_ before closing, so repeated calls and the destructor close the file
    // only once.
    if (file_) std::fclose(std::exchange(file_, nullptr));
}

bool UploadViaHttp(const TUploadRequest& request, IProgressAlert* progress,
                   const TUploadSystem& system) {
    return TUploadRun(request, progress, system).Run();
}

} // namespace qv
