// The bug-report file on disk under Wine: duplicates and trimming on a real file, a save that is
// killed at random moments never costing a report, and two processes saving into one file.
#include "crashreport/pipeline/ReportFile.h"
#include "crashreport/pipeline/ReportText.h"
#include "crashreport/pipeline/win/ReportFileWin.h"
#include "tests/pipeline/win/ReportSave/ReportSaveProbe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <random>

namespace qv {
namespace {

// A fresh folder under the system's temporary folder, removed with its files at the end.
class TTempFolder {
public:
    // The path ends two folders below a folder named by process id and tick count, so no folder
    // exists yet and saving must create all three.
    TTempFolder() {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        path_ = std::string(base) + "qv-report-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount()) + "\\sub\\folder";
    }
    // Deletes only the files of the deepest folder, then removes the three folders from the
    // deepest up; RemoveDirectoryA fails on a folder that is not empty.
    ~TTempFolder() {
        for (const std::string& name : Files())
            DeleteFileA((path_ + "\\" + name).c_str());
        RemoveDirectoryA(path_.c_str());
        RemoveDirectoryA(FolderOf(path_).c_str());
        RemoveDirectoryA(FolderOf(FolderOf(path_)).c_str());
    }
    const std::string& Path() const { return path_; }
    // Plain files only, skipping "." and ".." and subfolders; the tests use this list to check
    // that no temporary file was left beside the report file.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }

private:
    std::string path_;
};

// Returns an empty string when the file cannot be opened or the read fails.
std::string ReadFile(const std::string& path) {
    std::string bytes;
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    DWORD size = GetFileSize(file, nullptr), read = 0;
    bytes.resize(size);
    if (size && !::ReadFile(file, bytes.data(), size, &read, nullptr)) bytes.clear();
    // Shrinks to the bytes actually read, so a short read yields no trailing zeros.
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

// The crc and version header items are the parts the duplicate checks compare; filler appends that
// many 'x' characters to the call stack line to make a report larger.
std::string Report(const std::string& crc, const std::string& version, const std::string& when,
                   size_t filler = 0) {
    return AssembleReportText({{"date/time", when},
                               {"executable", "Quorvane.exe"},
                               {"version", version},
                               {"callstack crc", crc},
                               {"exception class", "EAccessViolation"}},
                              {{"main thread ($1)", "00401000 Go" + std::string(filler, 'x')}});
}

TEST(ReportFileWin, DuplicatesOnARealFile) {
    TTempFolder folder;
    const std::string path = folder.Path() + "\\bugreport.txt";
    TReportSaveOptions options;
    options.noDuplicates = true;
    options.duplicateDefinition = 1;
    const std::string crc = "$11111111, $22222222, $33333333";
    // Starts at 99 so the test can see the save overwrite it.
    uint32_t count = 99;
    ASSERT_EQ(SaveReportToFile(path, Report(crc, "1.0", "1"), options, &count),
              TReportSaveResult::Saved); // the missing folders are created
    // The first save into a new file finds nothing to compare, so the count is 0.
    EXPECT_EQ(count, 0u);
    // Each step gives the number of reports in the file after its save and the count the save
    // returns. Steps 0 and 1 repeat the first report's key, so one report remains and the count
    // goes 2, 3. A placeholder crc and a new version each add a report with count 0. The repeated
    // 1.1 key replaces its report with count 2. The last key matches the 1.0 report in its first
    // two checksums and, with duplicateDefinition 1, counts as its fourth occurrence.
    struct Step {
        std::string report;
        size_t reports;
        uint32_t count;
    } steps[] = {
        {Report(crc, "1.0", "2"), 1, 2},
        {Report(crc, "1.0", "3"), 1, 3},
        {Report(kCalculatedSoon, "1.0", "4"), 2, 0},                   // a placeholder is no key
        {Report(crc, "1.1", "5"), 3, 0},                               // another version
        {Report(crc, "1.1", "6"), 3, 2},                               // the latest duplicate goes
        {Report("$11111111, $22222222, $44444444", "1.0", "7"), 3, 4}, // key of two checksums
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        ASSERT_EQ(SaveReportToFile(path, steps[i].report, options, &count),
                  TReportSaveResult::Saved)
            << "step " << i;
        const std::vector<std::string> reports = SplitReportFile(ReadFile(path));
        EXPECT_EQ(reports.size(), steps[i].reports) << "step " << i;
        EXPECT_EQ(count, steps[i].count) << "step " << i;
        // The newest save is always the file's last report, told apart by its date/time.
        EXPECT_EQ(ExtractHeaderItem(reports.back(), "date/time"),
                  ExtractHeaderItem(steps[i].report, "date/time"))
            << "step " << i;
    }
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"bugreport.txt"});
}

TEST(ReportFileWin, TrimmingARealFile) {
    TTempFolder folder;
    const std::string path = folder.Path() + "\\trim.txt";
    TReportSaveOptions options;
    // Distinct checksums keep every report apart, and 1000 filler characters make each one large,
    // until the file passes 120000 bytes with no size limit set.
    for (int i = 0; ReadFile(path).size() < 120000; ++i)
        ASSERT_EQ(SaveReportToFile(path,
                                   Report("$" + Hex8(i) + ", $0, $0", "1", std::to_string(i), 1000),
                                   options),
                  TReportSaveResult::Saved);
    options.sizeLimit = 100000;
    const std::string fresh = Report("new", "1", "new", 10);
    ASSERT_EQ(SaveReportToFile(path, fresh, options), TReportSaveResult::Saved);
    const std::string content = ReadFile(path);
    // Apart from the fresh report and the four-byte blank line that ends a report, the trimmed
    // content must be under 75000 bytes.
    EXPECT_LT(content.size() - fresh.size() - 4, 75000u);
    EXPECT_EQ(SplitReportFile(content).back(), fresh);
}

TEST(ReportFileWin, AFileHeldOpenByAnotherProgramIsNotSavedInto) {
    TTempFolder folder;
    const std::string path = folder.Path() + "\\held.txt";
    ASSERT_EQ(SaveReportToFile(path, Report("a", "1", "1"), {}), TReportSaveResult::Saved);
    const std::string before = ReadFile(path);
    // Share mode 0 denies any other open while this handle is held.
    const HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The save cannot read the held file, so it gives up and the file keeps its content with no
    // temporary file beside it.
    EXPECT_EQ(SaveReportToFile(path, Report("b", "1", "2"), {}), TReportSaveResult::CannotRead);
    CloseHandle(held);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"held.txt"});
}

