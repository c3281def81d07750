/*
 * Turns process entries into aligned report lines and parses raw 32-bit SYSTEM_PROCESS_INFORMATION
 * records from a byte buffer. Fields are read little-endian at fixed offsets, so the parser does
 * not depend on the host's struct layout or alignment. FormatProcessList measures every column in
 * a first pass and pads in a second, and it uses the same priority texts for measuring and for
 * printing.
 */
#include "crashreport/diagnostics/lists/ProcessList.h"

#include "crashreport/diagnostics/lists/ReportLists.h"
#include "support/NumberText.h"
#include "support/TextUtils.h"

#include <algorithm>

namespace qv {

namespace {

struct PriorityName {
    int32_t priority;
    const char* text;
};

// The priority classes of GetPriorityClass.
constexpr PriorityName kPriorityNames[] = {
    {0x20, "normal"},    {0x40, "idle"},           {0x80, "high"},
    {0x100, "realtime"}, {0x4000, "below normal"}, {0x8000, "above normal"},
};

// 32-bit SYSTEM_PROCESS_INFORMATION: NextEntryOffset at 0, ImageName (UNICODE_STRING: Length,
// MaximumLength, Buffer) at 0x38, UniqueProcessId at 0x44, SessionId at 0x50.
constexpr size_t kNextEntryAt = 0x00;
constexpr size_t kNameLengthAt = 0x38;
constexpr size_t kNameBufferAt = 0x3C;
constexpr size_t kProcessIdAt = 0x44;
constexpr size_t kSessionIdAt = 0x50;
// The smallest record the walk will read: the session field at 0x50 ends at 0x54, and it is the
// last fixed field used.
constexpr size_t kRecordMinimum = 0x54;

// Assembles a little-endian value byte by byte, so p need not be aligned.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string UpperHex(uint32_t value) {
    return UpperText(HexText(value));
}

} // namespace

std::string PriorityClassText(int32_t priority) {
    // Both 0 and -1 mean that no priority class is known, and they give an empty column.
    if (priority == 0 || priority == -1) return {};
    for (const PriorityName& p : kPriorityNames)
        if (p.priority == priority) return p.text;
    // Appended rather than "$" + UpperHex(...): GCC 12 at -O3 reports a false -Wrestrict on
    // operator+(const char*, std::string&&).
    std::string text(1, '$');
    text += UpperHex(static_cast<uint32_t>(priority));
    return text;
}

std::string FormatProcessList(const std::vector<ProcessEntry>& processes) {
    size_t idDigits = 0, nameWidth = 0, sessionWidth = 0, priorityWidth = 0;
    bool anySession = false;
    for (const ProcessEntry& p : processes) {
        // idDigits is the length of the longest hex id; ids 4 and 1A2C give 4, so id 4 prints as
        // 0004.
        idDigits = std::max(idDigits, UpperHex(p.id).size());
        nameWidth = std::max(nameWidth, p.fileName.size());
        sessionWidth = std::max(sessionWidth, DecimalText64(p.session).size());
        priorityWidth = std::max(priorityWidth, PriorityClassText(p.priority).size());
        anySession = anySession || p.session != 0;
    }
    std::vector<std::string> lines;
    lines.reserve(processes.size());
    for (const ProcessEntry& p : processes) {
        std::string line = PadText(UpperHex(p.id), static_cast<int>(idDigits), '0') + " " +
                           LeftAligned(p.fileName, nameWidth + 1);
        if (anySession) line += LeftAligned(DecimalText64(p.session), sessionWidth + 1);
        // The priority column is always present: when every priority is unknown it is one blank
        // wide.
        line += LeftAligned(PriorityClassText(p.priority), priorityWidth + 1) + p.directory;
        lines.push_back(std::move(line));
    }
    return JoinReportLines(lines);
}

std::string CleanProcessPath(std::string_view path, std::string_view systemDirectory) {
    constexpr std::string_view kSystemRoot = "\\SystemRoot\\System32\\";
    constexpr std::string_view kNtPrefix = "\\??\\";
    if (StartsWithFolded(kSystemRoot, path))
        return std::string(systemDirectory) + "\\" + std::string(path.substr(kSystemRoot.size()));
    if (StartsWith(kNtPrefix, path)) return std::string(path.substr(kNtPrefix.size()));
    return std::string(path);
}

std::vector<SystemProcessRecord> ParseSystemProcessRecords(const uint8_t* data, size_t size,
                                                           uint64_t bufferAddress) {
    std::vector<SystemProcessRecord> records;
    if (!data) return records;
    size_t at = 0;
    // Testing size first keeps size - kRecordMinimum from wrapping when the buffer is shorter than
    // one record; at always stays where all the fixed fields can be read.
    while (size >= kRecordMinimum && at <= size - kRecordMinimum) {
        const uint8_t* record = data + at;
        SystemProcessRecord r;
        r.id = Le32(record + kProcessIdAt);
        r.session = Le32(record + kSessionIdAt);
        // The name Length is a 16-bit count of bytes, not of characters; 24 bytes give 12 UTF-16
        // units.
        const size_t nameBytes = record[kNameLengthAt] | record[kNameLengthAt + 1] << 8;
        const uint64_t nameAddress = Le32(record + kNameBufferAt);
        // Buffer holds an address in the writer's address space; subtracting bufferAddress turns
        // it into an offset into data. Testing nameAt <= size first keeps size - nameAt from
        // wrapping.
        if (nameBytes != 0 && nameAddress >= bufferAddress) {
            const uint64_t nameAt = nameAddress - bufferAddress;
            if (nameAt <= size && nameBytes <= size - nameAt) {
                // An odd byte count drops the last half unit.
                for (size_t k = 0; k + 1 < nameBytes; k += 2)
                    r.imageName.push_back(
                        static_cast<char16_t>(data[nameAt + k] | data[nameAt + k + 1] << 8));
            }
        }
        records.push_back(std::move(r));
        // The next offset is read after the record is stored, so the last record, whose offset is
        // 0, is still included.
        const uint32_t next = Le32(record + kNextEntryAt);
        // Each record follows the previous one; an offset too small to hold a record ends
        // the walk as surely as the final 0 does.
        if (next < kRecordMinimum || next > size - at) break;
        at += next;
    }
    return records;
}

} // namespace qv
