// The test engine's record of its Speak calls, read back from its log file.
#pragma once

#include <string>
#include <vector>

namespace tolvane::fixture {

struct EngineFragment {
    int action = -1;
    std::string text;  // UTF-8
};

struct EngineSpeak {
    long number = 0;
    unsigned long thread = 0;
    std::string apartment;
    unsigned long flags = 0;
    std::string format;
    std::vector<EngineFragment> fragments;
    bool ended = false;
    unsigned long result = 0;
    unsigned long written = 0;
    bool aborted = false;
};

// Every Speak recorded in `path` (a missing file holds none); a line that
// does not parse is reported in `error`.
std::vector<EngineSpeak> ReadEngineLog(const std::string &path, std::string *error);

}  // namespace tolvane::fixture
