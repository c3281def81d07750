// The seam between the exception object and the bug report: the report installs one builder for
// the process (SetReportBuilder), and every exception object calls it to build the first version
// of the report's header and sections, to complete them and to assemble the text. With no
// builder installed the report stays empty (header and sections without items, text "") and
// every step succeeds without doing anything.
//
// The exception object owns the order and the threads: it calls BuildFirstVersion once, on first
// use of header, sections or text (or at creation for a report completed at once), inside a
// change bracket; CompleteReport once, on the worker thread it starts and owns (or on the calling
// thread for a report completed at once), and marks the report complete when it returns while the
// object is not being destroyed; AssembleText whenever the text is needed and no cached text is
// valid. A builder polls TIBvException::Destroying() in long steps and returns early when it is
// set. Builders report failure inside the report text and never throw; an exception escaping a
// builder is swallowed by the exception object.
#pragma once

#include "crashreport/pipeline/Fields.h"

#include <string>

namespace qv {

class TIBvException;

class IReportBuilder {
public:
    // Fills header and sections with their first content (placeholders for what the completion
    // fills in). Called with the exception's change bracket open.
    virtual void BuildFirstVersion(TIBvException& exception, IBvFields& header,
                                   IBvFields& sections) = 0;
    // Gives every section its final content; runs on the exception's worker thread (or the
    // calling thread for a report completed at once).
    virtual void CompleteReport(TIBvException& exception, IBvFields& header,
                                IBvFields& sections) = 0;
    // The report text from header and sections as they stand.
    virtual std::string AssembleText(TIBvException& exception, IBvFields& header,
                                     IBvFields& sections) = 0;

protected:
    ~IReportBuilder() = default;
};

// Installs the process's builder (null: none). The builder must live until it is replaced and
// no exception object uses it any more.
void SetReportBuilder(IReportBuilder* builder);
// The installed builder, or null.
IReportBuilder* ReportBuilder();

} // namespace qv
