// Runs a fuzz target over the files of its corpus when the compiler has no
// libFuzzer: every argument is a file or a directory of files.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Hands each corpus file's bytes, one call per file, to the fuzz entry point that the linked
// target defines; the exit status tells whether anything was replayed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// A path that opendir cannot open comes back as itself, so a missing one is reported by main's
// read check. Sorting fixes the order, which readdir leaves unspecified.
std::vector<std::string> FilesOf(const std::string &path)
{
    std::vector<std::string> files;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            // Skips "." and ".." along with hidden files.
            if (entry->d_name[0] != '.') {
                files.push_back(path + "/" + entry->d_name);
            }
        }
        closedir(dir);
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
    }
    return files;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string &file : FilesOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            // The extra parentheses keep this from parsing as a function declaration.
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            ++runs;
        }
    }
    std::printf("%d inputs replayed\n", runs);
    // An empty corpus fails instead of passing with nothing run.
    return runs > 0 ? 0 : 1;
}
