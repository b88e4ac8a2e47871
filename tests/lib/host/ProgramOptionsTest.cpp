// The options every host program takes, read beside a program's own: which
// command lines run, ask for help or the version, or are refused and why,
// what each common option sets, and the help lines the programs share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramOptions.h"

namespace tolvane::host {
namespace {

// Read below does not look at these ids; it tells the program's own options apart by Name().
enum OwnId { kNumber = 1, kLoud };

// One option with a value and one without, so that both forms of an own item turn up in the scans.
const support::OptionSpec kOwn[] = {
    {"--number", support::OptionValue::kRequired, kNumber},
    {"--loud", support::OptionValue::kNone, kLoud},
};

// What a program saw of its command line.
struct Scan {
    // Read changes this only at a stop, so kRun means that the scan came to the end of the line.
    ParseResult result = ParseResult::kRun;
    std::string error;
    ProgramOptions common;
    std::vector<std::string> items;  // "own NAME=VALUE", "arg VALUE", in order
};

// Runs a whole scan the way a program's main would and records what came out. The arguments are
// taken by value because the program's name is put in front and the scanner is given writable
// pointers into them.
Scan Read(std::vector<std::string> args, bool doubleDashEndsOptions = false)
{
    // This has to come before the pointers are taken: inserting moves the strings, which would
    // leave earlier pointers dangling.
    args.insert(args.begin(), "program");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    // Ends the array with a null as main's argv does. The count passed below comes from args and
    // leaves it out, so an empty command line is a count of 1.
    argv.push_back(nullptr);
    Scan scan;
    ProgramCommandLine line(static_cast<int>(args.size()), argv.data(), kOwn, doubleDashEndsOptions,
                            scan.common);
    for (;;) {
        const ProgramCommandLine::Item item = line.Next();
        if (item == ProgramCommandLine::Item::kEnd) {
            break;
        }
        // Help, version and errors all arrive as a stop; Stop() then tells which it was and fills
        // in the error text.
        if (item == ProgramCommandLine::Item::kStop) {
            scan.result = line.Stop(scan.error);
            // Nothing after the stop may be read. In "--quiet --help --unknown" the unknown option
            // must not turn help into an error.
            EXPECT_EQ(line.Next(), ProgramCommandLine::Item::kEnd) << "scanned on after a stop";
            break;
        }
        // An option without a value must give an empty Value(): after "--number 201", "--loud" is
        // recorded as "own --loud=", not with the 201 left over.
        scan.items.push_back(item == ProgramCommandLine::Item::kOwn
                                 ? "own " + line.Name() + "=" + line.Value()
                                 : "arg " + line.Value());
    }
    return scan;
}

TEST(ProgramOptions, CommandLinesAcceptedAndWhatTheySet)
{
    struct Row {
        std::vector<std::string> args;
        std::string module, wav, region;
        bool quiet, haveRegion;
        std::vector<std::string> items;
    };
    // A value may follow as the next argument or after "=". A required value is taken even if it
    // looks like an option, so in "--quiet --number --quiet" the second "--quiet" is the number's
    // value. A region is turned to capitals, "se" to "SE", and of two modules the last one counts.
    const Row rows[] = {
        {{}, "", "", "", false, false, {}},
        {{"--module", "/x/libtolvane.so"}, "/x/libtolvane.so", "", "", false, false, {}},
        {{"--module=./m.so"}, "./m.so", "", "", false, false, {}},
        {{"--wav", "out.wav", "--quiet"}, "", "out.wav", "", true, false, {}},
        {{"--wav", "-"}, "", "-", "", false, false, {}},
        {{"--region", "se"}, "", "", "SE", false, true, {}},
        {{"--region=DE"}, "", "", "DE", false, true, {}},
        {{"--number", "201", "--loud", "x"},
         "",
         "",
         "",
         false,
         false,
         {"own --number=201", "own --loud=", "arg x"}},
        {{"--quiet", "--number", "--quiet"}, "", "", "", true, false, {"own --number=--quiet"}},
        {{"--module", "a", "--module", "b"}, "b", "", "", false, false, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const Scan scan = Read(row.args);
        // A row refused by mistake shows its reason here.
        EXPECT_EQ(static_cast<int>(scan.result), static_cast<int>(ParseResult::kRun)) << scan.error;
        EXPECT_EQ(scan.common.module, row.module);
        EXPECT_EQ(scan.common.wav, row.wav);
        EXPECT_EQ(scan.common.quiet, row.quiet);
        EXPECT_EQ(scan.common.region, row.region);
        EXPECT_EQ(scan.common.haveRegion, row.haveRegion);
        EXPECT_EQ(scan.items, row.items);
    }
}

TEST(ProgramOptions, HelpAndVersionStopTheScan)
{
    // The first of the two decides: "--version --help" is a request for the version.
    const std::pair<std::vector<std::string>, ParseResult> rows[] = {
        {{"-h"}, ParseResult::kHelp},
        {{"--help"}, ParseResult::kHelp},
        {{"--version"}, ParseResult::kVersion},
        {{"--quiet", "--help", "--unknown"}, ParseResult::kHelp},
        {{"--version", "--help"}, ParseResult::kVersion},
    };
    for (const auto &[args, result] : rows) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Scan scan = Read(args);
        EXPECT_EQ(static_cast<int>(scan.result), static_cast<int>(result));
        EXPECT_TRUE(scan.items.empty());
    }
}

TEST(ProgramOptions, CommandLinesRefusedWithTheirReason)
{
    // A missing value and an empty one have different messages, whether the empty one came as
    // "--module=" or as an argument of its own. Names must match whole: "--modules" is not taken
    // for "--module", nor is "-hq" split into letters. "--" is unknown here because Read leaves
    // doubleDashEndsOptions false.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--module"}, "option '--module' needs a value"},
        {{"--module="}, "option '--module' needs a non-empty value"},
        {{"--wav", ""}, "option '--wav' needs a non-empty value"},
        {{"--quiet=yes"}, "option '--quiet' takes no value"},
        {{"--help=me"}, "option '--help' takes no value"},
        {{"--region"}, "option '--region' needs a value"},
        {{"--region", "XX"},
         "--region needs a country's two-letter code (ISO 3166) such as DE, not 'XX'"},
        {{"--region", "Sweden"},
         "--region needs a country's two-letter code (ISO 3166) such as DE, not 'Sweden'"},
        // What was given is escaped before it is shown.
        {{"--region", "\x1b]0;"},
         "--region needs a country's two-letter code (ISO 3166) such as DE, not '\\x1b]0;'"},
        {{"--modules"}, "unknown option '--modules'"},
        {{"-hq"}, "unknown option '-hq'"},
        {{"--"}, "unknown option '--'"},
    };
    for (const auto &[args, error] : rows) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Scan scan = Read(args);
        EXPECT_EQ(static_cast<int>(scan.result), static_cast<int>(ParseResult::kError));
        EXPECT_EQ(scan.error, error);
    }
}

TEST(ProgramOptions, DoubleDashEndsTheOptionsWhereTheProgramSaysSo)
{
    // The "--" itself is not reported as an item. What follows it is plain arguments, so "-h" does
    // not stop the scan and "--module" neither sets the module nor lacks a value.
    const Scan scan = Read({"--quiet", "--", "--module", "-h"}, true);
    EXPECT_EQ(static_cast<int>(scan.result), static_cast<int>(ParseResult::kRun));
    EXPECT_TRUE(scan.common.quiet);
    EXPECT_EQ(scan.common.module, "");
    EXPECT_EQ(scan.items, (std::vector<std::string>{"arg --module", "arg -h"}));
}

TEST(ProgramOptions, HelpLinesSharedByThePrograms)
{
    // The program's name is put into the second line of the text, so the help fits whichever
    // program asks.
    EXPECT_EQ(ModuleOptionHelp("tolvane-call"),
              "  --module PATH        the plug-in to load (default: the one built beside\n"
              "                       tolvane-call, or the installed one)\n");
    EXPECT_EQ(std::string(HelpOptionsHelp()), "  -h, --help, --version\n");
}

}  // namespace
}  // namespace tolvane::host
