// A folder of a test's own, removed with what it holds when the test ends.
// It is made under TMPDIR when that is an absolute path short enough for the
// sockets a test may make inside it (about 108 bytes in all), else under
// /tmp.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvane::test {

class TempFolder {
public:
    // `name` tells whose folder it is: /tmp/tolvane-NAME-XXXXXX.
    explicit TempFolder(const std::string &name = "test")
    {
        const char *tmp = std::getenv("TMPDIR");
        const bool useTmpdir = tmp != nullptr && tmp[0] == '/' && std::strlen(tmp) <= 40;
        std::string pattern =
            std::string(useTmpdir ? tmp : "/tmp") + "/tolvane-" + name + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // Empty when the folder could not be made.
    const std::string &Path() const { return path_; }
    bool Made() const { return !path_.empty(); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    // Writes `text` as the file `name` inside; its path.
    std::string Write(const std::string &name, const std::string &text) const
    {
        const std::string path = *this / name;
        WriteFile(path, text);
        return path;
    }

    static void WriteFile(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

}  // namespace tolvane::test
