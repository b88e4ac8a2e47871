/*
 * Trims and lower-cases a copy of the number, then compares it whole with fixed words.
 */
#include "Withheld.h"

#include "Strings.h"

namespace tolvane::host {

bool IsWithheld(const std::string &number)
{
    std::string word = Trimmed(number, " \t\r\n");
    for (char &c : word) {
        // Folds ASCII letters only, whatever the locale.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return word.empty() || word == "anonymous" || word == "unavailable" || word == "restricted";
}

}  // namespace tolvane::host
