// Files that the support tests leave for independent checkers. Each test program writes into
// <build>/support-artefacts/<group>/ (emptied when the program first uses it) and lists there,
// in manifest.txt, one tab-separated check per line for tests/support/check_artefacts.py:
//   zip      <archive> [<entry> <source>]...   unzip -t, zipinfo, Python zipfile: names (in
//                                              UTF-8 here), UTF-8 flag, contents, times
//   deflate  <stream> <source>                 Python zlib inflates the raw stream to the source
//   png      <file> <width> <height> <depth> <palette entries> [<rgb file>]
//                                              pngcheck and PIL: header, palette, and when an
//                                              RGB file is named, every pixel exactly
// Paths in the manifest are relative to the group folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qv::test {

inline std::string ArtefactDir(const std::string& group) {
    static std::map<std::string, std::string> prepared;
    auto found = prepared.find(group);
    if (found != prepared.end()) return found->second;
    const std::string dir = std::string(QV_BINARY_DIR) + "/support-artefacts/" + group;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return prepared[group] = dir;
}

inline std::string ArtefactPath(const std::string& group, const std::string& name) {
    return ArtefactDir(group) + "/" + name;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Names of the files in dir (not recursive).
inline std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

inline void AddCheck(const std::string& group, const std::vector<std::string>& fields) {
    std::ofstream out(ArtefactPath(group, "manifest.txt"), std::ios::app);
    for (size_t i = 0; i < fields.size(); ++i)
        out << (i ? "\t" : "") << fields[i];
    out << "\n";
}

// Deterministic bytes that deflate poorly.
inline std::string NoiseBytes(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

} // namespace qv::test
