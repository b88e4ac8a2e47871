/*
 * Turns the command line into an Options and a result that tells the caller to run, print help or
 * the version, or report an error. ParseOptions goes through the arguments once from left to right
 * and writes each accepted value straight into options. The default contacts path is worked out
 * separately, from the environment.
 */
#include "Options.h"

#include <cstdlib>

#include "Connection.h"

namespace tolvane::baresip {

// ParseOptions compares against its own literals, so an option added or renamed there has to be
// changed here by hand.
const char kUsage[] =
    "Usage: tolvane-baresip [options]\n"
    "Announces the incoming calls of a running baresip through the Tolvane phone\n"
    "plug-in: connects to baresip's ctrl_tcp module and rings the plug-in while a\n"
    "call rings, naming the caller from baresip's contacts.  Runs until Ctrl-C,\n"
    "SIGINT or SIGTERM.\n"
    "\n"
    "  --control HOST:PORT  baresip's ctrl_tcp address (default 127.0.0.1:4444)\n"
    "  --contacts FILE      name callers from this baresip contacts file (default\n"
    "                       ~/.baresip/contacts, when it exists)\n"
    "  --module PATH        the plug-in to load (default: the one built beside\n"
    "                       tolvane-baresip, or the installed one)\n"
    "  --wav FILE           send the speech into FILE, replacing it (POSIX: sets\n"
    "                       TOLVANE_SPEECH_FILE for the plug-in)\n"
    "  --quiet              print only the plug-in's log lines and errors\n"
    "  -h, --help, --version\n"
    "\n"
    "Exit status: 0 ended by a signal or Ctrl-C; 1 the plug-in has no voice\n"
    "(Connect result 1); 2 the module could not be used, or the command line,\n"
    "the contacts file or the --wav file is wrong.\n";

// Stops at the first error, help or version request: "--help --bad" gives help, "--bad --help" an
// error. Values accepted before that stay in options. When an option is repeated, the last one
// wins.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        // Splits at the first '=', so "--wav=a=b" gives the value "a=b". Only arguments starting
        // with "--" are split.
        const std::size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            inlineValue = true;
        }
        if (arg == "-h") {
            return ParseResult::kHelp;
        }
        if (arg == "--help" || arg == "--version" || arg == "--quiet") {
            if (inlineValue) {
                error = "option '" + arg + "' takes no value";
                return ParseResult::kError;
            }
            if (arg == "--help") {
                return ParseResult::kHelp;
            }
            if (arg == "--version") {
                return ParseResult::kVersion;
            }
            options.quiet = true;
            continue;
        }
        if (arg != "--control" && arg != "--contacts" && arg != "--module" && arg != "--wav") {
            // A lone "-" is reported as an argument, not as an option.
            error = arg.size() > 1 && arg[0] == '-' ? "unknown option '" + arg + "'"
                                                    : "unexpected argument '" + arg + "'";
            return ParseResult::kError;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option '" + arg + "' needs a value";
                return ParseResult::kError;
            }
            // The next argument is taken whatever it looks like, so "--wav --quiet" names a file
            // "--quiet" and does not set quiet.
            value = argv[++i];
        }
        // Catches both "--wav=" and a separate empty argument.
        if (value.empty()) {
            error = "option '" + arg + "' needs a non-empty value";
            return ParseResult::kError;
        }
        if (arg == "--control") {
            if (!SplitHostPort(value, options.host, options.port)) {
                error =
                    "--control needs HOST:PORT with a port from 1 to 65535, not '" + value + "'";
                return ParseResult::kError;
            }
        } else if (arg == "--contacts") {
            options.contacts = value;
        } else if (arg == "--module") {
            options.module = value;
        } else {
            options.wav = value;
        }
    }
    return ParseResult::kRun;
}

// Gives an empty string when the variable is unset or empty; otherwise the path would start at the
// root, as "/.baresip/contacts". Whether the file exists is not checked here.
std::string DefaultContactsPath()
{
#ifdef _WIN32
    const char *appData = std::getenv("APPDATA");
    return appData != nullptr && *appData != '\0' ? std::string(appData) + "\\baresip\\contacts"
                                                  : std::string();
#else
    const char *home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.baresip/contacts"
                                            : std::string();
#endif
}

}  // namespace tolvane::baresip
