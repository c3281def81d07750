// Fakes for the exception object's tests: a platform whose threads are std::threads with small
// ids of their own and whose memory map is what the test declares, a report builder that writes
// recognisable header items and sections, and a settings process over the program's own
// settings resource text (resources/QuorvaneSettings.txt).
#pragma once

#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/ExceptionPlatform.h"
#include "crashreport/pipeline/ReportBuilder.h"
#include "crashreport/pipeline/SettingsProcess.h"
#include "tests/pipeline/SettingsTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace qv {

class TFakeExceptionPlatform final : public IExceptionPlatform {
public:
    static constexpr uint32_t kMainThread = 1;

    TFakeExceptionPlatform() { SetExceptionPlatform(this); }
    ~TFakeExceptionPlatform() { SetExceptionPlatform(nullptr); }

    // The test's own thread counts as the main thread unless a thread says otherwise.
    static uint32_t& ThreadIdSlot() {
        thread_local uint32_t id = 0;
        return id;
    }
    uint32_t CurrentThreadId() override {
        uint32_t& id = ThreadIdSlot();
        return id ? id : kMainThread;
    }
    uint32_t MainThreadId() override { return kMainThread; }

    bool StartWorker(TWorkerRoutine routine, void* argument, void*& handle,
                     uint32_t& threadId) override {
        if (!workersStart) return false;
        const uint32_t id = nextId_++;
        handle = new std::thread([=, this] {
            ThreadIdSlot() = id;
            routine(argument);
            ++workersFinished;
        });
        threadId = id;
        ++workersStarted;
        return true;
    }
    void FinishWorker(void* handle) override {
        auto* thread = static_cast<std::thread*>(handle);
        thread->join();
        delete thread;
    }
    // A std::thread cannot be ended from outside: the test's onEnd lets it run out instead.
    void EndWorker(void* handle) override {
        ++workersEnded;
        if (onEnd) onEnd();
        FinishWorker(handle);
    }
    void RaiseWorkerPriority(void* handle) override { raisedWorkers.push_back(handle); }
    void CloseThreadHandle(void* handle) override { closedHandles.push_back(handle); }
    IProgressAlert* CreatePleaseWait(const char* title) override {
        pleaseWaitTitles.push_back(title ? title : "");
        return pleaseWait;
    }
    TScreenshotRef TakeScreenshot(bool applicationOnly) override {
        ++screenshots;
        lastApplicationOnly = applicationOnly;
        return screenshot;
    }

    // Memory: readable ranges and image ranges as declared.
    void Readable(const void* address, size_t size) { readable_.push_back({address, size}); }
    void Image(const void* address, size_t size) { images_.push_back({address, size}); }
    bool InLoadedImage(const void* address) override { return Inside(images_, address, 1); }
    bool ReadMemory(const void* address, void* destination, size_t size) override {
        if (!Inside(readable_, address, size)) return false;
        std::memcpy(destination, address, size);
        return true;
    }

    // The synchronous pass: reachable or not; when answering, the pass runs on a thread that
    // carries the main thread's id.
    bool MainThreadReachable() override { return reachable; }
    bool CallOnMainThread(TFireHandlersParams& params) override {
        ++mainThreadCalls;
        if (!answers) return false;
        std::thread main([&] {
            ThreadIdSlot() = kMainThread;
            RunSynchronousHandlerPass(params);
        });
        main.join();
        return true;
    }

