// The settings stream parser: header checks, every value type, the stop at an unknown type
// byte, truncated streams, and the round trip through the settings writer.
#include "crashreport/pipeline/SettingsStream.h"
#include "crashreport/pipeline/SettingsText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests ParseSettingsStream on hand-built bytes: a fixed header, then properties, each a
// length-prefixed name, a type byte and its value, and a zero byte that ends the list. TParsed
// parses into a fresh list and frees it, and each test checks the status, the parsed count and the
// record fields. Further tests cover every value type, the stop at an unknown type, cut-off
// streams, lengths past the data, array growth, duplicate names and the round trip from
// settings-file text through TSettingsStreamWriter. Concat and Text assemble the byte vectors.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Copies the characters without a terminating zero, so length bytes and values must be given
// explicitly.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// "TPF0" followed by two names, each preceded by its length byte (9, then 8). The header alone
// ends no list: a stream needs a following 0 byte to be Complete.
const Bytes kHeader = Text("TPF0\x09TBrevanta\x08"
                           "Brevanta");

// Parses into a fresh list that frees itself.
struct TParsed {
    // Records come from the malloc allocator, and the destructor frees them with the same one.
    explicit TParsed(const Bytes& bytes) {
        result = ParseSettingsStream(bytes.data(), bytes.size(), list, MallocRecordAllocator());
    }
    ~TParsed() { ClearRecords(list, MallocRecordAllocator()); }
    // Starts empty: no records, no capacity, no array.
    TPropertyList list{0, 0, nullptr};
    TStreamResult result{};
};

// Any change to the signature, to a name's letters or case, or to a length byte gives NotSettings,
// as does a header cut short. The full header with no end byte is Truncated. Only the header
// followed by 0 is Complete, and it has zero properties.
TEST(SettingsStream, HeaderMustBeExact) {
    struct Case {
        Bytes bytes;
        TStreamStatus status;
    } cases[] = {
        {{}, TStreamStatus::NotSettings},
        {Text("TPF0"), TStreamStatus::NotSettings},
        {Concat({Text("TPF1\x09TBrevanta\x08"
                      "Brevanta"),
                 {0}}),
         TStreamStatus::NotSettings},
        {Concat({Text("TPF0\x09TBrevantb\x08"
                      "Brevanta"),
                 {0}}),
         TStreamStatus::NotSettings},
        {Concat({Text("TPF0\x0ATBrevantaX\x08"
                      "Brevanta"),
                 {0}}),
         TStreamStatus::NotSettings},
        {Concat({Text("TPF0\x09TBrevanta\x08"
                      "brevanta"),
                 {0}}),
         TStreamStatus::NotSettings},
        {Concat({Text("TPF0\x09TBrevanta\x07"
                      "Brevant"),
                 {0}}),
         TStreamStatus::NotSettings},
        {Text("TPF0\x09TBrevanta\x08"
              "Brevant"),
         TStreamStatus::NotSettings},
        {kHeader, TStreamStatus::Truncated},
        {Concat({kHeader, {0}}), TStreamStatus::Complete},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TParsed parsed(cases[i].bytes);
        EXPECT_EQ(parsed.result.status, cases[i].status);
        EXPECT_EQ(parsed.list.count, 0);
    }
}

