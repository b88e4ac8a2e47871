// A stranger's text in one of the watch source's console lines.
#pragma once

#include <string>

#include "UntrustedText.h"

namespace tolvane::announce::watch {

// `text` unquoted (an address, a dialog id): controls escaped; quoted, with
// its length, once it is too long for a line.
inline std::string Shown(const std::string &text)
{
    return text.size() <= support::kPrintedTextLimit ? support::EscapeControls(text)
                                                     : support::PrintableText(text);
}

}  // namespace tolvane::announce::watch
