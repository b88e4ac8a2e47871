/*
 * Matches the whole word after trimming and case folding, so " Anonymous " is withheld but
 * "anonymous1" is not.
 */
#include "Withheld.h"

#include "Strings.h"
#include "TextCase.h"

namespace tolvane::contacts {

bool IsWithheld(const std::string &number)
{
    const std::string word = FoldedCase(support::Trimmed(number, " \t\r\n"));
    return word.empty() || word == "anonymous" || word == "unavailable" || word == "restricted";
}

}  // namespace tolvane::contacts
