// The command-line scanning shared by the host programs.  Each program keeps
// its own table of options and checks the values itself; the scanner splits
// the arguments the same way for all of them:
//
// - "--name=value" gives a value inline; otherwise an option that takes a
//   value takes the next argument, whatever it looks like ("-5", "--").
// - Options are matched by their whole name: no abbreviations, no bundled
//   short options ("-hq" is unknown).
// - An argument of fewer than two characters, or one not starting with '-',
//   is no option ("-" and "" included).  With `doubleDashEndsOptions`, "--"
//   makes every later argument one too; without it "--" is an unknown option.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::support {

enum class OptionValue {
    kNone,      // a switch: "option '--quiet' takes no value" when given one
    kRequired,  // "option '--name' needs a value" when it is the last argument
    kNonEmpty,  // as kRequired, and "option '--module' needs a non-empty value"
};

struct OptionSpec {
    const char *name;  // "--module", or "-h"
    OptionValue value;
    int id;  // what Next() reports for it
};

class CommandLine {
public:
    enum class Item {
        kOption,    // Id(), Name() and, when it takes one, Value()
        kArgument,  // Value(): an argument that is no option
        kError,     // Error(): a one-line reason
        kEnd,
    };

    template <std::size_t N>
    CommandLine(int argc, char **argv, const OptionSpec (&options)[N], bool doubleDashEndsOptions)
        : CommandLine(argc, argv, options, N, doubleDashEndsOptions)
    {
    }
    CommandLine(int argc, char **argv, const OptionSpec *options, std::size_t count,
                bool doubleDashEndsOptions);

    // The next item of argv[1..argc-1].  After kError or kEnd, kEnd.
    Item Next();

    int Id() const { return id_; }
    const std::string &Name() const { return name_; }
    const std::string &Value() const { return value_; }
    const std::string &Error() const { return error_; }

private:
    Item Fail(std::string error);

    int argc_;
    char **argv_;
    const OptionSpec *options_;
    std::size_t count_;
    bool doubleDashEndsOptions_;
    int next_ = 1;
    bool optionsEnded_ = false;
    int id_ = 0;
    std::string name_;
    std::string value_;
    std::string error_;
};

}  // namespace tolvane::support
