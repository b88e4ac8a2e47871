// The Unix socket between Twinkle's call scripts (tolvane-twinkle-hook, or
// tolvane-announce --twinkle-event) and the announcer: where it is, how its
// directory is kept private, and what one script run sends over it.
#pragma once

#include <map>
#include <string>

namespace tolvane::announce::twinkle {

// $XDG_RUNTIME_DIR/tolvane/twinkle.sock, else /tmp/tolvane-UID/twinkle.sock.
std::string DefaultSocketPath();
// The folder of the default socket path; empty for another path.
std::string DefaultSocketDirectory(const std::string &socketPath);

// Makes `directory` (one level) if it is missing, mode 0700.  It must be a
// directory of the user's own, not a link; one of the user's own with other
// permissions is set to 0700.  False with the reason in `error`.
bool PrepareSocketDirectory(const std::string &directory, std::string &error);
// Whether `directory` is the user's own directory, mode 0700, not a link.
bool PrivateDirectory(const std::string &directory);

// The variables a script run hands over.
constexpr const char *kHookVariables[] = {"TWINKLE_TRIGGER", "SIP_CALL_ID", "SIP_FROM",
                                          "SIP_FROM_USER", "TWINKLE_USER_PROFILE"};
// What a hook sends at most (HookBounds.h keeps it within).
constexpr std::size_t kHookMessageLimit = 64 * 1024;

// "NAME=VALUE\0" for each variable; a variable cannot hold a NUL.
std::string EncodeHookMessage(const std::map<std::string, std::string> &variables);
// The variables of a message; false when it is not one.
bool DecodeHookMessage(const std::string &message, std::map<std::string, std::string> &variables);

}  // namespace tolvane::announce::twinkle
