#include "Hook.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "HookBounds.h"
#include "HookProcess.h"
#include "HookSocket.h"

namespace tolvane::announce::twinkle {
namespace {

// How long a send may take before the hook gives up.
constexpr int kSendTimeoutMs = 200;

bool SendAll(int s, const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t done = send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

void LeaveInheritedDescriptors()
{
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) {
        if (null >= 0) {
            dup2(null, fd);
        } else {
            close(fd);
        }
    }
    // Everything else: Twinkle's pipes and sockets among them.
    if (close_range(3, ~0U, 0) != 0) {
        const long most = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (most > 0 && most < 65536 ? most : 65536); ++fd) {
            close(fd);
        }
    }
}

int RunHook(const std::string &socketPath)
{
    // Only to the user's own socket, in the user's own private folder.
    const std::string directory = DefaultSocketDirectory(socketPath);
    if (!directory.empty() && !PrivateDirectory(directory)) {
        return 0;
    }
    struct stat info;
    if (lstat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != geteuid()) {
        return 0;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        return 0;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    std::map<std::string, std::string> variables;
    for (const char *name : kHookVariables) {
        if (const char *value = std::getenv(name)) {
            variables[name] = value;
        }
    }
    // The Twinkle that runs the hook, so that its calls end when it does.
    const std::string twinkle = HookTwinkle();
    if (!twinkle.empty()) {
        variables[kHookTwinkle] = twinkle;
    }
    // Cut to their bounds, whatever the caller sent: the trigger and the
    // call id always go.
    BoundHookVariables(variables);
    const std::string message = EncodeHookMessage(variables);

    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return 0;
    }
    timeval limit{0, kSendTimeoutMs * 1000};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        // The listener must be the user's own too.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid()) {
            SendAll(s, message);
        }
    }
    close(s);
    return 0;
}

}  // namespace tolvane::announce::twinkle
