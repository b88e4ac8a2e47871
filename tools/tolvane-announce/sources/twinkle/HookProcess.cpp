/*
 * Identifies processes by process id and start time, both taken from /proc/PID/stat. HookTwinkle
 * climbs from the hook's parent to the nearest twinkle process and writes its identity as text;
 * ParseIdentity turns that text back into numbers, and Running compares them with a fresh reading.
 * All readings go through ReadStat, which fails on a line it cannot parse up to the start time.
 */
#include "HookProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tolvane::announce::twinkle {
namespace {

// How far up from the hook its Twinkle is looked for.
constexpr int kAncestorsLookedAt = 8;

struct Stat {
    std::string name;
    char state = '?';
    pid_t parent = 0;
    unsigned long long start = 0;
};

// The whole of /proc/PID/stat (one line, well under a page with any COMM);
// false when there is no such process.
bool ReadStatLine(pid_t pid, std::string &line)
{
    // Enough for a 64-bit number of 20 characters: 6 for "/proc/", 20, 5 for "/stat" and the NUL
    // make 32.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[1024];
    line.clear();
    // Reads to the end of the file, since one read need not return the whole line. Reaching 16384
    // bytes, an error other than EINTR, or an empty file all count as failure.
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            line.append(buffer, static_cast<std::size_t>(got));
            if (line.size() < 16384) {
                continue;
            }
        } else if (got < 0 && errno == EINTR) {
            continue;
        }
        close(fd);
        return got == 0 && !line.empty();
    }
}

// /proc/PID/stat: "PID (COMM) STATE PPID ... STARTTIME ...", false when
// there is no such process.
bool ReadStat(pid_t pid, Stat &stat)
{
    std::string line;
    if (!ReadStatLine(pid, line)) {
        return false;
    }
    // COMM may hold anything, ')' and blanks too.
    const std::size_t open = line.find('(');
    // The last ')' ends COMM because no later field holds one. "7 (a) S 1) R 5 ..." thus gives the
    // name "a) S 1", state R and parent 5, where the first ')' would give a wrong state and
    // parent.
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    stat.name = line.substr(open + 1, close - open - 1);
    // Field 3 is the state, 4 the parent, 22 the start time, each after one
    // blank.
    std::size_t at = close + 1;
    // At the top of each round `at` stands on the blank before the field, and `end` becomes the
    // next round's blank. A missing field or a double blank fails the whole reading.
    for (int number = 3; number <= 22; ++number) {
        if (at >= line.size() || line[at] != ' ') {
            return false;
        }
        const std::size_t begin = at + 1;
        std::size_t end = line.find_first_of(" \n", begin);
        if (end == std::string::npos) {
            end = line.size();
        }
        if (end == begin) {
            return false;
        }
        const std::string field = line.substr(begin, end - begin);
        if (number == 3) {
            stat.state = field[0];
        } else if (number == 4) {
            stat.parent = static_cast<pid_t>(std::atol(field.c_str()));
        } else if (number == 22) {
            char *last = nullptr;
            // strtoull sets errno on overflow but does not clear it. The start time is checked
            // this strictly because identities are compared by it; this is also the only way out
            // with success.
            errno = 0;
            stat.start = std::strtoull(field.c_str(), &last, 10);
            return errno == 0 && last != field.c_str() && *last == '\0';
        }
        at = end;
    }
    return false;
}

}  // namespace

// The outputs are written only on success, so a caller keeps its old values after a failure.
bool ReadProcess(pid_t pid, ProcessIdentity &identity, std::string &name, pid_t &parent)
{
    Stat stat;
    if (pid <= 0 || !ReadStat(pid, stat)) {
        return false;
    }
    identity.pid = pid;
    identity.start = stat.start;
    name = stat.name;
    parent = stat.parent;
    return true;
}

std::string HookTwinkle()
{
    pid_t pid = getppid();
    // A hook run by shell 200, itself started by twinkle 100, takes two rounds and returns the
    // identity of 100. The climb stops before process 1, and a process that cannot be read ends it
    // with an empty result.
    for (int up = 0; up < kAncestorsLookedAt && pid > 1; ++up) {
        ProcessIdentity identity;
        std::string name;
        pid_t parent = 0;
        if (!ReadProcess(pid, identity, name, parent)) {
            return {};
        }
        // Only the start of the name must match: "twinkle-x" does, "my-twinkle" and "twink" do
        // not.
        if (name.compare(0, 7, "twinkle") == 0) {
            return std::to_string(identity.pid) + " " + std::to_string(identity.start);
        }
        pid = parent;
    }
    return {};
}

bool ParseIdentity(const std::string &text, ProcessIdentity &identity)
{
    unsigned long pid = 0;
    unsigned long long start = 0;
    int used = 0;
    // sscanf alone would take signs, tabs and trailing text. "1234 567" converts two numbers and
    // uses all 8 bytes; "1234 567x" also uses 8, but of 9, and is refused. The upper limit on the
    // process id keeps the cast to pid_t in range.
    if (text.size() > 48 || std::sscanf(text.c_str(), "%lu %llu%n", &pid, &start, &used) != 2 ||
        static_cast<std::size_t>(used) != text.size() || pid <= 1 || pid > 0x3FFFFFFF ||
        text.find_first_not_of("0123456789 ") != std::string::npos) {
        return false;
    }
    identity.pid = static_cast<pid_t>(pid);
    identity.start = start;
    return true;
}

bool Running(const ProcessIdentity &identity)
{
    // The start time tells the process from a later one given the same id. A reading that fails
    // counts as not running.
    Stat stat;
    return ReadStat(identity.pid, stat) && stat.start == identity.start && stat.state != 'Z' &&
           stat.state != 'X';
}

}  // namespace tolvane::announce::twinkle
