// The stored form of the two passwords of the settings (SmtpPassword, HttpPassword). The
// settings writer enciphers them, keyed by the account and server of the same service, and
// writes the result as upper-case hexadecimal digits; the store deciphers them right after
// parsing a module's resource.
//
// This only keeps the passwords from being readable in the program file at a glance: the key is
// stored next to them, so anyone holding the program can recover them.
//
// Cipher: the key is the 32-bit FNV-1a hash of account, a zero byte and server (Fowler, Noll,
// Vo); a xorshift32 generator (Marsaglia 2003) seeded with it yields one key byte per character
// (its top byte); each cipher byte is plain ^ key byte ^ previous cipher byte, the first
// "previous" byte being the hash's low byte.
#pragma once

#include "crashreport/pipeline/SettingsRecords.h"

#include <string>
#include <string_view>

namespace qv {

// Upper-case hexadecimal text, two digits per character; "" for the empty password.
std::string EncipherPassword(std::string_view plain, std::string_view account,
                             std::string_view server);

// Reverses EncipherPassword. False (plain emptied) when `stored` is not an even number of
// hexadecimal digits or deciphers to a text with a zero byte, as it does under another key.
bool DecipherPassword(std::string_view stored, std::string_view account, std::string_view server,
                      std::string& plain);

// Replaces the non-empty SmtpPassword and HttpPassword texts of freshly parsed records by their
// plain text, keyed by SmtpAccount/SmtpServer and HttpAccount/HttpServer of the same records. A
// value that cannot be deciphered becomes empty rather than being used as a password.
void DecipherStoredPasswords(TPropertyList& records, const TRecordAllocator& heap);

} // namespace qv
