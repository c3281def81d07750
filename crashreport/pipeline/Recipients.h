// Recipient lists of mailed reports.
#pragma once

#include <string>

namespace qv {

// Turns a list of mail addresses into its canonical form: ";" becomes ",", the items are
// trimmed of blanks and empty items dropped. Returns the number of addresses.
int CanonicalRecipients(std::string& list);

} // namespace qv
