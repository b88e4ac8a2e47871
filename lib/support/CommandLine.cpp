/*
 * Splits the arguments into options, plain arguments and errors, one for each call of Next(). A
 * call clears the previous id, name and value, reads one or two arguments and looks options up in
 * the caller's table. The caller must therefore use or copy the results before calling again.
 */
#include "CommandLine.h"

#include <utility>

#include "SystemText.h"

namespace tolvane::support {

CommandLine::CommandLine(int argc, char **argv, const OptionSpec *options, std::size_t count,
                         bool doubleDashEndsOptions)
    : argc_(argc),
      argv_(argv),
      options_(options),
      count_(count),
      doubleDashEndsOptions_(doubleDashEndsOptions)
{
}

CommandLine::Item CommandLine::Fail(std::string error)
{
    error_ = std::move(error);
    // Skipping the remaining arguments makes the following Next() return kEnd.
    next_ = argc_;
    return Item::kError;
}

CommandLine::Item CommandLine::Next()
{
    id_ = 0;
    name_.clear();
    value_.clear();
    while (next_ < argc_) {
        std::string arg = argv_[next_++];
        if (optionsEnded_ || arg.size() < 2 || arg[0] != '-') {
            value_ = std::move(arg);
            return Item::kArgument;
        }
        if (arg == "--" && doubleDashEndsOptions_) {
            optionsEnded_ = true;
            continue;
        }
        bool inlineValue = false;
        const std::size_t equals = arg.find('=');
        // Only a double dash allows an inline value, split at the first '=': "--name=a=b" gives
        // "a=b", while "-n=a" is looked up whole.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value_ = arg.substr(equals + 1);
            arg.resize(equals);
            inlineValue = true;
        }
        const OptionSpec *option = nullptr;
        for (std::size_t i = 0; i < count_ && option == nullptr; ++i) {
            if (arg == options_[i].name) {
                option = &options_[i];
            }
        }
        if (option == nullptr) {
            return Fail("unknown option '" + PrintableSystemText(arg) + "'");
        }
        id_ = option->id;
        name_ = std::move(arg);
        if (option->value == OptionValue::kNone) {
            if (inlineValue) {
                return Fail("option '" + name_ + "' takes no value");
            }
            return Item::kOption;
        }
        if (!inlineValue) {
            if (next_ >= argc_) {
                return Fail("option '" + name_ + "' needs a value");
            }
            value_ = argv_[next_++];
        }
        // Catches both "--module=" and an empty argument after "--module".
        if (option->value == OptionValue::kNonEmpty && value_.empty()) {
            return Fail("option '" + name_ + "' needs a non-empty value");
        }
        return Item::kOption;
    }
    return Item::kEnd;
}

}  // namespace tolvane::support
