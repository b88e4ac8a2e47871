// The command line of tolvane-call.
#pragma once

#include <cstdint>
#include <string>

#include "ProgramOptions.h"

namespace tolvane::call {

// With the common options (--module, --wav, --quiet, --region: what
// --directory's numbers are read against).
struct Options : host::ProgramOptions {
    std::string name;       // lookup answer for every number; empty: none
    bool haveName = false;  // --name given (an empty TEXT is a valid answer)
    std::string directory;  // file of "number,name" lines or a vCard file; empty: none
    double ringSeconds = 6;
    int32_t state = 1;
    int lateMs = 0;
    std::string number;
};

using host::ParseResult;

// Parses argv.  On kError `error` holds a one-line reason.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error);

// The --help text; `speechFile`: whether --wav works on this platform.
std::string Usage(bool speechFile);

}  // namespace tolvane::call
