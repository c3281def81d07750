/*
 * Reads the command the registry holds for mailto links and expands its environment variables.
 * OpenMailLink builds a command line from that command and the mailto link with MailCommandLine,
 * starts it as a process and does not wait for it. OpenMailLink relies on MailLinkCommand
 * returning "" when nothing usable is registered.
 */
#include "crashreport/ui/win/MailLinkWin.h"

#include "crashreport/ui/MailText.h"

#include <windows.h>

#include <vector>

namespace qv {

std::string MailLinkCommand() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "mailto\\shell\\open\\command", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    DWORD type = 0;
    DWORD size = 0;
    std::string command;
    // The first query asks only for the size, and only string types are accepted.
    if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        // One extra zeroed byte ends the text with a terminator even when the stored value has
        // none.
        std::vector<char> value(size + 1, 0);
        if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &size) == ERROR_SUCCESS)
            command = value.data();
    }
    RegCloseKey(key);
    if (command.empty()) return {};
    const DWORD needed = ExpandEnvironmentStringsA(command.c_str(), nullptr, 0);
    // When the expansion fails, the command is used unexpanded.
    if (needed == 0) return command;
    // needed already counts the terminator; one more byte is allocated.
    std::vector<char> expanded(needed + 1, 0);
    if (ExpandEnvironmentStringsA(command.c_str(), expanded.data(), needed + 1) == 0)
        return command;
    return expanded.data();
}

bool OpenMailLink(const std::string& recipients, const std::string& subject,
                  const std::string& body) {
    const std::string command = MailLinkCommand();
    if (command.empty()) return false;
    // 32766 characters is CreateProcess's limit for a command line on the NT family.
    std::string line = MailCommandLine(command, MailtoLink(recipients, subject, body), 32766);
    // CreateProcessA may write into its command line, so it gets a writable copy that ends with a
    // zero.
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back(0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    // The handles are closed at once; the mail program keeps running and is not waited for.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace qv
