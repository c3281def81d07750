// The "mailto:" link on Win32: the command registered for mail links under the classes root
// ("mailto\shell\open\command"), its environment variables expanded, started with the link.
#pragma once

#include <string>

namespace qv {

// The registered command with its variables expanded; "" when there is none.
std::string MailLinkCommand();

// Starts the mail program with the link of recipients, subject and body (MailtoLink and
// MailCommandLine of crashreport/ui/MailText.h: escapes, "%1", the cut at 32766 characters).
// False when no command is registered or the process cannot be started.
bool OpenMailLink(const std::string& recipients, const std::string& subject,
                  const std::string& body);

} // namespace qv
