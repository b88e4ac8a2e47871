// Fuzz target: a stranger's bytes through the Latin-1 recovery, the caller
// name cut, the quoted-pair undoing and the escaping for print.
//
// Input: [limit] [bytes]; `limit` is the printed bound, 0 to 255.
// What must hold for any bytes: the recovery gives well-formed UTF-8 and
// leaves well-formed UTF-8 as it is; the cut name is a prefix of what it cut,
// well-formed, of at most 40 characters; the escaped text has no control
// left in it; the printed text stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Strings.h"
#include "UntrustedText.h"

namespace {

using namespace tolvane::support;

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

std::size_t Characters(const std::string &text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const std::size_t length = Utf8SequenceAt(text, at);
        Require(length > 0);
        at += length;
    }
    return count;
}

bool HasControl(const std::string &text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F ||
            (byte == 0xC2 && at + 1 < text.size() &&
             static_cast<unsigned char>(text[at + 1]) <= 0x9F)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t limit = data[0];
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);

    const std::string recovered = RecoverUtf8(bytes);
    Require(IsUtf8(recovered));
    Require(!IsUtf8(bytes) || recovered == bytes);
    Require(recovered.size() <= 3 * bytes.size());
    Require(RecoverUtf8(recovered) == recovered);

    const std::string name = CutCallerName(UndoQuotedPairs(recovered));
    Require(Characters(name) <= kCallerNameLimit);
    Require(UndoQuotedPairs(recovered).compare(0, name.size(), name) == 0);
    Require(UndoQuotedPairs(bytes).size() <= bytes.size());

    for (const std::string *text : {&bytes, &recovered}) {
        const std::string escaped = EscapeControls(*text);
        Require(IsUtf8(escaped) && !HasControl(escaped));
        const std::string printed = PrintableText(*text, limit);
        Require(IsUtf8(printed) && !HasControl(printed));
        // Four bytes shown for each byte at worst, the quotes, the ellipsis
        // and the length.
        Require(printed.size() <= 4 * limit + 2 + 3 + 32);
    }
    return 0;
}
