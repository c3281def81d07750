// Simple MAPI on Win32: the mail handed to the user's mail client through MAPISendMail of
// mapi32.dll, loaded for the call (a machine without a mail client has no such library, or one
// without that function).
#pragma once

#include "crashreport/ui/MailSend.h"

namespace qv {

// Sends the mail: Sent for SUCCESS_SUCCESS, Aborted for MAPI_USER_ABORT, Failed for any other
// result, when the process is blocked, or when mapi32.dll or its MAPISendMail is missing.
// While the call runs a topmost parent window is made non-topmost (restored afterwards), so
// the mail client's dialog can come in front of it, and a main thread paused by the reporter
// (ThreadPause.h) runs (paused again afterwards).
TMapiResult SendMapiMail(const TMapiMail& mail);

} // namespace qv
