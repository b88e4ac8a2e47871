// tolvane-calllog-bench: what keeping the call log costs: the time to append
// one record whole (locked, written, flushed to the disk) into a log in
// FOLDER (default: a new folder under /tmp), with and without rotations,
// and the time tolvane-calls takes to read a full log and its older file.
//
//     build/native/bench/tolvane-calllog-bench [--records N] [FOLDER]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CallList.h"
#include "CallLogFile.h"
#include "CallRecord.h"
#include "CallTime.h"

using namespace tolvane::calls;
using namespace tolvane::calllog;
using Clock = std::chrono::steady_clock;

namespace {

// Only the two number fields depend on `i`, so records differ in content and grow a little with
// its digits: i = 0 gives "03012340", i = 499 gives "0301234499", two bytes more in each field.
// The size main takes from Sample(0) is therefore that of a one-digit `i`.
CallRecord Sample(int i)
{
    CallRecord record;
    record.began = Rfc3339(std::time(nullptr));
    record.ended = record.began;
    record.source = "baresip";
    record.line = "sip:b@192.168.1.20";
    record.number = "0301234" + std::to_string(i);
    record.international = "+49301234" + std::to_string(i);
    record.name = "J\xC3\xBCrgen \xC3\x96zt\xC3\xBCrk";
    record.nameFrom = "contacts.vcf, line 1";
    record.outcome = outcome::kMissed;
    record.announced = 3;
    return record;
}

// Microseconds per append of `count` records at `limit`; the median and
// the slowest.
bool Appends(const std::string &path, int count, std::uint64_t limit, double &median,
             double &slowest)
{
    std::vector<double> took;
    for (int i = 0; i < count; ++i) {
        const std::string line = ToJsonLine(Sample(i));
        std::string error;
        // The JSON line is built before the clock starts, so the figure holds the append alone and
        // not the making of the record.
        const auto start = Clock::now();
        if (!AppendToCallLog(path, line, limit, error)) {
            std::fprintf(stderr, "tolvane-calllog-bench: %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
        took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(took.begin(), took.end());
    // Needs at least one sample, which main ensures by raising the count to 1. For an even count
    // this is the upper of the two middle values: with 500 samples, index 250, the 251st smallest.
    median = took[took.size() / 2];
    slowest = took.back();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int records = 500;
    std::string folder;
    bool scratched = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, and a negative count would run no appends;
            // both become 1, so Appends has a sample to take the median of.
            records = std::max(1, std::atoi(argv[++i]));
        } else {
            folder = argv[i];
        }
    }
    if (folder.empty()) {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char scratch[] = "/tmp/tolvane-calllog-bench-XXXXXX";
        if (mkdtemp(scratch) == nullptr) {
            std::perror("tolvane-calllog-bench");
            return 1;
        }
        folder = scratch;
        scratched = true;
    }
    const std::string path = folder + "/calls.jsonl";
    // Measured from a real line, so the record count printed below and the small limit of the
    // rotating run follow the record format when it changes.
    const std::size_t size = ToJsonLine(Sample(0)).size();
    std::printf("a record: %zu bytes; the log rotates at %llu bytes (about %llu records)\n", size,
                static_cast<unsigned long long>(kCallLogLimit),
                static_cast<unsigned long long>(kCallLogLimit / size));
    double median = 0, slowest = 0;
    if (!Appends(path, records, kCallLogLimit, median, slowest)) {
        return 1;
    }
    std::printf("append, flushed to the disk: median %.0f us, slowest %.0f us (%d records in %s)\n",
                median, slowest, records, folder.c_str());
    // Every 20th record rotates.
    if (!Appends(folder + "/rotating.jsonl", records, 20 * size, median, slowest)) {
        return 1;
    }
    std::printf("append rotating every 20 records: median %.0f us, slowest %.0f us\n", median,
                slowest);
    // A full log and its older file, as tolvane-calls reads them.
    const std::string full = folder + "/full.jsonl";
    std::string error;
    const std::string line = ToJsonLine(Sample(1));
    std::string text;
    // Adds whole lines while the next one still fits, so the text ends at a record's end and stays
    // at or under the limit. With a limit of 1000 and lines of 300 bytes it would stop at 900.
    while (text.size() + line.size() <= kCallLogLimit) {
        text += line;
    }
    // Both files get the same text, so there are twice as many records to read as one full log
    // holds. Opening with "wb" empties a file left by an earlier run in the same FOLDER.
    for (const std::string &name : {RotatedCallLogPath(full), full}) {
        std::FILE *file = std::fopen(name.c_str(), "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            std::perror(name.c_str());
            return 1;
        }
        std::fclose(file);
    }
    std::vector<ListedCall> calls;
    std::vector<std::string> warnings;
    const auto start = Clock::now();
    if (!ReadCalls(full, calls, warnings, error)) {
        std::fprintf(stderr, "tolvane-calllog-bench: %s\n", error.c_str());
        return 1;
    }
    // The table is built for its cost and not printed; the clock is read after it, so the figure
    // covers reading and formatting together.
    const std::string table = FormatTable(calls, true, false);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("read and tabled: %zu calls (2 x 1 MiB) in %.0f ms\n", calls.size(), ms);
    for (const std::string &name :
         {path, folder + "/rotating.jsonl", RotatedCallLogPath(folder + "/rotating.jsonl"),
          RotatedCallLogPath(full), full}) {
        unlink(name.c_str());
    }
    // Only a folder made by this run is removed; one named on the command line stays, without the
    // bench files unlinked above.
    if (scratched) {
        rmdir(folder.c_str());
    }
    return 0;
}
