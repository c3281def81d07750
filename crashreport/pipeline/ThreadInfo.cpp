/*
 * Turns thread facts into the texts the report and the shared block use: a process id into the
 * block's name, a thread's list record and state into its section heading, and a creator's heading
 * into the created-by line.
 */
#include "crashreport/pipeline/ThreadInfo.h"

#include <cstdio>

namespace qv {

namespace {

// Upper-case hexadecimal without leading zeros, so 420 gives "1A4"; eight digits and the
// terminator fit the buffer.
std::string UpperHex(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

} // namespace

std::string ThreadInfoBufferName(uint32_t processId) {
    return "BrevantaThreadNameBuf$" + UpperHex(processId);
}

std::string ThreadSectionName(const TThreadSectionFacts& facts) {
    const TThreadInfo* info = facts.info;
    const bool hidden = info && info->Hidden();
    // A hidden thread drops out unless it faulted.
    if (hidden && !facts.exceptionThread) return {};
    std::string name;
    if (info && !info->name.empty() && !hidden) {
        name = info->name + " ($" + UpperHex(facts.threadId) + ")";
    } else {
        name = "thread $" + UpperHex(facts.threadId);
        if (info && !info->className.empty()) name += " (" + info->className + ")";
    }
    if (facts.suspended) name += " <suspended>";
    if (facts.priority != 0) name += " <priority:" + std::to_string(facts.priority) + ">";
    return name + ":";
}

std::string CreatedByLine(const std::string& creatorSectionName) {
    std::string creator = creatorSectionName;
    if (!creator.empty() && creator.back() == ':') creator.pop_back();
    return ">> created by " + creator + " at:";
}

} // namespace qv
