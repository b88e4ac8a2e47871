// The options every host program takes, described and read in one place:
// --module PATH, --wav FILE, --quiet, --region CODE, -h/--help and
// --version.  A program scans its own options beside them and gives its own
// words for --wav and --quiet in its help.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace tolvane::host {

struct ProgramOptions {
    std::string module;  // empty: the module built beside the program, or the installed one
    std::string wav;     // the speech file; empty: the sound device
    bool quiet = false;
    std::string region;       // what the numbers of the user's files are read against
    bool haveRegion = false;  // --region given (else the locale's region)
};

// What a program's command line asks for.
enum class ParseResult { kRun, kHelp, kVersion, kError };

// The command line scanned (see CommandLine) for a program's own options
// and the common ones, which it takes into a ProgramOptions itself.
class ProgramCommandLine {
public:
    enum class Item {
        kOwn,       // one of the program's options: Id(), Name(), Value()
        kArgument,  // Value(): an argument that is no option
        kStop,      // Stop(): help or the version asked for, or an error
        kEnd,
    };

    // `own`: the program's options, their ids below kCommonIds.
    template <std::size_t N>
    ProgramCommandLine(int argc, char **argv, const support::OptionSpec (&own)[N],
                       bool doubleDashEndsOptions, ProgramOptions &common)
        : ProgramCommandLine(argc, argv, std::vector<support::OptionSpec>(own, own + N),
                             doubleDashEndsOptions, common)
    {
    }
    ProgramCommandLine(int argc, char **argv, std::vector<support::OptionSpec> own,
                       bool doubleDashEndsOptions, ProgramOptions &common);

    static constexpr int kCommonIds = 1000;

    // The next item that is not a common option.  After kStop or kEnd,
    // kEnd.
    Item Next();

    // How many items were scanned, the common options among them: the
    // argument right after option X is the one scanned when Scanned() is
    // one more than it was for X.
    int Scanned() const { return scanned_; }
    // What kStop stands for; for kError, the reason into `error`.
    ParseResult Stop(std::string &error) const
    {
        error = error_;
        return stop_;
    }
    int Id() const { return line_.Id(); }
    const std::string &Name() const { return line_.Name(); }
    const std::string &Value() const { return line_.Value(); }

private:
    Item Stopped(ParseResult result);

    std::vector<support::OptionSpec> options_;
    support::CommandLine line_;
    ProgramOptions &common_;
    bool ended_ = false;
    int scanned_ = 0;
    ParseResult stop_ = ParseResult::kRun;
    std::string error_;
};

// The --help lines of --module for `program` ("tolvane-call"), and the one
// that ends the options, for help texts whose descriptions start in column
// 24.
std::string ModuleOptionHelp(const std::string &program);
const char *HelpOptionsHelp();

}  // namespace tolvane::host
