// The boundary between the parts of the crash reporter's multipart messages: mailed reports
// (multipart/mixed) and uploads (multipart/form-data). Made only of token characters (RFC 9110,
// section 5.6.2), so it may stand unquoted in a Content-Type header, and long and unusual enough
// not to occur in a bug report, a screenshot or a form field.
#pragma once

namespace qv {

inline constexpr char kMimeBoundary[] = "----BrevantaPart7D3C1A9E5F2B4680";

} // namespace qv
