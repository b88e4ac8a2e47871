// The dialog-info documents (application/dialog-info+xml) a SIP server sends
// in the NOTIFYs of the dialog event package, as far as an announcer needs
// them: per dialog its id, direction, state and the remote party.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::announce::watch {

// Bodies longer than this are refused unread.
constexpr std::size_t kDialogInfoLimit = 64 * 1024;
// Documents with more dialogs than this are refused.
constexpr std::size_t kDialogLimit = 256;

struct Dialog {
    std::string id;
    std::string direction;       // "initiator", "recipient" or empty
    std::string state;           // "trying", "proceeding", "early", "confirmed", "terminated"
    std::string remoteIdentity;  // the remote party's URI, white space trimmed
    std::string remoteDisplay;   // its display attribute
    bool hasRemoteDisplay = false;
};

struct DialogInfo {
    unsigned long long version = 0;
    bool full = true;  // state="full": the document lists every dialog; "partial": the changed ones
    std::string entity;
    std::vector<Dialog> dialogs;
};

// Reads one document.  False, with a one-line reason in `error`, for a body
// over kDialogInfoLimit, one that is not well-formed XML, holds a document
// type declaration, is not a dialog-info document, lacks its version or state,
// or has a dialog without an id or state.
bool ReadDialogInfo(const std::string &body, DialogInfo &info, std::string &error);

}  // namespace tolvane::announce::watch
