// The study data set and its plain-text file.
//
// File format (8-bit text): the first line is a header and is discarded whatever it holds.
// Every following line holds one study: effect size, then variance, separated by white space;
// further columns are ignored. The number of studies is the number of lines minus one, lines
// being split at CR, LF or CR LF (a terminator at the very end opens no further line; empty
// lines count). Numbers are read stream-wise: each number skips white space and line ends, a
// token is a run of bytes above 32 of at most 64 characters, "." is the only decimal point,
// and reading at the end of the file gives 0.0. After the variance the rest of the line is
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
    ReadError,        // invalid token, empty file, unreadable file or too large for memory
    ZeroVariance,     // a study with variance 0
    NegativeVariance, // a study with a variance below 0
    TinyVariance,     // a variance so close to zero that its weight 1/v overflows a double
    OpenFailed,       // the file could not be opened at all
};

// Result of a load. Message is the exact text for the error message box (empty when Ok);
// Data is the new data set, valid only when Status is Ok.
struct LoadOutcome {
    LoadStatus Status = LoadStatus::Ok;
    std::string Message;
    StudyData Data;
    bool Ok() const { return Status == LoadStatus::Ok; }
};

// Message texts, used exactly as they stand.
std::string ReadErrorMessage(const std::string& fullPath); // "Error reading values from <path>."
extern const char* const kZeroVarianceMessage; // "You cannot have studies with a variance of zero."
extern const char* const
    kNegativeVarianceMessage; // "You cannot have studies with a negative variance."
extern const char* const kTinyVarianceMessage;
std::string OpenFailedMessage(const std::string& fullPath); // "Cannot open the file <path>."

// Reads the file at fullPath (an 8-bit path as the open-file dialog gives it) and parses it.
// Never throws for bad input. OpenFailed when the file cannot be opened at all (it vanished
// after the dialog closed, or is locked): the command-line tool prints Message; the window
// may show it in the same error box as the other load errors. ReadError also when the file
// cannot be read to its end or does not fit in memory.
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
