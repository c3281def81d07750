// Quorvane.exe's main window end to end: the designed layout and start state, loading through
// the real open-file dialog, reports appended to the report area and compared with the
// expected reports, failed loads, failing commands, the locale's decimal separator, copying
// from and typing into the report area, and a screenshot of a report.
#include <gtest/gtest.h>

#include <richedit.h>

#include "crashreport/pipeline/ReportFile.h"
#include "crashreport/pipeline/ReportText.h"
#include "tests/e2e/win/QuorvaneDriver.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace e2e;

// The eight-study example of the source tree, and a copy of it in a folder of the test.
std::string EightStudiesExample() {
    return SourcePath("examples/eight-studies.txt");
}

std::string EightStudiesCopy(TempFolder& folder) {
    std::string copy = folder.Path("eight-studies.txt");
    CopyFileA(EightStudiesExample().c_str(), copy.c_str(), FALSE);
    return copy;
}

struct ControlCase {
    const char* name;
    HWND QuorvaneWindow::*control;
    RECT rect; // in the panel's client area
    bool visible, enabled, tabStop;
    LONG buttonType; // BS_... for buttons, -1 otherwise
};

const ControlCase Layout[] = {
    {"Button1", &QuorvaneWindow::loadButton, {16, 16, 91, 41}, true, true, true, BS_PUSHBUTTON},
    {"GoButton",
     &QuorvaneWindow::analyzeButton,
     {144, 16, 219, 41},
     true,
     false,
     true,
     BS_PUSHBUTTON},
    {"RandBox", &QuorvaneWindow::randomBox, {144, 48, 241, 65}, true, true, true, BS_AUTOCHECKBOX},
    {"FixedBox", &QuorvaneWindow::fixedEdit, {264, 24, 345, 45}, false, false, true, -1},
    {"PropBox", &QuorvaneWindow::propEdit, {264, 72, 345, 93}, false, false, true, -1},
    {"BitBtn2", &QuorvaneWindow::closeButton, {264, 16, 339, 41}, true, true, true, BS_OWNERDRAW},
    {"BitBtn1", &QuorvaneWindow::aboutButton, {376, 16, 451, 41}, true, true, true, BS_OWNERDRAW},
    {"GroupBox",
     &QuorvaneWindow::groupBox,
     {376, 40, 473, 57},
     false,
     false,
     false,
     BS_AUTOCHECKBOX},
};

class MainWindowE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(quorvane.Ready()) << "main window or a control missing"; }
    void TearDown() override {
        if (quorvane.program.Running()) {
            EXPECT_EQ(0u, quorvane.Close().value_or(99));
        }
    }
    TempFolder folder;
    QuorvaneWindow quorvane;
};

