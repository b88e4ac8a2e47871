/*
 * Reads lines of the form REALM USER:PASSWORD into a map keyed by realm and looks up the entry
 * that answers a server's challenge. LoadCredentials checks the file's type, owner and mode before
 * it reads the content and hands it to Parse, which replaces the map only when the whole text is
 * valid. Failures come back as false with a message that can name the file, the line or the realm
 * but leaves the password out.
 */
#include "Credentials.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Strings.h"
#include "UserFile.h"

namespace tolvane::announce::watch {
namespace {

// A few lines; anything longer is not a credentials file.
constexpr std::size_t kCredentialsLimit = 64 * 1024;

}  // namespace

bool Credentials::Parse(const std::string &text, std::string &error)
{
    std::map<std::string, Credential> found;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = "line " + std::to_string(number);
        line = host::Trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos) {
            error = where + ": no USER:PASSWORD after the realm";
            return false;
        }
        const std::string realm = line.substr(0, blank);
        const std::string rest = host::Trimmed(line.substr(blank + 1), " \t");
        // The first blank ends the realm and the first colon ends the user: "pbx bob:a:b" gives
        // realm pbx, user bob and password a:b.
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = where + ": expected REALM USER:PASSWORD";
            return false;
        }
        if (colon + 1 == rest.size()) {
            error = where + ": an empty password";
            return false;
        }
        // emplace keeps the first entry and reports false for a repeated realm, so the text is
        // refused rather than one line silently winning.
        if (!found.emplace(realm, Credential{rest.substr(0, colon), rest.substr(colon + 1)})
                 .second) {
            error = where + ": a second line for realm " + realm;
            return false;
        }
    }
    byRealm_ = std::move(found);
    return true;
}

const Credential *Credentials::For(const std::string &realm) const
{
    // An exact realm wins over the "*" entry. The pointer returned refers into byRealm_ and is
    // good until a later Parse replaces the map.
    auto at = byRealm_.find(realm);
    if (at == byRealm_.end()) {
        at = byRealm_.find("*");
    }
    return at != byRealm_.end() ? &at->second : nullptr;
}

bool LoadCredentials(const std::string &path, Credentials &credentials, std::string &error)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    if (status.st_uid != geteuid()) {
        error = path + " belongs to another user";
        return false;
    }
    // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves 0.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        error = path + " is open to others (mode " + mode + "); make it private: chmod 600 " + path;
        return false;
    }
    std::string text;
    std::string reason;
    if (!host::ReadUserFile(path, kCredentialsLimit, text, reason)) {
        error = "cannot read " + path + ": " + reason;
        return false;
    }
    if (!credentials.Parse(text, reason)) {
        error = path + ", " + reason;
        return false;
    }
    return true;
}

}  // namespace tolvane::announce::watch
