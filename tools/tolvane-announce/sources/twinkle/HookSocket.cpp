/*
 * Settles where the socket lies, readies the directory around it and converts variables to and
 * from the bytes sent. The default path comes from the environment or the user id, so both ends
 * must see the same values to meet. PrepareSocketDirectory creates or repairs the directory, while
 * PrivateDirectory only looks.
 */
#include "HookSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvane::announce::twinkle {
namespace {

constexpr const char *kSocketName = "twinkle.sock";

std::string DefaultDirectory()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls through to /tmp. "/run/user/1000" gives
    // "/run/user/1000/tolvane"; without it, user 1000 gets "/tmp/tolvane-1000".
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/tolvane";
    }
    return "/tmp/tolvane-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

}  // namespace

std::string DefaultSocketPath()
{
    return DefaultDirectory() + "/" + kSocketName;
}

std::string DefaultSocketDirectory(const std::string &socketPath)
{
    // The paths are compared as text, so another spelling of the default path counts as a
    // different one.
    return socketPath == DefaultSocketPath() ? DefaultDirectory() : std::string();
}

bool PrivateDirectory(const std::string &directory)
{
    struct stat info;
    // lstat looks at a link itself rather than its target, so a link fails the directory test.
    return lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & 0777) == 0700;
}

bool PrepareSocketDirectory(const std::string &directory, std::string &error)
{
    // An existing entry is no error yet; the checks below judge it. Only the last level is made,
    // so a missing parent fails here.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0) {
        error = "cannot use " + directory + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = directory + " is not a directory";
        return false;
    }
    // Type and owner are settled before the chmod, which follows links and, run as root, would
    // also change another user's directory.
    if (info.st_uid != geteuid()) {
        error = directory + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
                std::to_string(geteuid());
        return false;
    }
    if ((info.st_mode & 0777) != 0700 && chmod(directory.c_str(), 0700) != 0) {
        error = "cannot make " + directory + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string EncodeHookMessage(const std::map<std::string, std::string> &variables)
{
    std::string message;
    for (const auto &variable : variables) {
        message += variable.first + "=" + variable.second;
        // Appended as a single character: as a string literal, "\0" would add nothing.
        message += '\0';
    }
    return message;
}

bool DecodeHookMessage(const std::string &message, std::map<std::string, std::string> &variables)
{
    // Only the first '=' splits an entry, so B=x=y gives B the value x=y. A repeated name keeps
    // its last value, and an empty message is valid with no variables. After a false return the
    // map may hold the entries read before the fault.
    variables.clear();
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t end = message.find('\0', at);
        if (end == std::string::npos) {
            return false;  // cut short
        }
        const std::string entry = message.substr(at, end - at);
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            return false;
        }
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        at = end + 1;
    }
    return true;
}

}  // namespace tolvane::announce::twinkle
