// The number directory of --directory: "number,name" lines in UTF-8.
#pragma once

#include <map>
#include <string>

namespace tolvane::call {

// number -> name, both as written in the file (UTF-8).
using Directory = std::map<std::string, std::string>;

// Reads the regular file `path` of at most 1 MiB (see ReadUserFile).  Blank lines and everything
// from a '#' on are ignored; spaces around number and name are dropped; the
// name is everything after the first comma.  False with a message in `error` naming the file (and
// the line, for a bad line).
bool LoadDirectory(const std::string &path, Directory &directory, std::string &error);
// The same for text already read; `name` is used in messages.
bool ParseDirectory(const std::string &text, const std::string &name, Directory &directory,
                    std::string &error);

}  // namespace tolvane::call
