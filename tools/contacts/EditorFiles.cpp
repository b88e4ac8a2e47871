/*
 * Tells by the name alone which files of a folder to pass over, looking at its first and last
 * characters before its suffix.
 */
#include "EditorFiles.h"

namespace tolvane::host {
namespace {

// `suffix` must be in lower case, since only the name's letters are folded; a name that is nothing
// but the suffix does not match.
bool EndsWithNoCase(const std::string &name, const char *suffix)
{
    const std::string tail = suffix;
    if (name.size() <= tail.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = name[name.size() - tail.size() + i];
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (c != tail[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsHiddenOrTemporary(const std::string &name)
{
    // The test for an empty name must come first, as the others read its characters.
    if (name.empty() || name[0] == '.' || name.back() == '~' ||
        (name.size() > 1 && name[0] == '#' && name.back() == '#')) {
        return true;
    }
    for (const char *suffix : {".swp", ".tmp", ".part", ".bak"}) {
        if (EndsWithNoCase(name, suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace tolvane::host
