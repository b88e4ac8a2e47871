// What is said for the current call.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane {

// The announcement for `callerNumber`, asking the host's number-description
// lookup (if one is registered) for a description: "Incoming call from
// <description>,   " or "Incoming call,   ".
std::u16string ComposeAnnouncement(const std::string &callerNumber);

// The host's 8-bit text as UTF-16; bytes 0x01 to 0x7F keep their codes.
std::u16string WidenText(const char *text, std::size_t length);

}  // namespace tolvane