// The probe's shared counters.
class TCounters {
public:
    // A named anonymous mapping sized for the probe's counters; the name carries this process id
    // and is passed to every probe so all of them use the same counters.
    TCounters()
        : name_("QvReportSaveCounters" + std::to_string(GetCurrentProcessId())),
          mapping_(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(probe::TSaveCounters), name_.c_str())),
          view_(static_cast<probe::TSaveCounters*>(
              MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(probe::TSaveCounters)))) {}
    ~TCounters() {
        UnmapViewOfFile(view_);
        CloseHandle(mapping_);
    }
    const std::string& Name() const { return name_; }
    // Lets the test read and write the shared counters directly through the view.
    probe::TSaveCounters* operator->() const { return view_; }

private:
    std::string name_;
    HANDLE mapping_;
    probe::TSaveCounters* view_;
};

// Builds the probe's command line from the quoted probe path, the quoted file, the tag, the first
// report number, the number of reports and the mapping name. CreateProcessA needs a writable
// buffer, hence command.data(). On failure the returned information stays zeroed, which callers
// check.
PROCESS_INFORMATION StartProbe(const std::string& file, char tag, uint32_t first, uint32_t count,
                               const std::string& shared) {
    std::string command = "\"" + std::string(QV_REPORT_SAVE_PROBE) + "\" \"" + file + "\" " + tag +
                          " " + std::to_string(first) + " " + std::to_string(count) + " " + shared;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        ADD_FAILURE() << "cannot start the probe: " << GetLastError();
    return process;
}

// The file holds exactly the reports 1..n of tag (each whole and in order).
uint32_t CheckProbeFile(const std::string& content, char tag, const std::string& context) {
    // A file that is not empty must end with a blank line; anything else means a save was cut off
    // inside a report.
    if (!content.empty() && !content.ends_with("\r\n\r\n")) {
        ADD_FAILURE() << context << ": the file ends inside a report";
        return 0;
    }
    const std::vector<std::string> reports = SplitReportFile(content);
    for (size_t i = 0; i < reports.size(); ++i) {
        // Report i must match the probe's report numbered i + 1; the first mismatch returns 0, so
        // the caller's count check fails as well.
        if (reports[i] != probe::ProbeReport(tag, static_cast<uint32_t>(i + 1))) {
            ADD_FAILURE() << context << ": report " << i + 1 << " of " << reports.size()
                          << " is not the probe's report " << i + 1 << ": "
                          << reports[i].substr(0, 200);
            return 0;
        }
    }
    return static_cast<uint32_t>(reports.size());
}

