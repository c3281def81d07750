/*
 * Turns the two stored service passwords between plain text and upper-case hexadecimal cipher
 * text. KeyHash derives a 32-bit key from account and server, and TKeyStream expands that key into
 * one key byte per character. EncipherPassword and DecipherPassword chain each byte through the
 * previous cipher byte. DecipherStoredPasswords rewrites parsed records in place through
 * DecipherRecord.
 */
#include "crashreport/pipeline/PasswordCipher.h"

#include <cstdint>
#include <cstring>

namespace qv {

namespace {

uint32_t KeyHash(std::string_view account, std::string_view server) {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    for (char c : account)
        mix(static_cast<uint8_t>(c));
    // The zero byte between the two texts keeps account "ab" with server "c" apart from account
    // "a" with server "bc".
    mix(0);
    for (char c : server)
        mix(static_cast<uint8_t>(c));
    return hash;
}

class TKeyStream {
public:
    // A zero seed is replaced because a xorshift state of zero stays zero, which would give key
    // byte 0 for every character.
    explicit TKeyStream(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    uint8_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<uint8_t>(state_ >> 24);
    }

private:
    uint32_t state_;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const char* RecordText(const TPropertyList& records, const char* name) {
    const TPropertyRecord* record = FindRecord(records, name);
    // A missing record or null text counts as the empty account or server, so a key can still be
    // derived.
    return record && record->text ? record->text : "";
}

void DecipherRecord(TPropertyList& records, const TRecordAllocator& heap, const char* password,
                    const char* account, const char* server) {
    TPropertyRecord* record = FindRecord(records, password);
    // An absent password or a null text is left as it is; an empty text deciphers to the empty
    // password.
    if (!record || !record->text) return;
    std::string plain;
    DecipherPassword(record->text, RecordText(records, account), RecordText(records, server),
                     plain);
    if (!SetRecordText(*record, heap, plain.data(), plain.size()))
        SetRecordText(*record, heap, "", 0); // never keep the cipher text as the password
}

} // namespace

std::string EncipherPassword(std::string_view plain, std::string_view account,
                             std::string_view server) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    const uint32_t key = KeyHash(account, server);
    TKeyStream stream(key);
    uint8_t previous = static_cast<uint8_t>(key);
    std::string stored;
    for (char c : plain) {
        // Chaining on the cipher byte, not the plain one, lets DecipherPassword undo each byte
        // from the stored text alone. For example, cipher byte 0x3C is written as kDigits[3] and
        // kDigits[12], giving "3C".
        const uint8_t cipher = static_cast<uint8_t>(c) ^ stream.Next() ^ previous;
        stored += kDigits[cipher >> 4];
        stored += kDigits[cipher & 15];
        previous = cipher;
    }
    return stored;
}

bool DecipherPassword(std::string_view stored, std::string_view account, std::string_view server,
                      std::string& plain) {
    plain.clear();
    // An odd length, such as "3C4", cannot be read as whole bytes.
    if (stored.size() % 2 != 0) return false;
    const uint32_t key = KeyHash(account, server);
    TKeyStream stream(key);
    uint8_t previous = static_cast<uint8_t>(key);
    for (size_t i = 0; i < stored.size(); i += 2) {
        const int high = HexValue(stored[i]), low = HexValue(stored[i + 1]);
        if (high < 0 || low < 0) {
            plain.clear();
            return false;
        }
        const auto cipher = static_cast<uint8_t>(high * 16 + low);
        const auto c = static_cast<uint8_t>(cipher ^ stream.Next() ^ previous);
        // A zero byte is taken as a sign of the wrong key, so a partly deciphered text is never
        // returned.
        if (c == 0) {
            plain.clear();
            return false;
        }
        plain += static_cast<char>(c);
        previous = cipher;
    }
    return true;
}

void DecipherStoredPasswords(TPropertyList& records, const TRecordAllocator& heap) {
    DecipherRecord(records, heap, "SmtpPassword", "SmtpAccount", "SmtpServer");
    DecipherRecord(records, heap, "HttpPassword", "HttpAccount", "HttpServer");
}

} // namespace qv
