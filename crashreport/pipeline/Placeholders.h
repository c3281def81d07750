// Placeholders in texts: every text setting read passes through ExpandPlaceholders, and the
// dialog, mail and upload fill in the exception message and the bug report the same way.
#pragma once

#include "crashreport/pipeline/SettingsHost.h"
#include "crashreport/pipeline/SettingsTypes.h"

#include <string>
#include <string_view>

namespace qv {

class TSettingsProcess;

// Replaces, ignoring letter case, in one pass from left to right (a replacement is never
// searched again, so a report or file name that holds "%date%" stays as it is):
//   %appname%     file name of the executable, with extension, without path
//   %modname%     file name of `module`
//   %appversion%  version text of the executable's settings (VersionVar); when empty its file
//                 version; "?" when it has none. Looked up only when present.
//   %modversion%  the same for `module`
//   %exceptMsg%   exceptionMessage ("Unknown" when empty)
//   %bugReport%   bugReport
//   %LF%          CR LF
//   %date%        local date yyyy-mm-dd
//   %time%        local time hh:mm:ss, ", ", the milliseconds without leading zeros and "ms"
//   %datetime%    the date, ", " and the time
void ExpandPlaceholders(TSettingsProcess& process, TModuleHandle module, std::string& text,
                        std::string_view exceptionMessage, std::string_view bugReport);

// The same through the process's default settings process (DefaultSettingsProcess()); the text
// stays unchanged when there is none.
void ExpandPlaceholders(TModuleHandle module, std::string& text, std::string_view exceptionMessage,
                        std::string_view bugReport);

// "2024-03-07" and "09:05:03, 7ms".
std::string PlaceholderDate(const TLocalTime& time);
std::string PlaceholderTime(const TLocalTime& time);

} // namespace qv
