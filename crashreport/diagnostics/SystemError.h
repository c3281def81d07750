// The text side of system error messages: message-table texts come with line breaks that the
// one-line places showing them (report lines, dialog captions) cannot use, and an error without
// a text still needs a readable line. The Win32 side (win/SystemError.h) fetches the texts.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Every carriage return becomes a blank and every line feed is removed.
std::string FlattenSystemMessage(std::string text);

// The line for an error without a text: "Unknown error $" + the code in lower-case hex.
std::string UnknownSystemErrorText(uint32_t code);

} // namespace qv
