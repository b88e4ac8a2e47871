/*
 * Reads a credentials file into a map by realm and finds the entry for a server's challenge.
 * LoadCredentials reads the file and hands its text to Parse, whose reasons name a line; it puts
 * the path before them. For serves from the map of the last text that parsed.
 */
#include "Credentials.h"

#include "Strings.h"
#include "SystemText.h"
#include "UntrustedText.h"
#include "UserFile.h"

namespace tolvane::announce::watch {
namespace {

// A few lines; anything longer is not a credentials file.
constexpr std::size_t kCredentialsLimit = 64 * 1024;

}  // namespace

bool Credentials::Parse(const std::string &text, std::string &error)
{
    std::map<std::string, Credential> found;
    support::UserLines lines(text);
    std::string line;
    while (lines.Next(line)) {
        const std::string where = "line " + std::to_string(lines.Number());
        const std::size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos) {
            error = where + ": no USER:PASSWORD after the realm";
            return false;
        }
        const std::string realm = line.substr(0, blank);
        // The realm ends at the first blank and the user at the first colon after it: "home
        // bob:a:b" gives realm "home", user "bob" and password "a:b".
        const std::string rest = support::Trimmed(line.substr(blank + 1), " \t");
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = where + ": expected REALM USER:PASSWORD";
            return false;
        }
        if (colon + 1 == rest.size()) {
            error = where + ": an empty password";
            return false;
        }
        // emplace keeps the first entry and reports the second, so a repeated realm is an error
        // and not a silent choice between two passwords.
        if (!found.emplace(realm, Credential{rest.substr(0, colon), rest.substr(colon + 1)})
                 .second) {
            error = where + ": a second line for realm " + support::EscapeControls(realm);
            return false;
        }
    }
    // Reached only when every line was good; a failed Parse leaves the former entries as they
    // were.
    byRealm_ = std::move(found);
    return true;
}

const Credential *Credentials::For(const std::string &realm) const
{
    // The realm must match exactly, case included. The pointer returned leads into the map, so a
    // later successful Parse ends its use.
    auto at = byRealm_.find(realm);
    if (at == byRealm_.end()) {
        at = byRealm_.find("*");
    }
    return at != byRealm_.end() ? &at->second : nullptr;
}

bool LoadCredentials(const std::string &path, Credentials &credentials, std::string &error)
{
    std::string text;
    std::string reason;
    // Owner and mode are checked on what was opened, so the file cannot be
    // swapped between the check and the read.
    if (!contacts::ReadPrivateUserFile(path, kCredentialsLimit, text, reason)) {
        const std::string shown = support::PrintableSystemText(path);
        error = "cannot read " + shown + ": " + reason;
        // The hint hangs on the opening words of ReadPrivateUserFile's reason; other wording there
        // would lose it.
        if (reason.rfind("it is open to others", 0) == 0) {
            error += "; make it private: chmod 600 " + shown;
        }
        return false;
    }
    if (!credentials.Parse(text, reason)) {
        error = support::PrintableSystemText(path) + ", " + reason;
        return false;
    }
    return true;
}

}  // namespace tolvane::announce::watch
