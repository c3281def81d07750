// wordstats: a small C++ program whose packed debug information is compared, instruction by
// instruction, with addr2line (compare-addr2line --all). It is built like the project's
// programs (static libstdc++, winpthreads and the run-time, none of them with DWARF) but from
// this file alone and with the source and build folders mapped to fixed names, so its bytes
// are the same in every clone and the comparison's verdict cannot depend on where the tree
// lies. It is never run by the tests; it still does what it says: counts words, lines and
// letters of text files, on a few threads, and prints tables of the results.
#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace wordstats {

// What one input gives.
struct TCounts {
    // Every line the source yields counts, empty ones included.
    size_t lines = 0;
    size_t words = 0;
    // Sum of the lengths of all words, so digits count here too; Print divides it by words to get
    // the mean word length of each input.
    size_t letters = 0;
    // Maps each lowered word to how often it occurs; ordered, so TReport::Add merges it into the
    // totals in word order.
    std::map<std::string, size_t> frequencies;
};

class TInputError : public std::runtime_error {
public:
    // The message joins the two parts, so TInputError("a.txt", "cannot be opened") reads "a.txt:
    // cannot be opened", while File() keeps the bare file name.
    TInputError(const std::string& file, const std::string& what)
        : std::runtime_error(file + ": " + what), file_(file) {}
    const std::string& File() const { return file_; }

private:
    std::string file_;
};

// A source of lines: a file, or text given on the command line.
class TSource {
public:
    virtual ~TSource() = default;
    virtual bool NextLine(std::string& line) = 0;
    virtual std::string Name() const = 0;
};

class TFileSource : public TSource {
public:
    // Throws when the stream fails to open, so every TFileSource that exists reads from an opened
    // file; the job in Run turns the throw into a report error.
    explicit TFileSource(const std::string& path) : path_(path), in_(path) {
        if (!in_) throw TInputError(path, "cannot be opened");
    }
    bool NextLine(std::string& line) override { return static_cast<bool>(std::getline(in_, line)); }
    std::string Name() const override { return path_; }

private:
    std::string path_;
    std::ifstream in_;
};

class TTextSource : public TSource {
public:
    explicit TTextSource(std::string text) : in_(std::move(text)) {}
    bool NextLine(std::string& line) override { return static_cast<bool>(std::getline(in_, line)); }
    std::string Name() const override { return "<text>"; }

private:
    std::istringstream in_;
};

// Takes the word by value and returns the changed copy; the unsigned char parameter keeps bytes
// above 0x7F from reaching std::tolower as negative values.
std::string Lowered(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

// Letters and digits make words; everything else separates them.
std::vector<std::string> SplitWords(const std::string& line) {
    // Example: "Don't stop-2x!" gives "don", "t", "stop" and "2x"; the program never sets a
    // locale, so under the default "C" locale bytes outside ASCII letters and digits separate
    // words.
    std::vector<std::string> words;
    std::string current;
    for (char c : line) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            current.push_back(c);
        } else if (!current.empty()) {
            words.push_back(Lowered(current));
            current.clear();
        }
    }
    // A word that runs to the end of the line has no separator after it, so it is flushed here.
    if (!current.empty()) words.push_back(Lowered(current));
    return words;
}

// Counts whitespace-separated tokens, not SplitWords words: "don't stop" gives 2 here but 3 words
// in CountSource.
int CountWords(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    int count = 0;
    while (in >> word)
        ++count;
    return count;
}

// Drains the source line by line and folds every word of SplitWords into the three totals and the
// frequency map.
TCounts CountSource(TSource& source) {
    TCounts counts;
    std::string line;
    while (source.NextLine(line)) {
        ++counts.lines;
        for (const std::string& word : SplitWords(line)) {
            ++counts.words;
            counts.letters += word.size();
            ++counts.frequencies[word];
        }
    }
    return counts;
}

// Returns T{} for no values; with an integral T the division would truncate, and Print uses it
// only with double.
template <class T> T Mean(const std::vector<T>& values) {
    if (values.empty()) return T{};
    T sum{};
    for (const T& v : values)
        sum += v;
    return sum / static_cast<T>(values.size());
}

// Sample deviation, dividing by n - 1, hence at least two values. Example: {3, 5} has mean 4 and
// squares 1 + 1 = 2, so sqrt(2 / 1) is about 1.41.
template <class T> T StandardDeviation(const std::vector<T>& values) {
    if (values.size() < 2) return T{};
    const T mean = Mean(values);
    T squares{};
    for (const T& v : values)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<T>(values.size() - 1));
}

// A queue of work shared by the counting threads.
class TWorkQueue {
public:
    // Notifies after the lock is released, so the woken worker does not block again on the mutex
    // at once; one job wakes one waiter.
    void Push(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }
    // After Close, Pop still hands out queued jobs and returns false only once none are left;
    // every waiter is woken so each can see that.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    bool Pop(std::function<void()>& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate guards against spurious wakeups; the wait ends only when a job is queued
        // or the queue is closed.
        ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        // Empty here means closed and drained, which ends the worker loop in Run.
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        // Jobs leave in the order they were pushed.
        jobs_.erase(jobs_.begin());
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::function<void()>> jobs_;
    bool closed_ = false;
};

class TReport {
public:
    // Called from several worker threads, hence the lock; the input's frequencies are added into
    // total_ for the overall word table.
    void Add(const std::string& name, const TCounts& counts) {
        std::lock_guard<std::mutex> lock(mutex_);
        rows_.emplace_back(name, counts);
        for (const auto& [word, n] : counts.frequencies)
            total_[word] += n;
    }
    void AddError(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(message);
    }
    void Print(std::ostream& out, size_t top) const;

private:
    // mutable so that the const Print can lock it as well.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, TCounts>> rows_;
    std::unordered_map<std::string, size_t> total_;
    std::vector<std::string> errors_;
};

