/*
 * Reads a program's command line, handling the options that the host programs share and handing
 * the rest to the caller. Next stores shared values straight into the ProgramOptions given to the
 * constructor and returns only for an argument, one of the program's own options, a stop or the
 * end. After kStop, stop_ tells whether an error, help or version request ended the scan.
 */
#include "ProgramOptions.h"

#include <utility>

#include "PhoneNumbers.h"

namespace tolvane::host {
namespace {

// Numbered from kCommonIds upwards; a program's own ids must keep clear of these, or Next would
// take its option for a shared one.
enum CommonId {
    kModule = ProgramCommandLine::kCommonIds,
    kWav,
    kQuiet,
    kRegion,
    kHelp,
    kVersion,
};

const OptionSpec kCommonOptions[] = {
    {"--module", OptionValue::kNonEmpty, kModule},
    {"--wav", OptionValue::kNonEmpty, kWav},
    {"--quiet", OptionValue::kNone, kQuiet},
    {"--region", OptionValue::kRequired, kRegion},
    {"-h", OptionValue::kNone, kHelp},
    {"--help", OptionValue::kNone, kHelp},
    {"--version", OptionValue::kNone, kVersion},
};

std::vector<OptionSpec> WithCommon(std::vector<OptionSpec> own)
{
    own.insert(own.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
    return own;
}

}  // namespace

ProgramCommandLine::ProgramCommandLine(int argc, char **argv, std::vector<OptionSpec> own,
                                       bool doubleDashEndsOptions, ProgramOptions &common)
    : options_(WithCommon(std::move(own))),
      line_(argc, argv, options_.data(), options_.size(), doubleDashEndsOptions),
      common_(common)
{
}

ProgramCommandLine::Item ProgramCommandLine::Next()
{
    while (!ended_) {
        // Counts shared options and the end too, not just what is returned: for "--quiet file" the
        // first call returns the argument with scanned_ at 2.
        ++scanned_;
        switch (line_.Next()) {
            case CommandLine::Item::kEnd:
                ended_ = true;
                return Item::kEnd;
            case CommandLine::Item::kError:
                error_ = line_.Error();
                return Stopped(ParseResult::kError);
            case CommandLine::Item::kArgument:
                return Item::kArgument;
            case CommandLine::Item::kOption:
                break;
        }
        switch (line_.Id()) {
            case kModule:
                common_.module = line_.Value();
                break;
            case kWav:
                common_.wav = line_.Value();
                break;
            case kQuiet:
                common_.quiet = true;
                break;
            case kRegion:
                if (!ParseRegion(line_.Value(), common_.region, error_)) {
                    return Stopped(ParseResult::kError);
                }
                // Set only after the region has parsed, so a rejected one does not count as given.
                common_.haveRegion = true;
                break;
            case kHelp:
                return Stopped(ParseResult::kHelp);
            case kVersion:
                return Stopped(ParseResult::kVersion);
            default:
                return Item::kOwn;
        }
    }
    return Item::kEnd;
}

ProgramCommandLine::Item ProgramCommandLine::Stopped(ParseResult result)
{
    // Any later Next returns kEnd without reading on; shared options met before the stop keep
    // their values.
    ended_ = true;
    stop_ = result;
    return Item::kStop;
}

std::string ModuleOptionHelp(const std::string &program)
{
    return "  --module PATH        the plug-in to load (default: the one built beside\n"
           "                       " +
           program + ", or the installed one)\n";
}

const char *HelpOptionsHelp()
{
    return "  -h, --help, --version\n";
}

}  // namespace tolvane::host
