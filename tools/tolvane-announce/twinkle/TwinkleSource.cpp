/*
 * Takes call events from a local stream socket, one message a connection, and turns them into
 * calls for the sink. Open must succeed before Run, which serves one connection at a time on its
 * own thread: the peer's user is checked, the message read to its end and decoded, and its trigger
 * decides between Incoming and Ended. Stop ends both waits, the one for a connection and the one
 * for a message, through stop_ and wakeup_, which they share.
 */
#include "TwinkleSource.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "HookSocket.h"
#include "UntrustedText.h"

namespace tolvane::announce::twinkle {
namespace {

constexpr const char *kSource = "twinkle";
// A hook sends at once; one that does not is given up after this.
constexpr int kReadTimeoutMs = 1000;

std::string Variable(const std::map<std::string, std::string> &variables, const char *name)
{
    const auto found = variables.find(name);
    return found != variables.end() ? found->second : std::string();
}

}  // namespace

TwinkleSource::TwinkleSource(std::string socketPath, SourceLines lines,
                             std::function<void(Clock::time_point)> incomingRead)
    : path_(std::move(socketPath)), say_(std::move(lines)), incomingRead_(std::move(incomingRead))
{
}

void TwinkleSource::Stop()
{
    // The flag is set before the wake-up, so a loop that is woken finds it set.
    stop_ = true;
    wakeup_.Wake();
}

bool TwinkleSource::Open(std::string &error)
{
    const std::string directory = DefaultSocketDirectory(path_);
    if (!directory.empty() && !PrepareSocketDirectory(directory, error)) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the copy below includes: a path as
    // long as sun_path is refused, one byte less fits.
    if (path_.size() >= sizeof address.sun_path) {
        error = "the socket path " + path_ + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const auto *generic = reinterpret_cast<const sockaddr *>(&address);

    // Non-blocking, so that accept4 cannot hang when a client has gone between poll and accept.
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (lstat(path_.c_str(), &info) == 0) {
        // A socket left behind is taken over; one that answers is another
        // announcer's.
        if (!S_ISSOCK(info.st_mode)) {
            error = path_ + " is there and is not a socket";
            close(s);
            return false;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connect succeeds only while a process listens; the file alone, left by one that ended,
        // refuses it and is unlinked below, as bind fails on a path that exists.
        const bool answered = probe >= 0 && connect(probe, generic, sizeof address) == 0;
        if (probe >= 0) {
            close(probe);
        }
        if (answered) {
            error = "another announcer listens on " + path_;
            close(s);
            return false;
        }
        unlink(path_.c_str());
    }
    // Only the user may connect: the socket's mode, and the peer
    // credentials of every connection.
    const mode_t before = umask(0177);
    const bool bound = bind(s, generic, sizeof address) == 0;
    // Kept at once, because later calls may change errno; a failed listen is told from errno
    // itself.
    const int bindError = errno;
    umask(before);
    if (!bound || listen(s, 16) != 0) {
        error = "cannot listen on " + path_ + ": " + std::strerror(bound ? errno : bindError);
        close(s);
        return false;
    }
    listener_ = s;
    return true;
}

// Appends to `message` until the peer closes its end, which is what marks a message complete.
// False on a read error, on more than kHookMessageLimit bytes, when the time is up or when the
// source is stopping.
bool TwinkleSource::ReadMessage(int connection, std::string &message)
{
    // One deadline for the whole message, not for each read: if the first bytes come after 300 ms,
    // about 700 ms are left for the rest.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(connection, buffer, sizeof buffer);
        if (got > 0) {
            message.append(buffer, static_cast<std::size_t>(got));
            if (message.size() > kHookMessageLimit) {
                return false;
            }
            continue;
        }
        if (got == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        // Looked at only when no data is waiting, so bytes that have already arrived are still
        // read after the deadline; the size limit bounds that.
        if (left <= 0 || stop_) {
            return false;
        }
        pollfd polled[2] = {{connection, POLLIN, 0},
                            {static_cast<int>(wakeup_.Handle()), POLLIN, 0}};
        // The result is not needed: whatever ended the wait, the next read finds data, the end or
        // EAGAIN, and the last of these leads back to the checks of time and stop_.
        poll(polled, 2, static_cast<int>(left));
    }
}

IncomingCall CallFromHook(const std::string &id, const SipAddress &from,
                          const std::string &fromUser)
{
    IncomingCall call;
    call.id = id;
    call.caller = from;
    call.caller.displayName = host::RecoverUtf8(from.displayName);
    // Twinkle's own reading of the caller's user part, when it has one.
    if (!fromUser.empty()) {
        // Replaces only the number; the URI stays as read from the header.
        call.caller.number = fromUser;
    }
    return call;
}

void TwinkleSource::Handle(CallSink &sink, const std::map<std::string, std::string> &variables,
                           Clock::time_point readAt)
{
    const std::string trigger = Variable(variables, "TWINKLE_TRIGGER");
    const std::string id = Variable(variables, "SIP_CALL_ID");
    SipAddress from;
    // A SIP_FROM that cannot be read does not drop the event: its line just lacks the caller, and
    // an in_call still reaches the sink.
    const bool parsed =
        ReadNameAddr(Variable(variables, "SIP_FROM"), from) == NameAddrStatus::kRead;
    // As baresip's events show: the trigger, the caller's URI and name.
    std::string line = "< " + host::PrintableBare(trigger.empty() ? "(no trigger)" : trigger);
    if (parsed) {
        line += " " + host::PrintableBare(from.uri);
        if (from.hasDisplayName) {
            line += " " + host::PrintableText(from.displayName);
        }
    }
    say_(line);
    // The id is what ties a later Ended to its Incoming, so an event without one is of no use to
    // the sink.
    if (id.empty()) {
        say_("! skipped a Twinkle event without SIP_CALL_ID");
        return;
    }
    if (trigger == "in_call") {
        if (incomingRead_) {
            incomingRead_(readAt);
        }
        sink.Incoming(kSource, CallFromHook(id, from, Variable(variables, "SIP_FROM_USER")));
    } else if (trigger == "in_call_answered" || trigger == "in_call_failed" ||
               trigger == "local_release" || trigger == "remote_release") {
        // An answer ends the call for the sink just as a failure or a release does, so one call
        // may be ended twice, at in_call_answered and again at remote_release. Other triggers are
        // only printed.
        sink.Ended(kSource, id);
    }
}

void TwinkleSource::Serve(CallSink &sink)
{
    while (!stop_) {
        // Cleared before stop_ is read: a Stop that came earlier is seen in the flag, and one that
        // comes later makes the poll below return at once. In the other order a wake-up could be
        // cleared unseen and the poll would wait without limit.
        wakeup_.Clear();
        if (stop_) {
            break;
        }
        pollfd polled[2] = {{listener_, POLLIN, 0},
                            {static_cast<int>(wakeup_.Handle()), POLLIN, 0}};
        if (poll(polled, 2, -1) < 0 || (polled[0].revents & POLLIN) == 0) {
            continue;
        }
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            continue;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // The credentials come from the kernel, not from the message, and are checked before a
        // byte is read.
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != geteuid()) {
            say_("! refused a connection of user " + std::to_string(peer.uid) + " on " + path_ +
                 ": only user " + std::to_string(geteuid()) + "'s own Twinkle is heard");
            close(connection);
            continue;
        }
        std::string message;
        std::map<std::string, std::string> variables;
        const bool read = ReadMessage(connection, message);
        // Taken before decoding and printing, so that incomingRead_ gets the time the message was
        // complete.
        const auto readAt = Clock::now();
        // Closed before the event is handled, so the hook's connection does not stay open while
        // the sink works.
        close(connection);
        if (!read || !DecodeHookMessage(message, variables)) {
            say_("! skipped a message on " + path_ + " that is not a Twinkle event");
            continue;
        }
        Handle(sink, variables, readAt);
    }
}

int TwinkleSource::Run(CallSink &sink)
{
    if (listener_ < 0) {
        return 1;
    }
    say_("! listening for Twinkle's calls on " + path_);
    Serve(sink);
    close(listener_);
    // A second Run without another Open then returns 1 instead of polling a closed descriptor.
    listener_ = -1;
    unlink(path_.c_str());
    return 0;
}

}  // namespace tolvane::announce::twinkle
