// The study data set and its plain-text file.
//
// File format (8-bit text): the first line is a header and is discarded whatever it holds.
// Every following line holds one study: effect size, then variance, separated by white space;
// further columns are ignored. The number of studies is the number of lines minus one, lines
// being split at CR, LF or CR LF (a terminator at the very end opens no further line; empty
// lines count). Numbers are read stream-wise: each number skips white space and line ends, a
// token is a run of bytes above 32, "." is the only decimal point, and reading at the end of
// the file gives 0.0. A token longer than 64 characters is refused as an invalid number (it
// is never split into two numbers). After the variance the rest of the line is
// skipped up to and including the next LF (a lone CR does not end the skip).
//
// A load is all or nothing: on failure the caller keeps its previous data set (and path).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One loaded data set. The three arrays always hold StudyCount elements;
// Weights[i] = 1 / Variances[i]. FilePath is the full path of the file the set was read from;
// it travels with the data so that a report is always labelled with the file it analyses.
struct StudyData {
    int StudyCount = 0;
    std::vector<double> Effects, Variances, Weights;
    std::string FilePath;
};

enum class LoadStatus {
    Ok,
    ReadError,        // invalid or too long token, empty file, unreadable or too large file
    ZeroVariance,     // a study with variance 0
    NegativeVariance, // a study with a variance below 0
    TinyVariance,     // a variance so close to zero that its weight 1/v overflows a double
    OpenFailed,       // the file could not be opened at all (also a folder)
};

// A place in the file and what is found there, for the command-line tool (the window shows
// only the message). Lines count from 1 and end at CR, LF or CR LF, as for the study count;
// columns count bytes from 1, a tab being one. Line 0: about the whole file; column 0: about
// the whole line.
struct LoadNote {
    size_t Line = 0;
    size_t Column = 0;
    std::string Text;
    bool Empty() const { return Text.empty(); }
};

// "line 7, column 12: \"0,25\" is not a number", "line 4: ...", or the text alone.
std::string NoteText(const LoadNote& note);

// Result of a load. Message is the exact text for the error message box (empty when Ok);
// Data is the new data set, valid only when Status is Ok. Problem says where the first
// problem is (empty when Ok, and when the failure has no place, e.g. an unreadable file).
// Warnings name lines that the stream reading may misread, whatever the status: a line with
// fewer than two numbers and a study whose effect size and variance stand on two lines (the
// first of each kind, with the count of the others), and CR-only line ends.
struct LoadOutcome {
    LoadStatus Status = LoadStatus::Ok;
    std::string Message;
    StudyData Data;
    LoadNote Problem;
    std::vector<LoadNote> Warnings;
    bool Ok() const { return Status == LoadStatus::Ok; }
};

// Message texts, used exactly as they stand.
std::string ReadErrorMessage(const std::string& fullPath); // "Error reading values from <path>."
extern const char* const kZeroVarianceMessage; // "You cannot have studies with a variance of zero."
extern const char* const
    kNegativeVarianceMessage; // "You cannot have studies with a negative variance."
extern const char* const kTinyVarianceMessage;
std::string OpenFailedMessage(const std::string& fullPath); // "Cannot open the file <path>."

// Reads the file at fullPath (UTF-8, as the open-file dialog and the command-line tool give
// it; opened through the wide file functions on Windows, so any name works) and parses it.
// Never throws for bad input. OpenFailed when the file cannot be opened at all (it vanished
// after the dialog closed, is locked, or is a folder): the command-line tool prints Message;
// the window passes it to its exception handler. ReadError also when the file cannot be read
// to its end or does not fit in memory.
LoadOutcome LoadStudyFile(const std::string& fullPath);

// Parses file contents already in memory; fullPath only labels the data set and the messages.
// Used by LoadStudyFile, the tests and the fuzz target. Memory stays proportional to the size
// of the text, whatever line count it claims.
LoadOutcome ParseStudyText(std::string_view text, const std::string& fullPath);

// Texts derived from the data set, shared by the main window and the command-line tool.
extern const char* const kNoDataLabel; // "No Data": status label before any successful load
// The name part of a path (after the last '\\', '/' or ':').
std::string FileNamePart(const std::string& fullPath);
// Status label after a successful load: "trial.txt: 12 studies" (name part, ": ", n, " studies").
std::string DataLabelText(const StudyData& data);
