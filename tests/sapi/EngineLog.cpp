/*
 * Turns the log back into one record for each Speak call, reading it line by line. A "speak" line
 * opens a record; "fragment" and "end" lines are then attached by their number to a record that is
 * already open, so they have to come after it in the file. The first line that fits none of the
 * three forms, or whose hex text is malformed, ends the reading with a message in the error
 * string. The records gathered up to there are still returned.
 */
#include "EngineLog.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tolvane::fixture {
namespace {

// Two digits make one byte, so "496e" gives "In", and an empty string is valid. An odd length or
// an unreadable pair clears `ok` and ends the loop; the partial result is still returned, so the
// caller has to look at `ok`.
std::string FromHex(const std::string &hex, bool *ok)
{
    std::string bytes;
    *ok = hex.size() % 2 == 0;
    for (std::size_t i = 0; *ok && i < hex.size(); i += 2) {
        unsigned value = 0;
        *ok = std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) == 1;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The pointer goes into the vector and holds only until the next push_back; the callers use it at
// once.
EngineSpeak *Find(std::vector<EngineSpeak> &speaks, long number)
{
    for (EngineSpeak &speak : speaks) {
        if (speak.number == number) {
            return &speak;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<EngineSpeak> ReadEngineLog(const std::string &path, std::string *error)
{
    error->clear();
    std::vector<EngineSpeak> speaks;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (error->empty() && std::getline(file, line)) {
        long number = 0;
        unsigned index = 0;
        int action = 0;
        unsigned long thread = 0, flags = 0, result = 0, written = 0;
        int aborted = 0;
        char apartment[32] = {}, format[64] = {}, hex[4096] = {};
        unsigned fragments = 0;
        bool ok = true;
        if (std::sscanf(line.c_str(),
                        "speak %ld thread=%lu apartment=%31s flags=0x%lX format=%63s fragments=%u",
                        &number, &thread, apartment, &flags, format, &fragments) == 6) {
            EngineSpeak speak;
            speak.number = number;
            speak.thread = thread;
            speak.apartment = apartment;
            speak.flags = flags;
            speak.format = format;
            speaks.push_back(speak);
        } else if (std::sscanf(line.c_str(), "fragment %ld.%u action=%d text=%4095s", &number,
                               &index, &action, hex) >= 3 &&
                   Find(speaks, number) != nullptr) {
            // A fragment without text matches only three fields, which leaves `hex` empty and the
            // text with it. The index is parsed but not kept: fragments stand in file order.
            EngineFragment fragment;
            fragment.action = action;
            fragment.text = FromHex(hex, &ok);
            Find(speaks, number)->fragments.push_back(fragment);
        } else if (std::sscanf(line.c_str(), "end %ld result=0x%lX written=%lu aborted=%d", &number,
                               &result, &written, &aborted) == 4 &&
                   Find(speaks, number) != nullptr) {
            // A Speak whose end line is absent keeps `ended` false, which tells a call still
            // running from one that returned.
            EngineSpeak *speak = Find(speaks, number);
            speak->ended = true;
            speak->result = result;
            speak->written = written;
            speak->aborted = aborted != 0;
        } else {
            ok = false;
        }
        if (!ok) {
            *error = path + ": cannot read the line '" + line + "'";
        }
    }
    return speaks;
}

}  // namespace tolvane::fixture
