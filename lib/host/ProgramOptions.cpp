/*
 * Merges a program's own options with the shared ones into one table and scans the command line
 * against it. Next() stores a shared option in the caller's ProgramOptions and scans on, so the
 * caller sees only its own options, plain arguments, a stop or the end. Help, version and errors
 * all go through Stopped(), which keeps the result for Stop() and ends the scan. The
 * ProgramOptions is held by reference, so it must outlive the scanning.
 */
#include "ProgramOptions.h"

#include <utility>

#include "PhoneNumbers.h"
#include "SystemText.h"

namespace tolvane::host {
namespace {

enum CommonId {
    // Starting at 1000 keeps these ids apart from a program's own, which must stay below; an own
    // id of 1000 would be taken for --module in Next().
    kModule = ProgramCommandLine::kCommonIds,
    kWav,
    kQuiet,
    kRegion,
    kHelp,
    kVersion,
};

const support::OptionSpec kCommonOptions[] = {
    {"--module", support::OptionValue::kNonEmpty, kModule},
    {"--wav", support::OptionValue::kNonEmpty, kWav},
    {"--quiet", support::OptionValue::kNone, kQuiet},
    {"--region", support::OptionValue::kRequired, kRegion},
    {"-h", support::OptionValue::kNone, kHelp},
    {"--help", support::OptionValue::kNone, kHelp},
    {"--version", support::OptionValue::kNone, kVersion},
};

std::vector<support::OptionSpec> WithCommon(std::vector<support::OptionSpec> own)
{
    own.insert(own.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
    return own;
}

}  // namespace

// options_ is declared before line_ and so is built first; line_ is given a pointer into it, so
// the two must keep that order in the class.
ProgramCommandLine::ProgramCommandLine(int argc, char **argv, std::vector<support::OptionSpec> own,
                                       bool doubleDashEndsOptions, ProgramOptions &common)
    : options_(WithCommon(std::move(own))),
      line_(argc, argv, options_.data(), options_.size(), doubleDashEndsOptions),
      common_(common)
{
}

ProgramCommandLine::Item ProgramCommandLine::Next()
{
    while (!ended_) {
        // Shared options count too: for "--quiet foo" the first call scans both and returns
        // kArgument with Scanned() at 2.
        ++scanned_;
        switch (line_.Next()) {
            case support::CommandLine::Item::kEnd:
                ended_ = true;
                return Item::kEnd;
            case support::CommandLine::Item::kError:
                error_ = line_.Error();
                return Stopped(ParseResult::kError);
            case support::CommandLine::Item::kArgument:
                return Item::kArgument;
            case support::CommandLine::Item::kOption:
                break;
        }
        switch (line_.Id()) {
            case kModule:
                // A repeated option overwrites the earlier value, so the last one wins.
                common_.module = line_.Value();
                break;
            case kWav:
                common_.wav = line_.Value();
                break;
            case kQuiet:
                common_.quiet = true;
                break;
            case kRegion:
                if (!contacts::ParseRegion(line_.Value(), common_.region, error_)) {
                    error_ = support::PrintableSystemText(error_);  // it names what was given
                    return Stopped(ParseResult::kError);
                }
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
    // Makes every later Next() skip its loop and return kEnd, so a stop is reported once.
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
