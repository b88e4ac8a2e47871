// The watch source's own SIP addresses, read with libre: the watched URIs
// and the server they name.  (The callers in the dialog events are read as
// every source reads them, by SipAddress.)
#pragma once

#include <re.h>

#include <string>

namespace tolvane::announce::watch {

// The text a libre span holds; empty when it is unset.
std::string PlText(const pl &text);

// `text` read as a SIP URI into `decoded`; false when it is none.
bool DecodeUri(const std::string &text, uri &decoded);

// The watched server's host as the URI names it, and its port as text
// (5060 when the URI names none).
std::string HostOf(const uri &decoded);
std::string PortOf(const uri &decoded);

}  // namespace tolvane::announce::watch
