// tolvane-twinkle-hook: Twinkle's call script.  Twinkle starts it on every
// change of a call's state; it hands the call to the running announcer and
// ends.  It links the C library and the C++ runtime only, so that its start
// costs Twinkle's call no more than any small program's (the announcer's
// --twinkle-event does the same with the whole announcer loaded).
#include <cstdio>
#include <cstring>
#include <string>

#include "UntrustedText.h"
#include "twinkle/Hook.h"
#include "twinkle/HookSocket.h"

namespace {

// Reads the command line from left to right, settles on one socket path and passes it to the hook
// code, whose result becomes the exit status. Help, version and a bad argument end the program
// inside the loop, before any descriptor or socket work. Descriptors are dealt with before the
// hook runs.
constexpr int kUsageError = 2;

const char kUsage[] =
    "Usage: tolvane-twinkle-hook [--twinkle-socket PATH]\n"
    "Twinkle's call script for tolvane-announce --twinkle: Twinkle runs it on every\n"
    "change of a call's state; it hands the call (Twinkle's TWINKLE_TRIGGER,\n"
    "SIP_CALL_ID, SIP_FROM, SIP_FROM_USER and TWINKLE_USER_PROFILE, each cut to\n"
    "its bound, and which Twinkle runs it) to the announcer listening on the\n"
    "socket, and ends at once.  It prints nothing, keeps none of the files\n"
    "Twinkle leaves open to it, and exits 0 also when no announcer runs.\n"
    "\n"
    "Options:\n"
    "  --twinkle-socket PATH  the announcer's socket, as its own --twinkle-socket\n"
    "                       (default $XDG_RUNTIME_DIR/tolvane/twinkle.sock, or\n"
    "                       /tmp/tolvane-UID/twinkle.sock)\n"
    "  --twinkle-event      ignored: a script line written for tolvane-announce\n"
    "                       --twinkle-event works with only the program's name\n"
    "                       changed\n"
    "  -h, --help, --version\n"
    "\n"
    "Name it, with its full path, in each script setting of Twinkle's profile:\n"
    "script_incoming_call, script_in_call_answered, script_in_call_failed,\n"
    "script_local_release and script_remote_release.\n"
    "\n"
    "Exit status: 0 (whether or not an announcer took the call); 2 the command\n"
    "line is wrong.\n";

// Returns the status as well as printing, so main can report and leave in one return statement.
int UsageError(const std::string &error)
{
    std::fprintf(stderr, "tolvane-twinkle-hook: %s\nTry 'tolvane-twinkle-hook --help'.\n",
                 error.c_str());
    return kUsageError;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string socketPath;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The version macro must expand to a string literal, since it is joined to the name at
        // compile time.
        if (std::strcmp(argument, "--version") == 0) {
            std::puts("tolvane-twinkle-hook " TOLVANE_TWINKLE_HOOK_VERSION);
            return 0;
        }
        if (std::strcmp(argument, "--twinkle-event") == 0) {
            continue;
        }
        const char kSocket[] = "--twinkle-socket";
        // sizeof counts the terminating null, so 17 - 1 leaves the 16 characters to compare.
        const std::size_t length = sizeof kSocket - 1;
        // Sixteen equal characters guarantee that argument[16] exists, at worst as the terminator.
        // Checking it keeps a longer word such as --twinkle-sockets from matching; that one ends
        // as an unknown option.
        if (std::strncmp(argument, kSocket, length) == 0 &&
            (argument[length] == '\0' || argument[length] == '=')) {
            const char *value = argument[length] == '=' ? argument + length + 1 : nullptr;
            // The separate form consumes the next argument whatever it looks like:
            // "--twinkle-socket --help" takes "--help" as the path.
            if (value == nullptr && i + 1 < argc) {
                value = argv[++i];
            }
            if (value == nullptr || value[0] == '\0') {
                return UsageError("--twinkle-socket needs a path");
            }
            // A repeated option replaces the earlier path.
            socketPath = value;
            continue;
        }
        // An empty argument also lands here, and is reported as unexpected because its first
        // character is the terminator.
        return UsageError(
            std::string(argument[0] == '-' ? "unknown option '" : "unexpected argument '") +
            tolvane::support::PrintableBare(argument) + "'");
    }
    // Empty can only mean that the option was not given, as the loop refuses empty values.
    if (socketPath.empty()) {
        socketPath = tolvane::announce::twinkle::DefaultSocketPath();
    }
    tolvane::announce::twinkle::LeaveInheritedDescriptors();
    return tolvane::announce::twinkle::RunHook(socketPath);
}
