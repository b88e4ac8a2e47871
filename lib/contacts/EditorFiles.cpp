/*
 * Judges a folder entry by its name alone, without looking at the file.
 */
#include "EditorFiles.h"

#include "TextCase.h"

namespace tolvane::contacts {

bool IsHiddenOrTemporary(const std::string &name)
{
    if (name.empty() || name[0] == '.' || name.back() == '~' ||
        (name.size() > 1 && name[0] == '#' && name.back() == '#')) {
        return true;
    }
    const std::string folded = FoldedCase(name);
    for (const std::string suffix : {".swp", ".tmp", ".part", ".bak"}) {
        // The length test comes first, as the subtraction after it would wrap for a name shorter
        // than the suffix.
        if (folded.size() > suffix.size() &&
            folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace tolvane::contacts