// Types 2, 3 and 4 are 1-, 2- and 4-byte signed little-endian integers: 0x80 gives -128, and 0x60
// 0xEA 0 0 gives 60000. Type 6 is a string with a 1-byte length, and type 12 one with a 4-byte
// length. Type 18 is a UTF-16 string with a 4-byte unit count. Types 8 and 9 are false and true
// with no value bytes. An empty string is stored as a null text, and text stops at an embedded
// zero ("a" from 'a', 0, 'c').
TEST(SettingsStream, EveryValueType) {
    struct Case {
        Bytes value; // type byte and value bytes
        uint8_t kind;
        uint8_t boolValue;
        int32_t intValue;
        // For type 18, each UTF-16 unit is converted to a single byte: U+00FC becomes 0xFC and
        // U+20AC becomes 0x80. Characters with no byte, and a whole surrogate pair, each become a
        // single '?'. Seven units give six bytes.
        const char* text; // null: none
    } cases[] = {
        {{2, 0x7F}, kKindInteger, 0, 127, nullptr},
        {{2, 0xFF}, kKindInteger, 0, -1, nullptr},
        {{2, 0x80}, kKindInteger, 0, -128, nullptr},
        {{3, 0x34, 0x12}, kKindInteger, 0, 0x1234, nullptr},
        {{3, 0x00, 0x80}, kKindInteger, 0, -32768, nullptr},
        {{4, 0x60, 0xEA, 0x00, 0x00}, kKindInteger, 0, 60000, nullptr},
        {{4, 0x00, 0x00, 0x00, 0x80}, kKindInteger, 0, INT_MIN, nullptr},
        {{4, 0xFF, 0xFF, 0xFF, 0xFF}, kKindInteger, 0, -1, nullptr},
        {{6, 3, 'a', 'b', 'c'}, kKindText, 0, 0, "abc"},
        {{6, 0}, kKindText, 0, 0, nullptr},
        {{6, 3, 'a', 0, 'c'}, kKindText, 0, 0, "a"},
        {{6, 2, 0xE4, 0x80}, kKindText, 0, 0, "\xE4\x80"},
        {{8}, kKindBoolean, 0, 0, nullptr},
        {{9}, kKindBoolean, 1, 0, nullptr},
        {{12, 2, 0, 0, 0, 'h', 'i'}, kKindText, 0, 0, "hi"},
        {{12, 0, 0, 0, 0}, kKindText, 0, 0, nullptr},
        // "A", U+00FC, U+20AC, U+0101 (not in the code page), a surrogate pair, "z"
        {{18, 7, 0, 0, 0, 'A', 0, 0xFC, 0, 0xAC, 0x20, 0x01, 0x01, 0x3D, 0xD8, 0x00, 0xDE, 'z', 0},
         kKindText,
         0,
         0,
         "A\xFC\x80??z"},
        {{18, 0, 0, 0, 0}, kKindText, 0, 0, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Name length 5, the name, the case's type and value, then the end byte.
        TParsed parsed(Concat({kHeader, Text("\x05Value"), cases[i].value, {0}}));
        ASSERT_EQ(parsed.result.status, TStreamStatus::Complete);
        ASSERT_EQ(parsed.list.count, 1);
        const TPropertyRecord& record = parsed.list.items[0];
        EXPECT_STREQ(record.name, "Value");
        EXPECT_EQ(record.kind, cases[i].kind);
        EXPECT_EQ(record.boolValue, cases[i].boolValue);
        EXPECT_EQ(record.intValue, cases[i].intValue);
        // An absent text must be a null pointer, not an empty string.
        if (cases[i].text)
            EXPECT_STREQ(record.text, cases[i].text);
        else
            EXPECT_EQ(record.text, nullptr);
    }
}

// The unknown type is the third property, so the result records that type and keeps 2 records.
// "After" is never reached.
TEST(SettingsStream, UnknownTypeStopsAndKeepsWhatCameBefore) {
    for (uint8_t type : {0, 1, 5, 7, 10, 11, 13, 17, 19, 0x1A, 0xFF}) {
        SCOPED_TRACE(int(type));
        TParsed parsed(Concat({kHeader,
                               Text("\x07"
                                    "Enabled"),
                               {9},
                               Text("\x04"
                                    "Port"),
                               {2, 25},
                               Text("\x03"
                                    "Bad"),
                               {type, 1, 2, 3},
                               Text("\x05"
                                    "After"),
                               {9},
                               {0}}));
        EXPECT_EQ(parsed.result.status, TStreamStatus::InvalidType);
        EXPECT_EQ(parsed.result.invalidType, type);
        EXPECT_EQ(parsed.result.parsed, 2);
        ASSERT_EQ(parsed.list.count, 2);
        EXPECT_STREQ(parsed.list.items[0].name, "Enabled");
        EXPECT_STREQ(parsed.list.items[1].name, "Port");
        EXPECT_EQ(parsed.list.items[1].intValue, 25);
    }
    // The type is shown in lowercase hex without padding: 5 gives "$5" and 0x1A gives "$1a".
    EXPECT_EQ(InvalidSettingsResourceText(5), "Internal error: Invalid settings resource ($5).");
    EXPECT_EQ(InvalidSettingsResourceText(0x1A),
              "Internal error: Invalid settings resource ($1a).");
    EXPECT_EQ(InvalidSettingsResourceText(0xFF),
              "Internal error: Invalid settings resource ($ff).");
}

// Every prefix of a valid stream parses to the properties that lie wholly inside it.
TEST(SettingsStream, TruncatedStreamsKeepTheWholeProperties) {
    // The writer picks the smallest encoding for each value: 70000 needs 4 bytes, and 300
    // characters need the 4-byte length form.
    TSettingsStreamWriter writer;
    writer.Boolean("A", true);
    writer.Integer("B", 70000);
    writer.Text("C", std::string(300, 'x'));
    writer.WideText("D", u"wide");
    writer.Text("E", "short");
    const Bytes full = writer.Finish();
    std::vector<size_t> ends; // offset after each property
    {
        size_t offset = kHeader.size();
        // Each size is length byte + 1-letter name + type byte + value. For example, D is 4 count
        // bytes plus 4 units of 2 bytes. The final ASSERT checks that only the 1-byte end marker
        // follows.
        const size_t sizes[] = {1 + 1 + 1, 1 + 1 + 1 + 4, 1 + 1 + 1 + 4 + 300, 1 + 1 + 1 + 4 + 8,
                                1 + 1 + 1 + 1 + 5};
        for (size_t size : sizes)
            ends.push_back(offset += size);
        ASSERT_EQ(offset + 1, full.size());
    }
    // cut stays below full.size(), so the end marker is always missing. Any cut at or past the
    // header is therefore Truncated, even right after the last property.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        TParsed parsed(Bytes(full.begin(), full.begin() + cut));
        // Counts the properties that end at or before the cut. Cutting at the end offset of A
        // (header + 3) keeps A.
        int32_t whole = 0;
        for (size_t end : ends)
            whole += end <= cut;
        if (cut < kHeader.size()) {
            EXPECT_EQ(parsed.result.status, TStreamStatus::NotSettings);
        } else {
            EXPECT_EQ(parsed.result.status, TStreamStatus::Truncated);
        }
        EXPECT_EQ(parsed.list.count, whole);
    }
    TParsed complete(full);
    EXPECT_EQ(complete.result.status, TStreamStatus::Complete);
    EXPECT_EQ(complete.list.count, 5);
}

