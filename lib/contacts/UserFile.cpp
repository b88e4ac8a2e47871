/*
 * Reads a whole file into memory under a size limit, with one routine behind both the plain and
 * the private entry point. It opens the file, checks privacy if asked, compares the reported size
 * with the limit, then reads until the end. The caller's text is filled only on success and is
 * empty after a failure.
 */
#include "UserFile.h"

#include <memory>

#include "UserFileOpen.h"

namespace tolvane::contacts {
namespace {

struct Close {
    void operator()(OpenUserFile *file) const { CloseUserFile(file); }
};

std::string TooLarge(std::size_t limit)
{
    return "it is larger than " + UserFileLimitText(limit) + ", the most that is read";
}

bool Read(const std::string &path, std::size_t limit, bool secret, std::string &text,
          std::string &error)
{
    text.clear();
    uint64_t size = 0;
    const std::unique_ptr<OpenUserFile, Close> file(OpenRegularUserFile(path, size, error));
    if (file == nullptr) {
        return false;
    }
    // Asked of the open file, not the path, and before any byte is read.
    if (secret && !UserFileIsPrivate(file.get(), error)) {
        return false;
    }
    if (size > limit) {
        error = TooLarge(limit);
        return false;
    }
    // Up to one byte past the limit, so that a file growing while it is read
    // is refused rather than read without end.
    std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == buffer.size()) {
            if (buffer.size() > limit) {
                break;
            }
            // Doubles, but never past limit + 1. With a limit of 10 and a reported size of 3 the
            // buffer goes 4, 8, 11; filling all 11 ends the loop and the file is refused.
            buffer.resize(limit + 1 < 2 * buffer.size() ? limit + 1 : 2 * buffer.size());
        }
        const long long read =
            ReadUserFileBytes(file.get(), &buffer[got], buffer.size() - got, error);
        if (read < 0) {
            return false;
        }
        // A short read is not the end; only 0 is. The spare byte lets an unchanged file reach this
        // without a resize.
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    if (got > limit) {
        error = TooLarge(limit);
        return false;
    }
    buffer.resize(got);
    text = std::move(buffer);
    return true;
}

}  // namespace

std::string UserFileLimitText(std::size_t limit)
{
    const std::string bytes = std::to_string(limit) + " bytes";
    // 1572864 is one and a half MiB, so it is given in bytes alone.
    if (limit == 0 || limit % kUserFileLimit != 0) {
        return bytes;
    }
    return std::to_string(limit / kUserFileLimit) + " MiB (" + bytes + ")";
}

bool ReadUserFile(const std::string &path, std::size_t limit, std::string &text, std::string &error)
{
    return Read(path, limit, false, text, error);
}

bool ReadPrivateUserFile(const std::string &path, std::size_t limit, std::string &text,
                         std::string &error)
{
    return Read(path, limit, true, text, error);
}

}  // namespace tolvane::contacts
