// Fuzz target for the settings stream parser: any bytes give records or a clean stop. Whatever
// was parsed is written out again and must parse back to the same records.
#include "crashreport/pipeline/PasswordCipher.h"
#include "crashreport/pipeline/SettingsStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Aborts on a failed condition so that libFuzzer reports the input as a crash. Unlike assert, this
// check still runs when NDEBUG is defined.
void Check(bool condition) {
    if (!condition) std::abort();
}

// A null text counts as the empty string here. Rewrite makes the same substitution when it writes
// a null text, so the two sides compare alike.
bool SameRecord(const qv::TPropertyRecord& a, const qv::TPropertyRecord& b) {
    const char* textA = a.text ? a.text : "";
    const char* textB = b.text ? b.text : "";
    return std::strcmp(a.name, b.name) == 0 && a.kind == b.kind && a.boolValue == b.boolValue &&
           a.intValue == b.intValue && std::strcmp(textA, textB) == 0;
}

// Writes each parsed record back with the writer call for its kind, and any kind other than
// boolean or integer is written as text. possible starts true and turns false when a name is
// empty, which tells the caller not to expect the reparse to give the same list.
std::vector<uint8_t> Rewrite(const qv::TPropertyList& list, bool& possible) {
    qv::TSettingsStreamWriter writer;
    possible = true;
    for (int32_t i = 0; i < list.count; ++i) {
        const qv::TPropertyRecord& record = list.items[i];
        if (record.name[0] == '\0') possible = false; // an empty name would end the stream
        switch (record.kind) {
        case qv::kKindBoolean:
            writer.Boolean(record.name, record.boolValue);
            break;
        case qv::kKindInteger:
            writer.Integer(record.name, record.intValue);
            break;
        default:
            writer.Text(record.name, record.text ? record.text : "");
            break;
        }
    }
    return writer.Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qv::TRecordAllocator& heap = qv::MallocRecordAllocator();
    qv::TPropertyList list{0, 0, nullptr};
    // The list starts empty with no storage, so every item the parser produces comes from heap.
    const qv::TStreamResult result = qv::ParseSettingsStream(data, size, list, heap);
    // The result's count and the list's count must agree whatever the status, and invalidType may
    // be nonzero only with the InvalidType status.
    Check(result.parsed == list.count);
    Check(list.count <= list.capacity);
    Check(result.status == qv::TStreamStatus::InvalidType || result.invalidType == 0);
    for (int32_t i = 0; i < list.count; ++i) {
        const qv::TPropertyRecord& record = list.items[i];
        // These checks hold for every record, even after a failed parse: a name of at most 255
        // characters, a kind no higher than kKindBoolean, a boolean of 0 or 1, and a text that is
        // either null or non-empty.
        Check(record.name != nullptr && std::strlen(record.name) <= 255);
        Check(record.kind <= qv::kKindBoolean && record.boolValue <= 1);
        Check(record.text == nullptr || record.text[0] != '\0');
    }
    bool possible = false;
    const std::vector<uint8_t> again = Rewrite(list, possible);
    // The rewritten stream must parse to Complete, with the same count and the same records in the
    // same order.
    if (possible) {
        qv::TPropertyList second{0, 0, nullptr};
        const qv::TStreamResult reparsed =
            qv::ParseSettingsStream(again.data(), again.size(), second, heap);
        Check(reparsed.status == qv::TStreamStatus::Complete && second.count == list.count);
        for (int32_t i = 0; i < list.count; ++i)
            Check(SameRecord(list.items[i], second.items[i]));
        // The second list is freed with the same allocator that filled it.
        qv::ClearRecords(second, heap);
    }
    // Deciphering runs on whatever the parser produced, before the list is freed, so it also sees
    // arbitrary records.
    qv::DecipherStoredPasswords(list, heap);
    qv::ClearRecords(list, heap);
    return 0;
}
