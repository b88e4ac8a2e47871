// The command line of tolvane-call.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::call {

struct Options {
    std::string module;       // empty: the module built beside the program, or the installed one
    std::string name;         // lookup answer for every number; empty: none
    bool haveName = false;    // --name given (an empty TEXT is a valid answer)
    std::string directory;    // file of "number,name" lines or a vCard file; empty: none
    std::string region;       // what --directory's numbers are read against; empty: none
    bool haveRegion = false;  // --region given (else the locale's region)
    double ringSeconds = 6;
    int32_t state = 1;
    int lateMs = 0;
    std::string wav;
    bool quiet = false;
    std::string number;
};

enum class ParseResult { kRun, kHelp, kVersion, kError };

// Parses argv.  On kError `error` holds a one-line reason.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error);

// The --help text; `speechFile`: whether --wav works on this platform.
std::string Usage(bool speechFile);

}  // namespace tolvane::call
