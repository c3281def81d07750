// The bug report on this process: the report builder that the exception objects call (header
// items from the system's facts, thread sections from the threads of the process, the stack
// walker, registers, stack dump, disassembly and plug-ins), the bug-report file's name and the
// save of a report (WriteBugReportFile).
//
// Nothing here throws to the caller except std::bad_alloc; failures are results, and a failing
// header item or section is left out or gets the internal-error text inside the report.
#pragma once

#include "crashreport/pipeline/ExceptionPlatform.h"

#include <string>

namespace qv {

class TIBvException;
class TSettingsCore;

// Installs the builder for the process (idempotent). Until then exception objects have empty
// reports.
void InstallBugReportBuilder();

// SetProcessBlockedTest (the pipeline's test of a blocked process) is in ../ExceptionPlatform.h,
// shared with the exception object.

// BugRepFile of the settings with %appname% and %modname% filled in, in the executable's folder
// when relative.
std::string BugReportFileName(TSettingsCore& settings);

// Saves reportText (or, when empty, the exception's complete report) into fileName, or into the
// bug-report file when fileName is empty. silent = false asks for the file with the save dialog
// first (titled SaveBtnTxt, in the desktop folder); a cancelled dialog, a blocked process (a
// beep instead of the dialog) or a file that cannot be written give false and change nothing.
// AppendBugReps, BugRepFileSize and the duplicate settings of the exception apply; without an
// exception those of the primary settings. A save into the bug-report file marks the exception
// as saved.
bool WriteBugReportFile(const std::string& fileName, const std::string& reportText,
                        TIBvException* exception, bool silent);

} // namespace qv
