/*
 * Turns the messages of Twinkle's hook runs, which arrive over a Unix socket, into incoming,
 * answered and ended calls for a sink. Open must succeed before Run, which serves on one thread
 * until Stop sets a flag and wakes the wait. Each round of Serve polls the listener, the wakeup,
 * the open connections and the watched processes. What the connections brought gathers in one
 * list, and Report hands the messages in it to Handle. The round ends with the calls whose process
 * has exited.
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

#include "HookBounds.h"
#include "HookSocket.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::announce::twinkle {
namespace {

// How long the queue of connections waits when one cannot be taken.
constexpr int kAcceptPauseMs = 100;

// A variable that is missing reads as empty, so the callers treat the two alike.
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
    // The flag before the wake: the other way round, Serve could clear the wakeup, find the flag
    // still unset and go back to waiting.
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
    // The path needs room for its terminating zero, which the copy below takes along: with Linux's
    // 108 bytes, 107 characters fit and 108 do not.
    if (path_.size() >= sizeof address.sun_path) {
        error = "the socket path " + support::PrintableSystemText(path_) + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const auto *generic = reinterpret_cast<const sockaddr *>(&address);

    // Non-blocking, because Accept takes connections until the queue is empty and would hang on
    // the last accept4 otherwise.
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    // Whether another announcer owns the socket is the lock's to say: a
    // socket found without it was left behind, and is taken over.
    if (!lock_.Take(path_, error)) {
        close(s);
        return false;
    }
    struct stat info;
    // lstat, so that a symbolic link at the path is refused as itself and not judged by what it
    // points to. A socket left there has to go first, since bind fails on a path that exists.
    if (lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = support::PrintableSystemText(path_) + " is there and is not a socket";
            close(s);
            return false;
        }
        unlink(path_.c_str());
    }
    // Only the user may connect: the socket's mode, and the peer
    // credentials of every connection.
    const mode_t before = umask(0177);
    // The umask 0177 leaves 0600 of the 0777 a socket starts from. It holds for the whole process,
    // so the former one is put back right after bind, whether that worked or not.
    const bool bound = bind(s, generic, sizeof address) == 0;
    const int bindError = errno;
    umask(before);
    if (!bound || listen(s, SOMAXCONN) != 0) {
        const int reason = bound ? errno : bindError;  // before the text is made
        error = "cannot listen on " + support::PrintableSystemText(path_) + ": " +
                std::strerror(reason);
        close(s);
        return false;
    }
    // Set only once everything has worked: Run takes -1 to mean that the source is not open.
    listener_ = s;
    return true;
}

IncomingCall CallFromHook(const std::string &id, const SipAddress &from,
                          const std::string &fromUser)
{
    IncomingCall call;
    call.id = id;
    call.caller = from;
    call.caller.displayName = support::RecoverUtf8(from.displayName);
    // Twinkle's own reading of the caller's user part, when it has one.
    if (!fromUser.empty()) {
        call.caller.number = fromUser;
    }
    return call;
}

// The event is shown before it is judged, so one that is skipped leaves its line too. The trigger
// then decides what the sink hears; a trigger that is not named here gets the line and nothing
// more.
void TwinkleSource::Handle(CallSink &sink, const std::map<std::string, std::string> &variables,
                           Clock::time_point readAt)
{
    const std::string trigger = Variable(variables, "TWINKLE_TRIGGER");
    const std::string id = BoundedCallId(Variable(variables, "SIP_CALL_ID"));
    SipAddress from;
    // A SIP_FROM that cannot be read costs the line its caller but does not stop the event: an
    // in_call still reaches the sink.
    const bool parsed =
        ReadNameAddr(Variable(variables, "SIP_FROM"), from) == NameAddrStatus::kRead;
    // As baresip's events show: the trigger, the caller's URI and name.
    std::string line = "< " + support::PrintableBare(trigger.empty() ? "(no trigger)" : trigger);
    if (parsed) {
        line += " " + support::PrintableBare(from.uri);
        if (from.hasDisplayName) {
            line += " " + support::PrintableText(from.displayName);
        }
    }
    say_(line);
    if (id.empty()) {
        say_("! skipped a Twinkle event without SIP_CALL_ID");
        return;
    }
    if (trigger == "in_call") {
        ProcessIdentity twinkle;
        // A message without a readable identity is announced all the same, only without a process
        // to watch. One whose process has already ended is not, since Check would have nothing to
        // end the call by.
        if (ParseIdentity(Variable(variables, kHookTwinkle), twinkle) &&
            !twinkles_.Add(id, twinkle)) {
            say_("! Twinkle (pid " + std::to_string(twinkle.pid) + "), which reported call " +
                 support::PrintableBare(id) + ", has ended: the call is not announced");
            return;
        }
        if (incomingRead_) {
            // Called only for a call that goes on to the sink; the skipped ones have returned by
            // now.
            incomingRead_(readAt);
        }
        IncomingCall call = CallFromHook(id, from, Variable(variables, "SIP_FROM_USER"));
        call.line = Variable(variables, "TWINKLE_USER_PROFILE");
        sink.Incoming(Name(), call);
    } else if (trigger == "in_call_answered") {
        // Once answered, the call is no longer tied to its process, so Twinkle's exit does not
        // report it as ended later.
        twinkles_.Forget(id);
        sink.Answered(Name(), id);
    } else if (trigger == "in_call_failed" || trigger == "local_release" ||
               trigger == "remote_release") {
        // Forgotten before the sink hears of it, so that the process's exit does not end the same
        // call twice.
        twinkles_.Forget(id);
        sink.Ended(Name(), id);
    }
}

void TwinkleSource::Accept(std::vector<HookPeers::Done> &done)
{
    // Every connection waiting, each served beside the others.
    for (;;) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            // Interrupted, or the peer gave up while it was queued: neither says anything about
            // the next connection.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // An empty queue is the usual way out and sets no pause. After any other error Serve
            // leaves the listener out of its poll until the pause is over.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the queue waits a little,
                // rather than the loop spinning on it.
                acceptAgainAt_ = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
            }
            return;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel tells whose process connected. A connection for which it cannot is refused
        // like another user's, and so is root's (0) when the announcer runs as user 1000.
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != geteuid()) {
            say_.Problem("! refused a connection of user " + std::to_string(peer.uid) + " on " +
                         support::PrintableSystemText(path_) + ": only user " +
                         std::to_string(geteuid()) + "'s own Twinkle is heard");
            close(connection);
            continue;
        }
        // `done` goes along for connections that come to their end while this one is added.
        peers_.Add(connection, Clock::now(), done);
    }
}

void TwinkleSource::Report(CallSink &sink, const HookPeers::Done &done)
{
    using Kind = HookPeers::Done::Kind;
    switch (done.kind) {
        case Kind::kMessage:
            Handle(sink, done.variables, done.readAt);
            break;
        case Kind::kTooLarge:
            // No hook sends one; the call it names is not left ringing.
            if (done.callId.empty()) {
                say_.Problem("! refused a Twinkle event on " + support::PrintableSystemText(path_) +
                             " of more than " + std::to_string(kHookMessageLimit) +
                             " bytes; it names no call");
            } else {
                say_.Problem("! refused a Twinkle event on " + support::PrintableSystemText(path_) +
                             " of more than " + std::to_string(kHookMessageLimit) +
                             " bytes; its call " + support::PrintableBare(done.callId) + " ends");
                // The watch lets go of the call first, as for a call that ended in the usual way.
                twinkles_.Forget(done.callId);
                sink.Ended(Name(), done.callId);
            }
            break;
        case Kind::kNotAnEvent:
            say_("! skipped a message on " + support::PrintableSystemText(path_) +
                 " that is not a Twinkle event");
            break;
        case Kind::kSilent:
        case Kind::kDropped:
            break;  // said together: SayDropped
    }
}

void TwinkleSource::SayDropped(const std::vector<HookPeers::Done> &done)
{
    // One line for all the connections one round drops, of each kind.
    std::size_t silent = 0;
    std::size_t oldest = 0;
    for (const HookPeers::Done &one : done) {
        silent += one.kind == HookPeers::Done::Kind::kSilent ? 1 : 0;
        oldest += one.kind == HookPeers::Done::Kind::kDropped ? 1 : 0;
    }
    // 1 gives "a connection", 3 gives "3 connections".
    const auto connections = [](std::size_t count) {
        return count == 1 ? std::string("a connection") : std::to_string(count) + " connections";
    };
    if (silent > 0) {
        say_("! dropped " + connections(silent) + " on " + support::PrintableSystemText(path_) +
             " that sent no Twinkle event within " + std::to_string(HookPeers::kDeadlineMs / 1000) +
             " s");
    }
    if (oldest > 0) {
        say_("! dropped " + connections(oldest) + " on " + support::PrintableSystemText(path_) +
             ", the oldest of the " + std::to_string(HookPeers::kMostOpen) +
             " served at once, for newer ones");
    }
}

void TwinkleSource::EndCallsOfEndedTwinkles(CallSink &sink)
{
    // Check has already taken these calls out of the watch, so only the line and the sink are left
    // to do.
    for (const TwinkleProcesses::Ended &ended : twinkles_.Check()) {
        for (const std::string &id : ended.calls) {
            say_("! Twinkle (pid " + std::to_string(ended.process.pid) + ") has ended: its call " +
                 support::PrintableBare(id) + " ends");
            sink.Ended(Name(), id);
        }
    }
}

void TwinkleSource::Serve(CallSink &sink)
{
    std::vector<pollfd> polled;
    std::vector<HookPeers::Done> done;
    while (!stop_) {
        // Cleared before the flag is read: a Stop that came earlier is seen just below, and one
        // that comes later leaves the wakeup set, so the poll returns at once.
        wakeup_.Clear();
        if (stop_) {
            break;
        }
        polled.clear();
        const auto now = Clock::now();
        const bool accepting = now >= acceptAgainAt_;
        // The positions are fixed: 0 the listener, 1 the wakeup, from 2 on the open connections,
        // then the pidfds. While accepting pauses, -1 keeps the listener's place, as poll skips a
        // negative descriptor and sets its revents to 0.
        polled.push_back({accepting ? listener_ : -1, POLLIN, 0});
        polled.push_back({static_cast<int>(wakeup_.Handle()), POLLIN, 0});
        peers_.AppendPolled(polled);
        const std::size_t twinklesAt = polled.size();
        for (const int pidfd : twinkles_.Descriptors()) {
            polled.push_back({pidfd, POLLIN, 0});
        }
        int waitMs = peers_.WaitMs(now);
        // The shorter wait wins, and -1 stands for no limit. During a pause, connections that
        // allow 40 ms give 40, and connections without a limit give 100. The pause may stand in
        // for the one-second look at processes because it is shorter.
        const int checkMs = accepting ? twinkles_.CheckWithinMs() : kAcceptPauseMs;
        if (checkMs >= 0 && (waitMs < 0 || checkMs < waitMs)) {
            waitMs = checkMs;
        }
        if (poll(polled.data(), polled.size(), waitMs) < 0) {
            // revents tell nothing after a failed poll, so the round starts again.
            if (errno == EINTR) {
                continue;
            }
            say_.Problem(std::string("! cannot wait for Twinkle's calls: ") + std::strerror(errno));
            return;
        }
        done.clear();
        // First what the open connections sent, then the new ones.
        peers_.Serve(polled.data() + 2, Clock::now(), done);
        if ((polled[0].revents & POLLIN) != 0) {
            Accept(done);
        }
        SayDropped(done);
        for (const HookPeers::Done &one : done) {
            Report(sink, one);
        }
        // Processes without a pidfd cannot wake the poll, so while there is one, each round looks.
        // This comes after the reports, so a call answered just before Twinkle exits is forgotten
        // first and not ended here.
        bool twinkleEnded = twinkles_.CheckWithinMs() >= 0;
        // Only the poll's results are read here. A report may have closed some of these
        // descriptors since, which does no harm, as Check polls those still watched anew.
        for (std::size_t i = twinklesAt; i < polled.size(); ++i) {
            twinkleEnded = twinkleEnded || polled[i].revents != 0;
        }
        if (twinkleEnded) {
            EndCallsOfEndedTwinkles(sink);
        }
    }
}

int TwinkleSource::Run(CallSink &sink)
{
    if (listener_ < 0) {
        return 1;
    }
    say_("! listening for Twinkle's calls on " + support::PrintableSystemText(path_));
    Serve(sink);
    close(listener_);
    listener_ = -1;
    // The lock is still held here, so an announcer starting now fails in Take, and the socket
    // removed is not another's.
    unlink(path_.c_str());
    return 0;
}

}  // namespace tolvane::announce::twinkle
