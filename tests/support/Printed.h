// What a piece of code prints on stdout, caught at the file descriptor, so
// that what writes there directly is caught as well as what goes through
// the C library's stdout.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tolvane::test {

template <typename Print>
std::string Printed(Print print)
{
    char pattern[] = "/tmp/tolvane-printed-XXXXXX";
    const int file = mkstemp(pattern);
    if (file < 0) {
        return "(no temporary file for stdout)";
    }
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(file, 1);
    print();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    std::ifstream in(pattern, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::remove(pattern);
    return text.str();
}

}  // namespace tolvane::test
