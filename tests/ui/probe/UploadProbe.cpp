// upload_probe.exe: runs one real upload (Winsock, WinInet proxy query, stdio files) for the
// peer tests of tests/ui/upload_peer.py and prints what happened, one fact a line:
//   result sent|failed       elapsed-ms N       area WEIGHT TEXT
//   current N position P     moves N            opened URL
// Arguments: --server TEXT --port N [--account A] [--password P] [--sender S]
//   [--field NAME=VALUE]... [--file PATH|SENDAS|FIELD]... [--wait-ms N] [--no-system-proxy]
//   [--set-proxy TEXT]   the system proxy (HKCU Internet Settings) for this run, restored after
//   [--shell]            redirect targets go to the real shell as well as being recorded
//   [--url-handler FILE] the shell's http: and https: handler for this run is this program,
//                        appending each address to FILE (restored after)
// and, as the handler a test registers for http: links, --record-url FILE URL (appends URL).
#include "crashreport/ui/win/HttpUploadWin.h"
#include "tests/ui/FakeProgressAlert.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The handlers the shell starts for web addresses.
const char* const kUrlCommandKeys[] = {"http\\shell\\open\\command", "https\\shell\\open\\command"};

// Registry values changed for the life of the object; the old values (or their absence) are
// put back afterwards, since other tests share the Wine prefix.
class TTemporaryValues {
public:
    TTemporaryValues(HKEY root, const char* path) {
        if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
            ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~TTemporaryValues() {
        if (!key_) return;
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (!it->second)
                RegDeleteValueA(key_, it->first.empty() ? nullptr : it->first.c_str());
            else
                RegSetValueExA(key_, it->first.empty() ? nullptr : it->first.c_str(), 0,
                               it->second->type,
                               reinterpret_cast<const BYTE*>(it->second->bytes.data()),
                               static_cast<DWORD>(it->second->bytes.size()));
        }
        RegCloseKey(key_);
    }
    TTemporaryValues(const TTemporaryValues&) = delete;
    TTemporaryValues& operator=(const TTemporaryValues&) = delete;

    // name "" is the key's default value.
    void Set(const std::string& name, DWORD type, const std::string& bytes) {
        if (!key_) return;
        const char* valueName = name.empty() ? nullptr : name.c_str();
        TValue old;
        char buffer[2048];
        DWORD size = sizeof buffer;
        if (RegQueryValueExA(key_, valueName, nullptr, &old.type, reinterpret_cast<BYTE*>(buffer),
                             &size) == ERROR_SUCCESS) {
            old.bytes.assign(buffer, size);
            saved_.emplace_back(name, old);
        } else {
            saved_.emplace_back(name, std::nullopt);
        }
        RegSetValueExA(key_, valueName, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    }
    void SetText(const std::string& name, const std::string& text) {
        Set(name, REG_SZ, std::string(text.c_str(), text.size() + 1));
    }

private:
    struct TValue {
        DWORD type = 0;
        std::string bytes;
    };
    HKEY key_ = nullptr;
    std::vector<std::pair<std::string, std::optional<TValue>>> saved_;
};

std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(text.substr(start, bar - start));
    parts.push_back(text.substr(start));
    return parts;
}

int RecordUrl(const char* file, const char* url) {
    std::FILE* out = std::fopen(file, "ab");
    if (!out) return 1;
    std::fprintf(out, "%s\n", url);
    std::fclose(out);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--record-url") == 0) return RecordUrl(argv[2], argv[3]);
    qv::TUploadRequest request;
    std::string proxy;
    std::string urlHandlerFile;
    bool realShell = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-system-proxy") {
            qv::HttpUseSystemProxy = false;
            continue;
        }
        if (option == "--shell") {
            realShell = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "upload_probe: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--server")
            request.server = value;
        else if (option == "--port")
            request.port = std::atoi(value.c_str());
        else if (option == "--account")
            request.account = value;
        else if (option == "--password")
            request.password = value;
        else if (option == "--sender")
            request.sender = value;
        else if (option == "--wait-ms")
            qv::HttpReplyWaitMs = std::atoi(value.c_str());
        else if (option == "--set-proxy")
            proxy = value;
        else if (option == "--url-handler")
            urlHandlerFile = value;
        else if (option == "--field") {
            size_t equals = value.find('=');
            request.fields.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (option == "--file") {
            std::vector<std::string> parts = SplitBars(value);
            parts.resize(3);
            request.files.push_back(parts[0]);
            request.sendAs.push_back(parts[1]);
            request.fieldNames.push_back(parts[2]);
        } else {
            std::fprintf(stderr, "upload_probe: unknown option %s\n", option.c_str());
            return 2;
        }
    }

    qv::test::TFakeProgressAlert progress;
    progress.AddArea("Prepare attachments...", 1000); // as the send operation leaves it
    std::vector<std::string> opened;
    qv::TWinsockUploadSocket socket;
    qv::TStdioUploadFiles files;
    qv::TUploadSystem system;
    system.socket = &socket;
    system.files = &files;
    system.proxyText = qv::SystemProxyText;
    system.openAddress = [&](const std::string& url) {
        opened.push_back(url);
        return realShell ? qv::OpenWebAddress(url) : true;
    };

    bool sent;
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::unique_ptr<TTemporaryValues>> settings;
        if (!proxy.empty()) {
            settings.push_back(
                std::make_unique<TTemporaryValues>(HKEY_CURRENT_USER, kInternetSettings));
            settings.back()->Set("ProxyEnable", REG_DWORD, std::string("\1\0\0\0", 4));
            settings.back()->SetText("ProxyServer", proxy);
        }
        if (!urlHandlerFile.empty()) {
            char self[MAX_PATH];
            GetModuleFileNameA(nullptr, self, MAX_PATH);
            const std::string command =
                std::string("\"") + self + "\" --record-url \"" + urlHandlerFile + "\" \"%1\"";
            for (const char* key : kUrlCommandKeys) {
                settings.push_back(std::make_unique<TTemporaryValues>(HKEY_CLASSES_ROOT, key));
                settings.back()->SetText("", command);
            }
        }
        sent = qv::UploadViaHttp(request, &progress, system);
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    std::printf("result %s\n", sent ? "sent" : "failed");
    std::printf("elapsed-ms %lld\n", static_cast<long long>(elapsed.count()));
    for (const auto& area : progress.areas)
        std::printf("area %lld %s\n", static_cast<long long>(area.weight), area.text.c_str());
    std::printf("current %d position %d\n", progress.current, progress.position);
    std::printf("moves %u\n", static_cast<unsigned>(progress.moves.size()));
    for (const std::string& url : opened)
        std::printf("opened %s\n", url.c_str());
    return 0;
}
