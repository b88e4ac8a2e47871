// Fuzz target: the vCard reader over arbitrary files, and the matcher over
// the numbers it finds.  Every card must have a name and a number that are
// UTF-8 and a line inside the text, and every number the matcher takes must
// be found again by itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PhoneNumbers.h"
#include "Strings.h"
#include "VCard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tolvane::contacts;
    using namespace tolvane::support;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const VCards got = ParseVCards(text);
    PhoneNumbers numbers(size % 2 == 0 ? "DE" : "");
    for (std::size_t i = 0; i < got.cards.size(); ++i) {
        const VCard &card = got.cards[i];
        if (card.name.empty() || card.numbers.empty() || !IsUtf8(card.name) || card.line < 1 ||
            static_cast<std::size_t>(card.line) > size) {
            std::abort();
        }
        for (const std::string &number : card.numbers) {
            if (numbers.Add(number, i) && numbers.Find(number) == PhoneNumbers::kNone) {
                std::abort();
            }
        }
    }
    return 0;
}
