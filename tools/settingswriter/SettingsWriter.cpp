// settingswriter: turns a readable settings file into the binary settings stream that the build
// stores as the RCDATA resource "TBREVANTA" of a program (format in
// crashreport/pipeline/SettingsText.h).
//
//   settingswriter [--any-names] SETTINGS.txt OUTPUT.bin
//
// Errors are printed as "file:line: error: message"; the exit code is then 1 and OUTPUT is not
// touched. The output is written to a temporary file first and renamed, so it is either the old
// or the complete new stream.
#include "crashreport/pipeline/SettingsText.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::cerr << "usage: settingswriter [--any-names] SETTINGS.txt OUTPUT.bin\n";
    return 2;
}

bool WriteAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) std::remove(temporary.c_str());
    return !error;
}

} // namespace

int main(int argc, char** argv) {
    qv::TSettingsTextOptions options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--any-names")
            options.anyNames = true;
        else if (!argument.empty() && argument[0] == '-')
            return Usage();
        else
            files.push_back(argument);
    }
    if (files.size() != 2) return Usage();
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::cerr << files[0] << ": error: cannot open the file\n";
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<qv::TSettingsTextEntry> entries;
    std::vector<qv::TSettingsTextError> errors;
    if (!qv::ParseSettingsText(text, options, entries, errors)) {
        for (const auto& error : errors)
            std::cerr << files[0] << ":" << error.line << ": error: " << error.message << "\n";
        return 1;
    }
    if (!WriteAtomically(files[1], qv::BuildSettingsStream(entries))) {
        std::cerr << files[1] << ": error: cannot write the file\n";
        return 1;
    }
    return 0;
}