TEST_F(MainWindowE2E, StartsWithTheDesignedLayoutAndState) {
    HWND form = quorvane.form;
    RECT client{};
    GetClientRect(form, &client);
    EXPECT_EQ(498, client.right);
    EXPECT_EQ(404, client.bottom);
    EXPECT_TRUE(HasStyle(form, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    EXPECT_FALSE(HasStyle(form, WS_MAXIMIZEBOX));
    EXPECT_FALSE(HasStyle(form, WS_THICKFRAME));
    EXPECT_EQ((RECT{0, 0, 498, 105}), RectIn(quorvane.panel, form));
    EXPECT_EQ((RECT{0, 105, 498, 404}), RectIn(quorvane.report, form));

    std::vector<HWND> panelOrder = Children(quorvane.panel);
    std::vector<HWND> tabOrder;
    for (HWND child : panelOrder)
        for (const ControlCase& c : Layout)
            if (quorvane.*c.control == child) tabOrder.push_back(child);
    ASSERT_EQ(std::size(Layout), tabOrder.size());
    for (size_t i = 0; i < std::size(Layout); ++i) {
        const ControlCase& c = Layout[i];
        SCOPED_TRACE(c.name);
        HWND control = quorvane.*c.control;
        EXPECT_EQ(control, tabOrder[i]) << "tab order " << i;
        EXPECT_EQ(c.rect, RectIn(control, quorvane.panel));
        EXPECT_EQ(c.visible, HasStyle(control, WS_VISIBLE));
        EXPECT_EQ(c.enabled, IsWindowEnabled(control) != FALSE);
        EXPECT_EQ(c.tabStop, HasStyle(control, WS_TABSTOP));
        if (c.buttonType >= 0) {
            EXPECT_EQ(c.buttonType, GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK);
        }
    }
    EXPECT_EQ(BST_UNCHECKED, SendMessageA(quorvane.randomBox, BM_GETCHECK, 0, 0));
    RECT label = RectIn(quorvane.dataLabel, quorvane.panel);
    EXPECT_EQ(16, label.left);
    EXPECT_EQ(72, label.top);
    EXPECT_EQ("No Data", quorvane.Label());
    EXPECT_TRUE(IsWindowVisible(quorvane.dataLabel));
    EXPECT_TRUE(quorvane.HiddenControlsHidden());

    // The report area: empty, editable, both scroll bars always there.
    EXPECT_EQ("", TextOf(quorvane.report));
    EXPECT_TRUE(
        HasStyle(quorvane.report, WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_DISABLENOSCROLL));
    EXPECT_FALSE(HasStyle(quorvane.report, ES_READONLY));
}

TEST_F(MainWindowE2E, LoadsThroughTheOpenDialogAndAppendsEveryReport) {
    std::string data = EightStudiesExample();
    ASSERT_TRUE(quorvane.LoadThroughDialog(data));
    ASSERT_TRUE(WaitUntil([&] { return quorvane.Label() == "eight-studies.txt: 8 studies"; }))
        << quorvane.Label();
    EXPECT_TRUE(quorvane.AnalyzeEnabled());
    ASSERT_TRUE(MakeForeground(quorvane.form));
    EXPECT_TRUE(ShowsText(quorvane.dataLabel, "eight-studies.txt: 8 studies"));

    std::vector<std::string> fixed = ExpectedReport("eight-studies-fixed.txt", data);
    std::vector<std::string> random = ExpectedReport("eight-studies.txt", data);
    ASSERT_TRUE(quorvane.Analyze());
    EXPECT_EQ(fixed, quorvane.Report());

    quorvane.SetRandomEffects(true);
    ASSERT_TRUE(quorvane.Analyze());
    std::vector<std::string> expected = fixed;
    expected.insert(expected.end(), random.begin(), random.end());
    EXPECT_EQ(expected, quorvane.Report());

    // Pressed again: one more identical report, starting with the path again.
    ASSERT_TRUE(quorvane.Analyze());
    expected.insert(expected.end(), random.begin(), random.end());
    EXPECT_EQ(expected, quorvane.Report());
    EXPECT_TRUE(quorvane.HiddenControlsHidden());
}

TEST_F(MainWindowE2E, CancellingTheDialogChangesNothing) {
    ASSERT_TRUE(quorvane.CancelLoad());
    EXPECT_EQ("No Data", quorvane.Label());
    EXPECT_FALSE(quorvane.AnalyzeEnabled());
    std::string data = EightStudiesCopy(folder);
    ASSERT_TRUE(quorvane.LoadThroughDialog(data));
    ASSERT_TRUE(WaitUntil([&] { return quorvane.Label() == "eight-studies.txt: 8 studies"; }));
    ASSERT_TRUE(quorvane.CancelLoad());
    EXPECT_EQ("eight-studies.txt: 8 studies", quorvane.Label());
    EXPECT_TRUE(quorvane.AnalyzeEnabled());
}

struct FailedLoadCase {
    const char* file;
    const char* content;
    const char* message; // "{path}" stands for the file's full path
};

std::string WithPath(std::string text, const std::string& path) {
    size_t at = text.find("{path}");
    if (at != std::string::npos) text.replace(at, 6, path);
    return text;
}

TEST_F(MainWindowE2E, FailedLoadsShowTheMessageAndKeepLabelAndStates) {
    const FailedLoadCase cases[] = {
        {"comma.txt", "Effect Variance\r\n0,5 0.1\r\n", "Error reading values from {path}."},
        {"zero.txt", "Effect Variance\r\n0.5 0.1\r\n0.2 0\r\n",
         "You cannot have studies with a variance of zero."},
        {"trailing-empty-line.txt", "Effect Variance\r\n0.5 0.1\r\n\r\n",
         "You cannot have studies with a variance of zero."},
    };
    std::string good = EightStudiesCopy(folder);
    for (int round = 0; round < 2; ++round) {
        // Round 0 starts with no data, round 1 after a good load.
        if (round == 1) {
            ASSERT_TRUE(quorvane.LoadThroughDialog(good));
            ASSERT_TRUE(WaitUntil([&] { return quorvane.AnalyzeEnabled(); }));
        }
        std::string label = quorvane.Label();
        for (const FailedLoadCase& c : cases) {
            SCOPED_TRACE(std::string(c.file) + " round " + std::to_string(round));
            std::string path = folder.Write(c.file, c.content);
            ASSERT_TRUE(quorvane.LoadThroughDialog(path));
            HWND box = quorvane.WaitForMessageBox();
            ASSERT_TRUE(box);
            MessageBoxInfo info = ReadMessageBox(box);
            EXPECT_EQ(WithPath(c.message, path), info.text);
            EXPECT_TRUE(info.errorIcon);
            EXPECT_TRUE(info.onlyOk);
            ASSERT_TRUE(DismissMessageBox(box));
            EXPECT_EQ(label, quorvane.Label());
            EXPECT_EQ(round == 1, quorvane.AnalyzeEnabled());
        }
    }
    // The report is of the data set actually loaded, the good one.
    ASSERT_TRUE(quorvane.Analyze());
    EXPECT_EQ(ExpectedReport("eight-studies-fixed.txt", good), quorvane.Report());
}

TEST_F(MainWindowE2E, AFileThatCannotBeOpenedGoesToTheExceptionHandler) {
    std::string good = EightStudiesCopy(folder);
    ASSERT_TRUE(quorvane.LoadThroughDialog(good));
    ASSERT_TRUE(WaitUntil([&] { return quorvane.AnalyzeEnabled(); }));
    std::string locked = folder.Path("locked.txt");
    ASSERT_TRUE(CopyFileA(EightStudiesExample().c_str(), locked.c_str(), FALSE));
    // Another program holds the file open without sharing it.
    HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    ASSERT_TRUE(quorvane.LoadThroughDialog(locked));
    HWND box = quorvane.WaitForMessageBox();
    CloseHandle(holder);
    ASSERT_TRUE(box);
    MessageBoxInfo info = ReadMessageBox(box);
    EXPECT_EQ("Cannot open the file " + locked + ".", info.text);
    EXPECT_TRUE(info.errorIcon);
    ASSERT_TRUE(DismissMessageBox(box));
    EXPECT_TRUE(IsWindowVisible(quorvane.form));
    EXPECT_EQ("eight-studies.txt: 8 studies", quorvane.Label());
}

// How many floating-point overflows the bug-report file beside the program counts: Quorvane's
// settings save every report there and count a repeated one ("count", 1 when absent).
uint32_t SavedOverflowReports() {
    std::ifstream file(WindowsPath(QV_BINARY_DIR "/bugreport.txt"), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    uint32_t total = 0;
    for (const std::string& report : qv::SplitReportFile(content.str())) {
        if (qv::ExtractHeaderItem(report, "exception message").rfind("Floating point overflow", 0))
            continue;
        const std::string count = qv::ExtractHeaderItem(report, "count");
        total += count.empty() ? 1u
                               : static_cast<uint32_t>(std::strtoul(count.c_str(), nullptr, 10));
    }
    return total;
}

TEST_F(MainWindowE2E, AnArithmeticTrapKeepsTheLinesSoFarAndTheWindowOpen) {
    const uint32_t savedBefore = SavedOverflowReports();
    std::string data = folder.Write("overflow.txt", "Effect Variance\r\n1e200 1\r\n1e200 1\r\n");
    ASSERT_TRUE(quorvane.LoadThroughDialog(data));
    ASSERT_TRUE(WaitUntil([&] { return quorvane.AnalyzeEnabled(); }));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Press(quorvane.analyzeButton);
        HWND box = quorvane.WaitForMessageBox();
        ASSERT_TRUE(box);
        MessageBoxInfo info = ReadMessageBox(box);
        EXPECT_EQ(0u, info.text.find("Floating point overflow")) << info.text;
        EXPECT_TRUE(info.errorIcon);
        ASSERT_TRUE(DismissMessageBox(box));
        EXPECT_TRUE(IsWindowVisible(quorvane.form));
        // Each run appended its lines up to the trap: path ... "Basic FailSafe Numbers".
        std::vector<std::string> report = quorvane.Report();
        ASSERT_EQ(static_cast<size_t>(14 * run), report.size());
        EXPECT_EQ(data, report[14 * (run - 1)]);
        EXPECT_EQ("Basic FailSafe Numbers", report.back());
        // The trap went through the crash reporter, which saved (or counted) its report before
        // the message was shown.
        EXPECT_TRUE(WaitUntil([&] { return SavedOverflowReports() == savedBefore + run; }))
            << SavedOverflowReports() << " saved, " << savedBefore << " before";
    }
}

// Sets the user's decimal separator for the programs started while it lives, then puts the
// previous one back.
class DecimalSeparator {
public:
    explicit DecimalSeparator(const char* separator) {
        char previous[8] = ".";
        DWORD size = sizeof previous;
        RegGetValueA(HKEY_CURRENT_USER, Key, "sDecimal", RRF_RT_REG_SZ, nullptr, previous, &size);
        previous_ = previous;
        Set(separator);
    }
    ~DecimalSeparator() { Set(previous_.c_str()); }

private:
    static constexpr const char* Key = "Control Panel\\International";
    static void Set(const char* separator) {
        RegSetKeyValueA(HKEY_CURRENT_USER, Key, "sDecimal", REG_SZ, separator,
                        static_cast<DWORD>(lstrlenA(separator) + 1));
    }
    std::string previous_;
};

TEST(MainWindowLocaleE2E, ReportNumbersUseTheUsersDecimalSeparator) {
    DecimalSeparator comma(",");
    TempFolder folder;
    std::string data = EightStudiesCopy(folder);
    QuorvaneWindow quorvane;
    ASSERT_TRUE(quorvane.Ready());
    quorvane.SetRandomEffects(true);
    ASSERT_TRUE(quorvane.LoadThroughDialog(data));
    ASSERT_TRUE(WaitUntil([&] { return quorvane.AnalyzeEnabled(); }));
    ASSERT_TRUE(quorvane.Analyze());
    std::vector<std::string> report = quorvane.Report();
    EXPECT_EQ(ExpectedReport("eight-studies-comma.txt", data), report);
    EXPECT_EQ("Grand Mean = 0,34480519", report.size() > 5 ? report[5] : "");
    EXPECT_EQ(0u, quorvane.Close().value_or(99));
}

std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* chars = static_cast<const char*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

TEST_F(MainWindowE2E, TheReportCanBeCopiedAndTypedInto) {
    std::string data = EightStudiesCopy(folder);
    ASSERT_TRUE(quorvane.LoadThroughDialog(data));
    ASSERT_TRUE(WaitUntil([&] { return quorvane.AnalyzeEnabled(); }));
    ASSERT_TRUE(quorvane.Analyze());
    // Select all and copy, then type at the end, through the control's own messages: real
    // keyboard and mouse input under Wine in a freshly made prefix can leave the foreground with
    // another window, which made this test fail on clean machines for reasons outside the
    // program. The messages exercise the same selection, clipboard and editing paths.
    SendMessageA(quorvane.report, EM_SETSEL, 0, -1);
    SendMessageA(quorvane.report, WM_COPY, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Paragraphs(ClipboardText()) == quorvane.Report(); }))
        << ClipboardText();
    // Typed text at the end; the next report starts on a paragraph of its own after it.
    SendMessageA(quorvane.report, EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
    PostMessageA(quorvane.report, WM_CHAR, 'q', 1);
    ASSERT_TRUE(WaitUntil([&] { return quorvane.Report().back() == "q"; }));
    ASSERT_TRUE(quorvane.Analyze());
    std::vector<std::string> expected = ExpectedReport("eight-studies-fixed.txt", data);
    std::vector<std::string> twice = expected;
    twice.back() = "q";
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(twice, quorvane.Report());
}

BOOL CALLBACK FindEdit(HWND child, LPARAM found) {
    if (ClassOf(child) != "Edit") return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

std::wstring WideClipboardText() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// A file whose name no 8-bit code page holds: chosen in the dialog, loaded, named in the
// status label, and the report's first line (copied as the user would) is its full path.
TEST_F(MainWindowE2E, AFileNamedInAnyLanguageLoads) {
    const std::wstring name = L"\u7814\u7a76 \u03a9mega.txt";
    const std::string where = folder.Path(""); // an ASCII temporary folder
    const std::wstring path = std::wstring(where.begin(), where.end()) + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const char content[] = "Effect Variance\r\n0.5 0.04\r\n0.3 0.09\r\n";
    DWORD written = 0;
    WriteFile(file, content, sizeof content - 1, &written, nullptr);
    CloseHandle(file);

    Press(quorvane.loadButton);
    HWND dialog = WaitForWindow(quorvane.program.Id(), "#32770", "Open");
    ASSERT_TRUE(dialog);
    // The file name box: an edit inside the name combo box (at any depth), or a plain edit.
    HWND combo = GetDlgItem(dialog, 0x47C);
    HWND edit = combo ? nullptr : GetDlgItem(dialog, 0x480);
    if (combo) {
        EnumChildWindows(combo, FindEdit, reinterpret_cast<LPARAM>(&edit));
    }
    ASSERT_TRUE(edit);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    Press(GetDlgItem(dialog, IDOK));
    ASSERT_TRUE(WaitForWindowGone(dialog));
    const std::wstring label = name + L": 2 studies";
    ASSERT_TRUE(WaitUntil([&] {
        wchar_t text[128] = {};
        GetWindowTextW(quorvane.dataLabel, text, 128);
        return label == text;
    })) << quorvane.Label();
    DeleteFileW(path.c_str());
    ASSERT_TRUE(quorvane.Analyze());
    SendMessageA(quorvane.report, EM_SETSEL, 0, -1);
    SendMessageA(quorvane.report, WM_COPY, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return WideClipboardText().starts_with(path + L"\r\n"); }))
        << ClipboardText();
}

TEST_F(MainWindowE2E, ScreenshotWithAReport) {
    // A short, plain path reads better in the picture than the temporary folder's.
    const std::string examples = "C:\\Examples";
    CreateDirectoryA(examples.c_str(), nullptr);
    std::string data = examples + "\\eight-studies.txt";
    CopyFileA(EightStudiesExample().c_str(), data.c_str(), FALSE);
    quorvane.SetRandomEffects(true);
    ASSERT_TRUE(quorvane.LoadThroughDialog(data));
    ASSERT_TRUE(WaitUntil([&] { return quorvane.AnalyzeEnabled(); }));
    ASSERT_TRUE(quorvane.Analyze());
    ASSERT_TRUE(MakeForeground(quorvane.form));
    Sleep(300); // let the window repaint after the dialog
    EXPECT_TRUE(CaptureWindow(quorvane.form, ScreenshotPath("main-window-report.bmp")));
    DeleteFileA(data.c_str());
    RemoveDirectoryA(examples.c_str());
}

} // namespace
