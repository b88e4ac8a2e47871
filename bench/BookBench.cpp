// tolvane-book-bench: what a change of a big address book costs the calls.
// Makes two vCard books here (10,000 cards, and 60 MiB of cards), loads each
// as tolvane-announce does, watches it, then changes it three times.  After
// each change a caller is looked up at once and then without pause while
// the book is read again beside, on a thread of its own as a call source's:
// the figures are the longest such lookup (what a call waits), how long the
// book takes to be read again, and the memory of the process (now, and at
// its peak) against the book's size.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "WatchedAddressBook.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolvane::contacts;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A figure of /proc/self/status, in MiB.
double StatusMiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
        }
    }
    return -1;
}

// The peak starts again from what is resident now.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string Card(int i, std::mt19937 &random)
{
    std::uniform_int_distribution<int> digits(1000000, 9999999);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contact " + std::to_string(i) +
           "\r\nTEL;TYPE=CELL:+49 151 " + std::to_string(digits(random)) +
           "\r\nTEL;TYPE=WORK:030 " + std::to_string(digits(random)) + "\r\nEND:VCARD\r\n";
}

class Lines {
public:
    void Say(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(lock_);
        last_ = line;
        ++count_;
        changed_.notify_all();
    }
    bool Came(int count) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return count_ >= count;
    }
    std::string WaitFor(int count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return count_ >= count; });
        return last_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string last_;
    int count_ = 0;
};

int Run(const std::string &folder, const char *what, std::size_t cards, std::size_t bytes)
{
    std::mt19937 random(2015551);
    const std::string path = folder + "/book.vcf";
    std::size_t size = 0;
    int made = 0;
    {
        std::ofstream out(path, std::ios::binary);
        while (static_cast<std::size_t>(made) < cards || size < bytes) {
            const std::string card = Card(made++, random);
            out << card;
            size += card.size();
        }
    }
    ResetPeak();
    const double before = StatusMiB("VmRSS:");
    LineFormat format;
    format.what = "contacts file";
    format.parse = [](const std::string &, std::vector<AddressEntry> &, std::vector<std::string> &,
                      std::string &) { return true; };
    WatchedAddressBook book(path, format, "DE");
    std::string error;
    const Clock::time_point loadStart = Clock::now();
    if (!book.Load(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %d cards, %.1f MiB; first read %.0f ms; memory %.0f -> %.0f MiB (peak %.0f)\n",
                what, made, size / 1048576.0, Milliseconds(Clock::now() - loadStart), before,
                StatusMiB("VmRSS:"), StatusMiB("VmHWM:"));
    Lines lines;
    book.Watch([&lines](const std::string &line) { lines.Say(line); });
    for (int change = 1; change <= 3; ++change) {
        ResetPeak();
        const std::string added = "+49 40 " + std::to_string(1000000 + change);
        std::ofstream(path, std::ios::binary | std::ios::app)
            << "BEGIN:VCARD\r\nFN:Added " << change << "\r\nTEL:" << added << "\r\nEND:VCARD\r\n";
        const Clock::time_point changed = Clock::now();
        double longest = 0;
        long lookups = 0;
        // On a thread of its own, as a call source's.
        std::thread caller([&] {
            while (!lines.Came(change)) {
                const Clock::time_point asked = Clock::now();
                book.Book()->Find("", "0151 1234567");
                longest = std::max(longest, Milliseconds(Clock::now() - asked));
                ++lookups;
            }
        });
        caller.join();
        const double reread = Milliseconds(Clock::now() - changed);
        const std::string line = lines.WaitFor(change);
        const bool found = book.Book()->Find("", added) != nullptr;
        std::printf(
            "  change %d: read again in %.0f ms; %ld lookups meanwhile, the longest %.3f ms; "
            "memory %.0f MiB (peak %.0f)%s\n",
            change, reread, lookups, longest, StatusMiB("VmRSS:"), StatusMiB("VmHWM:"),
            found ? "" : "; THE ADDED CARD IS NOT FOUND");
        if (!found) {
            std::printf("  %s\n", line.c_str());
            return 1;
        }
    }
    book.Stop();
    return 0;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/tolvane-book-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    int status = Run(folder, "10,000 cards", 10000, 0);
    status = status != 0 ? status : Run(folder, "60 MiB", 0, 60u << 20);
    std::remove((folder + "/book.vcf").c_str());
    rmdir(folder.c_str());
    return status;
}
