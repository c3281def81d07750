// The process list's line layout, priority texts, path clean-up and the walk over the system's
// process records.
#include "crashreport/diagnostics/lists/ProcessList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv {
namespace {

// Tests the process list text, the priority class texts, the rewriting of kernel-style paths, and
// the parsing of a raw process information buffer. ProcessBuffer lays out linked records at a
// chosen base address. The damage cases then alter single fields, to check that the walk stops or
// drops a name instead of reading past the data. Process is a shorthand for a ProcessEntry with
// only the printed fields set.
ProcessEntry Process(uint32_t id, const char* name, const char* directory, uint32_t session,
                     int32_t priority) {
    ProcessEntry p;
    p.id = id;
    p.fileName = name;
    p.directory = directory;
    p.session = session;
    p.priority = priority;
    return p;
}

TEST(ListsProcesses, Layout) {
    struct Case {
        const char* what;
        std::vector<ProcessEntry> processes;
        const char* text;
    };
    // Ids are uppercase hex, zero-padded to the widest id. The session column appears only when
    // some session is not 0; like the priority column, it is as wide as its longest value plus
    // one. So in the third case "0" is followed by two blanks, and an empty priority fills 13
    // blanks.
    const Case cases[] = {
        {"empty", {}, ""},
        // All sessions 0: no session column; ids 0x1F4 and 0x8 are written 1F4 and 008.
        {"no session column",
         {Process(0x1F4, "services.exe", "C:\\windows\\system32", 0, 32),
          Process(0x8, "explorer.exe", "C:\\windows", 0, 128)},
         "1F4 services.exe normal C:\\windows\\system32\r\n"
         "008 explorer.exe high   C:\\windows"},
        {"a session other than 0 adds the column",
         {Process(0, "Idle", "", 0, -1), Process(0x4, "System", "", 0, 0),
          Process(0xA2C, "winlogon.exe", "C:\\WINDOWS\\system32", 12, 0x8000),
          Process(0x1B0, "app.exe", "D:\\Tools", 1, 0x4000)},
         "000 Idle         0               \r\n"
         "004 System       0               \r\n"
         "A2C winlogon.exe 12 above normal C:\\WINDOWS\\system32\r\n"
         "1B0 app.exe      1  below normal D:\\Tools"},
        {"no priority texts",
         {Process(0xFFFFFFFF, "x", "C:", 0, -1), Process(0x10, "yy", "D:", 0, 0)},
         "FFFFFFFF x   C:\r\n" // the empty priority column is one blank wide
         "00000010 yy  D:"},
        {"odd priority value", {Process(1, "a", "C:", 0, 0x1234)}, "1 a $1234 C:"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        EXPECT_EQ(FormatProcessList(cases[i].processes), cases[i].text);
    }
}

TEST(ListsProcesses, PriorityTexts) {
    struct Case {
        int32_t priority;
        const char* text;
    };
    // Known classes have names, while 0 and -1 give no text. Any other value, combinations
    // included, is "$" with the 32-bit value in uppercase hex, so -2 becomes $FFFFFFFE.
    const Case cases[] = {
        {32, "normal"},
        {64, "idle"},
        {128, "high"},
        {256, "realtime"},
        {0x4000, "below normal"},
        {0x8000, "above normal"},
        {0, ""},
        {-1, ""},
        {0x20 | 0x40, "$60"},
        {-2, "$FFFFFFFE"},
        {0xABCD, "$ABCD"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PriorityClassText(cases[i].priority), cases[i].text);
    }
}

TEST(ListsProcesses, CleanProcessPath) {
    struct Case {
        const char* path;
        const char* clean;
    };
    const char* systemDirectory = "C:\\WINDOWS\\system32";
    const Case cases[] = {
        {"\\SystemRoot\\System32\\smss.exe", "C:\\WINDOWS\\system32\\smss.exe"},
        {"\\systemroot\\system32\\csrss.exe", "C:\\WINDOWS\\system32\\csrss.exe"},
        {"\\??\\C:\\WINDOWS\\system32\\winlogon.exe", "C:\\WINDOWS\\system32\\winlogon.exe"},
        {"C:\\Program Files\\x.exe", "C:\\Program Files\\x.exe"},
        {"\\SystemRoot\\explorer.exe", "\\SystemRoot\\explorer.exe"},
        {"", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CleanProcessPath(cases[i].path, systemDirectory), cases[i].clean);
    }
}

// A SystemProcessInformation buffer as a 32-bit system writes it, at a given address.
class ProcessBuffer {
public:
    explicit ProcessBuffer(uint32_t address) : address_(address) {}
    // Appends a record of recordSize bytes with its name stored behind it.
    void Add(uint32_t id, uint32_t session, const std::u16string& name,
             uint32_t recordSize = 0xB8) {
        // Each record starts at the current end. Writing the distance into the previous record's
        // first four bytes links the two; the last record keeps 0 there, which ends the chain.
        const size_t at = bytes_.size();
        if (previous_ != SIZE_MAX) Put32(previous_, static_cast<uint32_t>(at - previous_));
        previous_ = at;
        // Zero fill leaves every field not written below at 0, including the name length and
        // pointer for an empty name. A first record with an empty name takes exactly 0xB8 bytes,
        // so the second starts at 0xB8.
        bytes_.resize(at + recordSize + name.size() * 2, 0);
        Put32(at + 0x44, id);
        Put32(at + 0x50, session);
        if (!name.empty()) {
            // The name length is in bytes, as 16 little-endian bits. The pointer is the base
            // address plus the offset of the name behind the record: for "System" as the second
            // record, that is 12 bytes at 0x00A30000 + 0x170.
            bytes_[at + 0x38] = static_cast<uint8_t>(name.size() * 2);
            bytes_[at + 0x39] = static_cast<uint8_t>(name.size() * 2 >> 8);
            Put32(at + 0x3C, address_ + static_cast<uint32_t>(at + recordSize));
            // GCC 12 at -O3 takes these writes, after the inlined resize above, for writes into
            // a region of size 0 (-Wstringop-overflow); they stay inside the size just set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
            for (size_t k = 0; k < name.size(); ++k) {
                bytes_[at + recordSize + 2 * k] = static_cast<uint8_t>(name[k]);
                bytes_[at + recordSize + 2 * k + 1] = static_cast<uint8_t>(name[k] >> 8);
            }
#pragma GCC diagnostic pop
        }
    }
    // This is a little-endian 32-bit write, open to the damage functions so they can overwrite
    // single fields.
    void Put32(size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes_[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    std::vector<SystemProcessRecord> Parse() const {
        return ParseSystemProcessRecords(bytes_.data(), bytes_.size(), address_);
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    uint32_t address_;
    std::vector<uint8_t> bytes_;
    // SIZE_MAX marks that no record has been added yet, so the first Add links nothing.
    size_t previous_ = SIZE_MAX;
};

TEST(ListsProcesses, SystemProcessRecords) {
    ProcessBuffer buffer(0x00A30000);
    buffer.Add(0, 0, u"");
    buffer.Add(4, 0, u"System");
    buffer.Add(0x1F4, 1, u"w\u00E9nlogon.exe");
    const std::vector<SystemProcessRecord> records = buffer.Parse();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].imageName, u"");
    EXPECT_EQ(records[0].id, 0u);
    EXPECT_EQ(records[1].imageName, u"System");
    EXPECT_EQ(records[1].id, 4u);
    EXPECT_EQ(records[2].imageName, u"w\u00E9nlogon.exe");
    EXPECT_EQ(records[2].id, 0x1F4u);
    EXPECT_EQ(records[2].session, 1u);
}

TEST(ListsProcesses, DamagedProcessRecordsEndTheWalk) {
    struct Case {
        const char* what;
        void (*damage)(ProcessBuffer&);
        size_t records;
        bool secondNamed;
    };
    // The second record starts at 0xB8 because the first has no name. A first link that points
    // past the end, or is 1, leaves only the first record. A name pointer below the buffer, or a
    // length whose high byte is 0xFF, keeps all three records but empties the second's name.
    // Cutting the buffer inside the second record keeps only the first.
    const Case cases[] = {
        {"intact", [](ProcessBuffer&) {}, 3, true},
        {"next offset beyond the buffer", [](ProcessBuffer& b) { b.Put32(0, 0x7FFFFFFF); }, 1,
         false},
        {"next offset 1 (too small for a record)", [](ProcessBuffer& b) { b.Put32(0, 1); }, 1,
         false},
        {"name outside the buffer", [](ProcessBuffer& b) { b.Put32(0xB8 + 0x3C, 0x00A20000); }, 3,
         false},
        {"name length past the end", [](ProcessBuffer& b) { b.Bytes()[0xB8 + 0x39] = 0xFF; }, 3,
         false},
        {"cut inside the second record", [](ProcessBuffer& b) { b.Bytes().resize(0xB8 + 0x20); }, 1,
         false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        ProcessBuffer buffer(0x00A30000);
        buffer.Add(0, 0, u"");
        buffer.Add(4, 0, u"System");
        buffer.Add(8, 0, u"smss.exe");
        cases[i].damage(buffer);
        const std::vector<SystemProcessRecord> records = buffer.Parse();
        ASSERT_EQ(records.size(), cases[i].records);
        if (records.size() > 1) {
            EXPECT_EQ(records[1].imageName.empty(), !cases[i].secondNamed);
        }
    }
    // A null buffer, and one too short to hold a record, give no records.
    EXPECT_TRUE(ParseSystemProcessRecords(nullptr, 100, 0).empty());
    const uint8_t few[10] = {};
    EXPECT_TRUE(ParseSystemProcessRecords(few, sizeof few, 0).empty());
}

} // namespace
} // namespace qv