// Negative 4-byte lengths and counts, and lengths past the bytes present, are all treated as
// truncation, and no record is made for the property.
TEST(SettingsStream, LengthsBeyondTheDataAreTruncation) {
    const Bytes values[] = {
        {12, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, // negative length
        {12, 0x00, 0x00, 0x00, 0x40, 'a'}, // far beyond the end
        {18, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, {18, 0x00, 0x00, 0x00, 0x80}, {6, 200, 'a'},
    };
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        TParsed parsed(Concat({kHeader, Text("\x01X"), values[i], {0}}));
        EXPECT_EQ(parsed.result.status, TStreamStatus::Truncated);
        EXPECT_EQ(parsed.list.count, 0);
    }
}

// The cases show the array holding 131 records for up to 131 properties, then growing in steps of
// 20: 132 properties give 151, and 152 give 171.
TEST(SettingsStream, RecordArrayGrowsBySteps) {
    struct Case {
        int count;
        int32_t capacity;
    } cases[] = {{1, 131}, {131, 131}, {132, 151}, {151, 151}, {152, 171}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        TSettingsStreamWriter writer;
        for (int i = 0; i < c.count; ++i)
            // A character in front, not a string: GCC 12 -O3 false -Wrestrict (GCC bug 105329).
            writer.Integer('P' + std::to_string(i), i);
        TParsed parsed(writer.Finish());
        EXPECT_EQ(parsed.list.count, c.count);
        EXPECT_EQ(parsed.list.capacity, c.capacity);
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ(FindRecord(parsed.list, ('P' + std::to_string(i)).c_str())->intValue, i);
    }
}

// FindRecord compares names with case, and among equal names it returns the first one stored.
TEST(SettingsStream, FirstOfTwoEqualNamesIsFound) {
    TSettingsStreamWriter writer;
    writer.Integer("Twice", 1);
    writer.Integer("twice", 2);
    writer.Integer("Twice", 3);
    TParsed parsed(writer.Finish());
    EXPECT_EQ(FindRecord(parsed.list, "Twice")->intValue, 1);
    EXPECT_EQ(FindRecord(parsed.list, "twice")->intValue, 2);
    EXPECT_EQ(FindRecord(parsed.list, "TWICE"), nullptr);
}

// What the settings file says, the writer stores with the expected value type, and the parser
// gives back as the same record.
TEST(SettingsStream, RoundTripThroughTheSettingsFileForEveryValueType) {
    const std::string longText(300, 'L');
    struct Case {
        std::string line;
        uint8_t type;
        uint8_t kind;
        uint8_t boolValue;
        int32_t intValue;
        std::string text;
    } cases[] = {
        {"Small I -5", kValueInt8, kKindInteger, 0, -5, ""},
        {"Small I $FFFFFFFF", kValueInt8, kKindInteger, 0, -1, ""},
        {"Medium I 1000", kValueInt16, kKindInteger, 0, 1000, ""},
        {"Medium I -32768", kValueInt16, kKindInteger, 0, -32768, ""},
        {"Large I 100000", kValueInt32, kKindInteger, 0, 100000, ""},
        {"Large I -2147483648", kValueInt32, kKindInteger, 0, INT_MIN, ""},
        {"Large I $7fffffff", kValueInt32, kKindInteger, 0, INT_MAX, ""},
        {"Short T \"%appname% \\\"quoted\\\"\"", kValueString, kKindText, 0, 0,
         "%appname% \"quoted\""},
        {"Short T \"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC\\t\\x41\"",
         kValueString, kKindText, 0, 0,
         "Gr\xFC\xDF"
         "e \x80\tA"},
        {"Empty T \"\"", kValueString, kKindText, 0, 0, ""},
        {"Long T \"" + longText + "\"", kValueLongString, kKindText, 0, 0, longText},
        {"Wide W \"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xC4\x81\"",
         kValueWideString, kKindText, 0, 0,
         "Gr\xFC\xDF"
         "e \x80 ?"},
        {"No B false", kValueFalse, kKindBoolean, 0, 0, ""},
        {"Yes B true  # with a comment", kValueTrue, kKindBoolean, 1, 0, ""},
    };
    // Each line goes through the text parser, the stream writer and the stream parser. The case's
    // type byte is checked in the written bytes, and its record fields in the parsed result.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<TSettingsTextEntry> entries;
        std::vector<TSettingsTextError> errors;
        // The text parser turns escapes into characters (\" \t \x41) and UTF-8 into single bytes:
        // ü → 0xFC, ß → 0xDF, € → 0x80. Characters with no byte, such as ā, become '?'.
        ASSERT_TRUE(ParseSettingsText(cases[i].line, {true}, entries, errors))
            << (errors.empty() ? "" : errors[0].message);
        const Bytes bytes = BuildSettingsStream(entries);
        // Header, then the name's length byte and the name; the type byte comes next.
        const size_t typeOffset = kHeader.size() + 1 + entries[0].name.size();
        EXPECT_EQ(bytes.at(typeOffset), cases[i].type);
        TParsed parsed(bytes);
        ASSERT_EQ(parsed.result.status, TStreamStatus::Complete);
        ASSERT_EQ(parsed.list.count, 1);
        const TPropertyRecord& record = parsed.list.items[0];
        EXPECT_EQ(record.name, entries[0].name);
        EXPECT_EQ(record.kind, cases[i].kind);
        EXPECT_EQ(record.boolValue, cases[i].boolValue);
        EXPECT_EQ(record.intValue, cases[i].intValue);
        EXPECT_EQ(record.text ? std::string(record.text) : std::string(), cases[i].text);
        // An empty string must come back as a null text.
        if (cases[i].text.empty()) {
            EXPECT_EQ(record.text, nullptr);
        }
    }
}

} // namespace
} // namespace qv
