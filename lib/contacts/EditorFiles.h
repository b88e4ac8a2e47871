// The files of a folder of cards that hold nobody's card: hidden files (a
// synchroniser's card in the making, an editor's swap file) and the
// temporary and backup files editors leave beside the files they edit.
#pragma once

#include <string>

namespace tolvane::contacts {

// Whether a file named `name` (without its folder) is one of them: ".*",
// "*~", "#*#", "*.swp", "*.tmp", "*.part", "*.bak", in any case.
bool IsHiddenOrTemporary(const std::string &name);

}  // namespace tolvane::contacts
