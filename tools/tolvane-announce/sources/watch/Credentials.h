// The credentials for servers that challenge a subscription: a private file
// (`--credentials FILE`) of lines "REALM USER:PASSWORD".  "*" as the realm
// stands for any realm without a line of its own; blank lines and lines
// starting with '#' are left out; the password is everything after the first
// ':' of the rest of the line.  Never printed: only realms and users are.
#pragma once

#include <map>
#include <string>

namespace tolvane::announce::watch {

struct Credential {
    std::string user;
    std::string password;
};

class Credentials {
public:
    // Parses the file's text.  False with a reason naming the line (never its
    // password) in `error`.
    bool Parse(const std::string &text, std::string &error);
    // The credential for `realm`, else for "*".  Null when there is none.
    const Credential *For(const std::string &realm) const;
    bool Empty() const { return byRealm_.empty(); }

private:
    std::map<std::string, Credential> byRealm_;
};

// Reads and parses the file at `path`.  Refused, with a reason in `error`,
// when the file is not a regular file, is not the user's own, or can be read
// or written by anyone else (its mode must allow nothing to group and others,
// as 0600 does).
bool LoadCredentials(const std::string &path, Credentials &credentials, std::string &error);

}  // namespace tolvane::announce::watch
