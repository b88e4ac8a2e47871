// The call sources the announcer can follow, each one entry of a table:
// its name, its command-line options with their help, and how it is read
// from the command line and opened.  The program's command line and its
// start loop over the table and name no source.
//
// Adding a source: make a folder here (sources/NAME/) with
//   - the source itself, a CallSource whose Name() returns kPlugin.name;
//   - Plugin.cpp defining `const SourcePlugin kPlugin` in namespace
//     tolvane::announce::NAME (its options, their help, and the functions
//     below);
//   - a CMakeLists.txt making the library tolvane_NAME;
// and add one line to sources/CMakeLists.txt:
//   tolvane_call_source(NAME)         (or NAME POSIX: built natively only)
// That list is the registry: Registry.cpp is made from it, in its order,
// so a source that this OS does not build is simply not in its table.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "CallSource.h"
#include "CommandLine.h"
#include "SourceLines.h"

namespace tolvane::announce {

// One option of a source.
struct SourceOption {
    const char *name;            // "--twinkle-socket"
    support::OptionValue value;  // whether it takes a value
    // Whether the argument right after it, when that is no option, is its
    // value too ("--baresip HOST:PORT"); then it is taken once without a
    // value and once more with that argument.
    bool takesNextArgument;
    // Its --help entry as printed: "  --name ARG  what it does\n", its
    // further lines indented to column 24.
    const char *help;
};

// What a source read from its options.  Each source derives its own.
struct SourceSettings {
    virtual ~SourceSettings() = default;
    bool wanted = false;  // the command line asked for this source
};

struct SourcePlugin {
    const char *name;  // "baresip": CallSource::Name() of its source
    const SourceOption *options;
    std::size_t optionCount;
    // Settings with nothing asked.
    std::unique_ptr<SourceSettings> (*settings)();
    // Takes `option` (one of `options`) with its `value` (null for a
    // switch given alone) into `settings`.  False with a one-line reason in
    // `error`.
    bool (*take)(const SourceOption &option, const std::string *value, SourceSettings &settings,
                 std::string &error);
    // Once the whole command line is read: false with the reason when the
    // options do not go together.  May be null.
    bool (*check)(const SourceSettings &settings, std::string &error);
    // Runs the program as something else (Twinkle's call script) when its
    // options ask for that, first thing: true with the exit status in
    // `status`.  May be null.
    bool (*instead)(const SourceSettings &settings, int &status);
    // Reads what the wanted source needs from files, once the plug-in is
    // loaded and before anything starts.  False with the reason.  May be
    // null.
    bool (*prepare)(SourceSettings &settings, std::string &error);
    // The wanted source, ready to run, its lines going to `lines`; never
    // destroyed.  Null with the reason in `error` (a whole line).
    CallSource *(*open)(const SourceSettings &settings, SourceLines lines, std::string &error);
    // What the start line says is announced ("baresip at 127.0.0.1:4444").
    std::string (*describe)(const SourceSettings &settings);
    // The contacts file its softphone keeps, for when --contacts names none
    // (used when it exists); empty for none.  May be null.
    std::string (*defaultContacts)();
};

// Reads `value` of `option` as seconds from 1 to 86400 (a day).  False with
// a one-line reason in `error`.
bool TakeSeconds(const std::string &option, const std::string &value, unsigned &seconds,
                 std::string &error);

// Every source this build has, the one followed when none is named first;
// ends with null.
extern const SourcePlugin *const kSourcePlugins[];

}  // namespace tolvane::announce