void TReport::Print(std::ostream& out, size_t top) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rows are copied and sorted by name because workers finish in no fixed order; sorted, the
    // table comes out the same on every run.
    std::vector<std::pair<std::string, TCounts>> rows = rows_;
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out << std::left << std::setw(24) << "input" << std::right << std::setw(8) << "lines"
        << std::setw(8) << "words" << std::setw(10) << "letters" << "\n";
    std::vector<double> wordLengths;
    for (const auto& [name, counts] : rows) {
        out << std::left << std::setw(24) << name << std::right << std::setw(8) << counts.lines
            << std::setw(8) << counts.words << std::setw(10) << counts.letters << "\n";
        // Inputs with no words are left out of the statistics, which would otherwise divide by
        // zero.
        if (counts.words > 0)
            wordLengths.push_back(static_cast<double>(counts.letters) /
                                  static_cast<double>(counts.words));
    }
    // std::fixed and the precision stay set on out afterwards; the integer counts printed later
    // are not affected by them.
    out << std::fixed << std::setprecision(2) << "mean word length " << Mean(wordLengths)
        << " (sd " << StandardDeviation(wordLengths) << ")\n";
    std::vector<std::pair<std::string, size_t>> words(total_.begin(), total_.end());
    // top may exceed the number of distinct words; std::min keeps the sorted range and the loop
    // below inside the vector.
    std::partial_sort(words.begin(), words.begin() + std::min(top, words.size()), words.end(),
                      [](const auto& a, const auto& b) {
                          // Most frequent first, ties by word, so the order does not depend on the
                          // unordered_map's iteration. Example: {b:2, a:2, c:5} prints c, a, b.
                          return a.second != b.second ? a.second > b.second : a.first < b.first;
                      });
    for (size_t i = 0; i < std::min(top, words.size()); ++i)
        out << std::setw(4) << i + 1 << ". " << words[i].first << " " << words[i].second << "\n";
    for (const std::string& e : errors_)
        out << "error: " << e << "\n";
}

// The dynamic type of an exception in readable form, through the run-time's demangler.
std::string TypeName(const std::exception& e) {
    int status = 0;
    // With a null buffer the demangler allocates the result with malloc, hence the std::free
    // below; a status of 0 means it succeeded.
    char* text = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    // On failure the raw name from typeid is used; std::free of a null text does nothing.
    std::string name = status == 0 && text ? text : typeid(e).name();
    std::free(text);
    return name;
}

std::unique_ptr<TSource> OpenSource(const std::string& argument) {
    // rfind from position 0 only tests for the prefix; "text:a b" becomes a TTextSource over "a
    // b", named "<text>".
    if (argument.rfind("text:", 0) == 0) return std::make_unique<TTextSource>(argument.substr(5));
    return std::make_unique<TFileSource>(argument);
}

struct TOptions {
    size_t threads = 2;
    size_t top = 10;
    std::vector<std::string> inputs;
};

size_t ParseCount(const std::string& text, const char* what) {
    size_t used = 0;
    // std::stoul throws std::invalid_argument or std::out_of_range on text it cannot read; the
    // check below also rejects trailing characters, as in "4x", and zero.
    const unsigned long value = std::stoul(text, &used);
    if (used != text.size() || value == 0) throw std::invalid_argument(std::string("bad ") + what);
    return value;
}

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the end with no value after it falls through to the else branch and is
        // taken as an input.
        if (arg == "--threads" && i + 1 < argc) {
            options.threads = ParseCount(argv[++i], "thread count");
        } else if (arg == "--top" && i + 1 < argc) {
            options.top = ParseCount(argv[++i], "table size");
        } else {
            options.inputs.push_back(arg);
        }
    }
    if (options.inputs.empty()) throw std::invalid_argument("no input");
    return options;
}

void Run(const TOptions& options, TReport& report) {
    TWorkQueue queue;
    for (const std::string& input : options.inputs) {
        // Each job copies its input and refers to the report, which outlives every job because Run
        // joins all workers before it returns.
        queue.Push([input, &report] {
            try {
                const std::unique_ptr<TSource> source = OpenSource(input);
                report.Add(source->Name(), CountSource(*source));
            } catch (const std::exception& e) {
                report.AddError(TypeName(e) + ": " + e.what());
            }
        });
    }
    // All jobs are queued and the queue closed before any worker starts, so each worker drains it
    // and then stops; ParseCount rejects 0 threads, so at least one worker runs.
    queue.Close();
    std::vector<std::thread> workers;
    for (size_t i = 0; i < options.threads; ++i) {
        workers.emplace_back([&queue] {
            std::function<void()> job;
            while (queue.Pop(job))
                job();
        });
    }
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace wordstats

int main(int argc, char** argv) {
    try {
        const wordstats::TOptions options = wordstats::ParseOptions(argc, argv);
        wordstats::TReport report;
        wordstats::Run(options, report);
        report.Print(std::cout, options.top);
        // argv[1] exists because ParseOptions demands an input; it is the first argument as
        // written, an option included, counted by CountWords.
        std::cout << "words in the first argument: " << wordstats::CountWords(argv[1]) << "\n";
        return 0;
    } catch (const std::exception& e) {
        // Option errors end here with exit code 2; errors of single inputs only appear in the
        // report and leave the exit code 0.
        std::cerr << "wordstats: " << wordstats::TypeName(e) << ": " << e.what() << "\n"
                  << "usage: wordstats [--threads N] [--top N] FILE|text:TEXT...\n";
        return 2;
    }
}