TEST(ReportFileWin, KilledAtRandomMomentsTheFileNeverLosesAReport) {
    TTempFolder folder;
    ASSERT_TRUE(CreateFolders(folder.Path()));
    const std::string path = folder.Path() + "\\bugreport.txt";
    TCounters counters;
    // A fixed seed makes the series of random sleeps and spins the same on every run.
    std::mt19937 random(20261213);
    const auto start = std::chrono::steady_clock::now();
    int kills = 0, killsInSave = 0, leftTemporaries = 0;
    uint32_t saved = 0;
    // Stops after 300 kills or 75 seconds, whichever comes first.
    while (kills < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(75)) {
        // Both counters start at the number of reports already in the file, and the probe numbers
        // its reports from the next one, so the file can be compared with them after the kill.
        counters->started[0] = saved;
        counters->finished[0] = saved;
        const PROCESS_INFORMATION process =
            StartProbe(path, 'A', saved + 1, 100000, counters.Name());
        ASSERT_NE(process.hProcess, nullptr);
        // Half the kills at a random moment after the start, half soon after a save began.
        if (kills % 2 == 0) {
            Sleep(std::uniform_int_distribution<int>(0, 80)(random));
        } else {
            const DWORD until = GetTickCount() + 3000;
            // Waits until the started counter passes saved + 1, for at most three seconds, then
            // spins a random number of barriers so the kill falls at varying points of a save.
            while (counters->started[0] <= saved + 1 && GetTickCount() < until)
                Sleep(0);
            for (int spin = std::uniform_int_distribution<int>(0, 200000)(random); spin > 0; --spin)
                MemoryBarrier();
        }
        // The kill gives the probe no chance to finish or tidy up.
        TerminateProcess(process.hProcess, 9);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        ++kills;
        const uint32_t started = counters->started[0], finished = counters->finished[0];
        // Unequal counters mean the probe died between starting and finishing a save.
        if (started != finished) ++killsInSave;
        for (const std::string& name : folder.Files())
            if (name != "bugreport.txt") ++leftTemporaries;
        const uint32_t present =
            CheckProbeFile(ReadFile(path), 'A', "kill " + std::to_string(kills));
        // A killed save may either be complete or absent, but no finished save may be missing.
        ASSERT_TRUE(present == finished || present == started)
            << "kill " << kills << ": " << present << " reports, started " << started
            << ", finished " << finished;
        // The next probe continues numbering from what the file holds.
        saved = present;
    }
    // One more save removes what a killed save left behind.
    counters->started[0] = saved;
    counters->finished[0] = saved;
    // A last single-report save must exit with 0, add exactly one report and leave only the report
    // file.
    const PROCESS_INFORMATION last = StartProbe(path, 'A', saved + 1, 1, counters.Name());
    WaitForSingleObject(last.hProcess, INFINITE);
    DWORD exitCode = 99;
    GetExitCodeProcess(last.hProcess, &exitCode);
    CloseHandle(last.hProcess);
    CloseHandle(last.hThread);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(CheckProbeFile(ReadFile(path), 'A', "after the kills"), saved + 1);
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"bugreport.txt"});
    std::printf("[ figures  ] %d kills in %.1f s, %d during a save, %d temporary files left "
                "behind by kills, %u reports saved\n",
                kills,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                killsInSave, leftTemporaries, saved + 1);
    // At least 100 kills, at least one of them during a save, so the interrupted case was really
    // exercised.
    EXPECT_GE(kills, 100);
    EXPECT_GT(killsInSave, 0);
}

TEST(ReportFileWin, TwoProcessesSavingIntoOneFileKeepAllReports) {
    TTempFolder folder;
    const std::string path = folder.Path() + "\\shared.txt";
    TCounters counters;
    // Both probes start before either is waited on, so their 200 saves each run at the same time
    // into one file.
    const PROCESS_INFORMATION a = StartProbe(path, 'A', 1, 200, counters.Name());
    const PROCESS_INFORMATION b = StartProbe(path, 'B', 1, 200, counters.Name());
    for (const PROCESS_INFORMATION& process : {a, b}) {
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
        DWORD exitCode = 99;
        GetExitCodeProcess(process.hProcess, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    const std::vector<std::string> reports = SplitReportFile(ReadFile(path));
    ASSERT_EQ(reports.size(), 400u);
    // The next expected number for each tag: each probe's reports must appear whole and in order,
    // while the two may interleave in any way.
    uint32_t next[2] = {1, 1};
    int switches = 0;
    char previous = 0;
    for (const std::string& report : reports) {
        const std::string tag = ExtractHeaderItem(report, "probe");
        ASSERT_TRUE(tag == "A" || tag == "B") << report.substr(0, 300);
        const int index = tag[0] - 'A';
        EXPECT_EQ(report, probe::ProbeReport(tag[0], next[index]));
        ++next[index];
        // Counts how often consecutive reports come from different probes; the figure is printed,
        // not checked.
        if (previous && previous != tag[0]) ++switches;
        previous = tag[0];
    }
    std::printf("[ figures  ] 400 reports, the writer changed %d times\n", switches);
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"shared.txt"});
}

} // namespace
} // namespace qv