    bool workersStart = true;
    std::atomic<int> workersStarted{0};
    std::atomic<int> workersEnded{0};
    std::atomic<int> workersFinished{0};
    std::function<void()> onEnd;
    std::vector<void*> raisedWorkers;
    IProgressAlert* pleaseWait = nullptr; // handed to every new object (no reference taken)
    std::vector<void*> closedHandles;
    std::vector<std::string> pleaseWaitTitles;
    int screenshots = 0;
    bool lastApplicationOnly = false;
    TScreenshotRef screenshot;
    bool reachable = false;
    bool answers = false;
    int mainThreadCalls = 0;

private:
    struct TRange {
        const void* start;
        size_t size;
    };
    static bool Inside(const std::vector<TRange>& ranges, const void* address, size_t size) {
        const auto value = reinterpret_cast<uintptr_t>(address);
        for (const TRange& range : ranges) {
            const auto start = reinterpret_cast<uintptr_t>(range.start);
            if (value >= start && value - start <= range.size && size <= range.size - (value - start))
                return true;
        }
        return false;
    }
    std::vector<TRange> readable_, images_;
    std::atomic<uint32_t> nextId_{100};
};

// Header "first" = "version 1", section "main" = "placeholder"; completion sets "main" to
// "complete" (after running the test's hook) and header "done"; the text is "name=content"
// lines.
class TFakeReportBuilder final : public IReportBuilder {
public:
    TFakeReportBuilder() { SetReportBuilder(this); }
    ~TFakeReportBuilder() { SetReportBuilder(nullptr); }

    void BuildFirstVersion(TIBvException&, IBvFields& header, IBvFields& sections) override {
        ++firstVersions;
        header.Add("first", "version 1");
        sections.Add("main", "placeholder");
    }
    void CompleteReport(TIBvException& exception, IBvFields& header,
                        IBvFields& sections) override {
        ++completions;
        if (IExceptionPlatform* platform = ExceptionPlatform())
            completingThread = platform->CurrentThreadId();
        if (duringCompletion) duringCompletion(exception);
        sections.SetContent("main", "complete");
        header.SetContent("done", "yes");
    }
    std::string AssembleText(TIBvException&, IBvFields& header, IBvFields& sections) override {
        ++assemblies;
        std::string text;
        for (IBvFields* part : {&header, &sections}) {
            part->Lock();
            for (int32_t i = 0; i < part->ItemCount(); ++i)
                text += part->ItemName(i) + "=" + part->Content(part->ItemName(i).c_str()) + "\n";
            part->Unlock();
        }
        if (afterAssembly) afterAssembly(); // before the text is handed back
        return text;
    }

    std::atomic<int> firstVersions{0};
    std::atomic<int> completions{0};
    std::atomic<int> assemblies{0};
    std::atomic<uint32_t> completingThread{0};
    std::function<void(TIBvException&)> duringCompletion;
    std::function<void()> afterAssembly;
};

// A settings process whose main module carries the program's settings resource, with the test's
// own lines in place of the program's lines of the same names.
class TExceptionSettings {
public:
    static constexpr uintptr_t kExe = 0x400000;

    explicit TExceptionSettings(const std::string& extraLines = std::string()) {
        const std::string text = extraLines + WithoutNamesOf(ProgramSettingsText(), extraLines);
        host.AddModule(kExe, "C:\\Quorvane\\Quorvane.exe", &text);
        host.main = host.reporter = TFakeSettingsHost::Handle(kExe);
    }

    static std::string ProgramSettingsText() {
        std::ifstream file(std::string(QV_SOURCE_DIR) + "/resources/QuorvaneSettings.txt");
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_FALSE(text.str().empty()) << "resources/QuorvaneSettings.txt not found";
        return text.str();
    }

    static std::string FirstWord(const std::string& line) {
        return line.substr(0, line.find_first_of(" \t"));
    }
    static std::string WithoutNamesOf(const std::string& text, const std::string& lines) {
        std::vector<std::string> names;
        std::istringstream own(lines);
        for (std::string line; std::getline(own, line);) names.push_back(FirstWord(line));
        std::string kept;
        std::istringstream program(text);
        for (std::string line; std::getline(program, line);)
            if (std::find(names.begin(), names.end(), FirstWord(line)) == names.end())
                kept += line + "\n";
        return kept;
    }

    TBvRef<TIBvException> Create(TExceptionCreateParams params = {}) {
        params.process = &process;
        return CreateException(params);
    }

    TFakeSettingsHost host;
    TSettingsProcess process{host};
};

} // namespace qv
