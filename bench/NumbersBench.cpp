// tolvane-numbers-bench: what finding a caller among 10,000 contacts costs.
// Reads a vCard address book of 10,000 cards made here (two numbers each,
// written in the forms address books use), indexes it, then looks callers
// up in other forms than the cards': half of them in the book, half not.
// Prints the figures; checks only that each hit was found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "PhoneNumbers.h"
#include "VCard.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main()
{
    using namespace tolvane::contacts;
    constexpr int kContacts = 10000;
    constexpr int kLookups = 100000;
    std::mt19937 random(2015551);
    std::uniform_int_distribution<int> digits(1000000, 9999999);
    std::string book;
    std::vector<std::string> hits;
    for (int i = 0; i < kContacts; ++i) {
        const std::string mobile = std::to_string(digits(random));
        const std::string office = std::to_string(digits(random));
        book += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contact " + std::to_string(i) +
                "\r\nTEL;TYPE=CELL:+49 151 " + mobile + "\r\nTEL;TYPE=WORK:030 " + office +
                "\r\nEND:VCARD\r\n";
        hits.push_back("0151" + mobile);   // national form
        hits.push_back("+4930" + office);  // international form, as a SIP user part has it
    }

    const Clock::time_point readStart = Clock::now();
    const VCards cards = ParseVCards(book);
    const Clock::time_point indexStart = Clock::now();
    PhoneNumbers numbers("DE");
    for (std::size_t i = 0; i < cards.cards.size(); ++i) {
        for (const std::string &number : cards.cards[i].numbers) {
            numbers.Add(number, i);
        }
    }
    const Clock::time_point indexEnd = Clock::now();

    std::vector<std::string> callers;
    for (int i = 0; i < kLookups; ++i) {
        callers.push_back(i % 2 == 0 ? hits[static_cast<std::size_t>(i / 2) % hits.size()]
                                     : "+49 40 " + std::to_string(digits(random)));
    }
    std::vector<double> rounds;
    int found = 0;
    for (int round = 0; round < 5; ++round) {
        found = 0;
        const Clock::time_point start = Clock::now();
        for (const std::string &caller : callers) {
            found += numbers.Find(caller) != PhoneNumbers::kNone ? 1 : 0;
        }
        rounds.push_back(Milliseconds(Clock::now() - start) * 1000.0 / kLookups);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf(
        "%d contacts (%zu bytes of vCard): read in %.1f ms, %zu numbers indexed in %.1f ms\n",
        kContacts, book.size(), Milliseconds(indexStart - readStart), numbers.Size(),
        Milliseconds(indexEnd - indexStart));
    std::printf(
        "lookup of a caller, %d lookups, median of 5 rounds: %.2f us (best %.2f, worst %.2f)\n",
        kLookups, rounds[2], rounds.front(), rounds.back());
    if (found < kLookups / 2) {
        std::printf("only %d of %d callers in the book were found\n", found, kLookups / 2);
        return 1;
    }
    return 0;
}
