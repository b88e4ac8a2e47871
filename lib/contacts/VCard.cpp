#include "VCard.h"

#include <cstddef>
#include <string_view>

#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::contacts {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The physical lines of a text, without their CR LF or LF.
class Lines {
public:
    explicit Lines(const std::string &text) : text_(text)
    {
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            at_ = 3;
        }
    }

    bool AtEnd() const { return at_ >= text_.size(); }
    int Number() const { return number_; }

    // The next line; its number is Number() afterwards.
    std::string_view Next()
    {
        const std::size_t end = text_.find('\n', at_);
        const std::size_t stop = end == std::string::npos ? text_.size() : end;
        std::string_view line(text_.data() + at_, stop - at_);
        at_ = end == std::string::npos ? text_.size() : end + 1;
        ++number_;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }

    // The line after the current one, without taking it.
    std::string_view Peek() const
    {
        Lines copy = *this;
        return copy.Next();
    }

private:
    const std::string &text_;
    std::size_t at_ = 0;
    int number_ = 0;
};

// The first ':' that is not inside a double-quoted parameter value.
std::size_t ColonOf(std::string_view line)
{
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            return i;
        }
    }
    return std::string_view::npos;
}

// "item1.TEL;TYPE=CELL" gives "TEL", upper case.
std::string NameOf(std::string_view head)
{
    const std::string_view name = head.substr(0, head.find(';'));
    const std::size_t dot = name.rfind('.');
    return support::AsciiUppered(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// What a property's parameters say about its value.
struct Parameters {
    bool quotedPrintable = false;
};

Parameters ParametersOf(std::string_view head)
{
    Parameters parameters;
    std::size_t at = head.find(';');
    while (at != std::string_view::npos) {
        const std::size_t next = head.find(';', at + 1);
        const std::string parameter = support::AsciiUppered(
            head.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        if (parameter == "QUOTED-PRINTABLE" || parameter == "ENCODING=QUOTED-PRINTABLE") {
            parameters.quotedPrintable = true;
        }
        at = next;
    }
    return parameters;
}

// Splits at the `separator`s that no backslash escapes, and undoes the
// escapes of each part: "\," ",", "\;" ";", "\\" "\", "\n" a space.
std::vector<std::string> Split(const std::string &value, char separator)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            const char escaped = value[++i];
            parts.back() += escaped == 'n' || escaped == 'N' ? ' ' : escaped;
        } else if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::string Unescaped(const std::string &value)
{
    return Split(value, '\0').front();
}

// N's "family;given;additional;prefixes;suffixes" in reading order.
std::string NameFromN(const std::string &value)
{
    const std::vector<std::string> parts = Split(value, ';');
    std::string name;
    for (const std::size_t index : {3, 1, 2, 0, 4}) {
        if (index >= parts.size()) {
            continue;
        }
        // A component may list several values, separated by commas.
        for (const std::string &word : Split(parts[index], ',')) {
            const std::string trimmed = support::Trimmed(word, " \t");
            if (!trimmed.empty()) {
                name += (name.empty() ? "" : " ") + trimmed;
            }
        }
    }
    return name;
}

struct Card {
    int line = 0;
    std::string fn;
    std::string n;
    std::vector<std::string> numbers;
    std::vector<std::string> categories;
};

void Finish(Card &card, VCards &out)
{
    const std::string prefix = std::to_string(card.line) + ": ";
    std::string name = card.fn.empty() ? card.n : card.fn;
    name.resize(support::FitUtf8(name, kCardNameLimit));
    if (card.numbers.empty()) {
        return;
    }
    if (name.empty()) {
        out.problems.push_back(prefix + "a card without a name (FN or N)");
    } else {
        out.cards.push_back(
            VCard{std::move(name), std::move(card.numbers), std::move(card.categories), card.line});
    }
}

}  // namespace

bool IsVCardText(const std::string &text)
{
    Lines lines(text);
    while (!lines.AtEnd()) {
        const std::string line = support::Trimmed(std::string(lines.Next()), " \t");
        if (!line.empty()) {
            return support::AsciiUppered(line) == "BEGIN:VCARD";
        }
    }
    return false;
}

VCards ParseVCards(const std::string &text)
{
    VCards out;
    Lines lines(text);
    Card card;
    bool inCard = false;
    while (!lines.AtEnd()) {
        const std::string_view first = lines.Next();
        const int number = lines.Number();
        if (first.empty() || IsBlank(first[0])) {
            continue;  // blank, or the folded rest of a line passed over
        }
        const std::size_t colon = ColonOf(first);
        if (colon == std::string_view::npos) {
            continue;  // no property: the unindented base64 lines of a 2.1 PHOTO, say
        }
        const std::string name = NameOf(first.substr(0, colon));
        const bool wanted =
            name == "BEGIN" || name == "END" ||
            (inCard && (name == "FN" || name == "N" || name == "TEL" || name == "CATEGORIES"));
        const Parameters parameters = ParametersOf(first.substr(0, colon));
        // The value with its folded lines and quoted-printable soft line
        // breaks; for a property not wanted, the lines are passed over only.
        // Only so much of a value is kept as a name or number can use: a
        // card of megabytes takes no more room than any other.
        std::string value;
        bool full = false;
        const auto keep = [&value, &full](std::string_view part) {
            if (value.size() + part.size() > kCardValueLimit) {
                part = part.substr(0, kCardValueLimit - value.size());
                full = true;
            }
            value.append(part);
        };
        if (wanted) {
            keep(first.substr(colon + 1));
        }
        bool softBreak = parameters.quotedPrintable && !first.empty() && first.back() == '=';
        while (!lines.AtEnd()) {
            const std::string_view next = lines.Peek();
            const bool folded = !next.empty() && IsBlank(next[0]);
            if (!folded && !softBreak) {
                break;
            }
            lines.Next();
            if (wanted && !full) {
                if (softBreak) {
                    value.pop_back();
                    keep(next);
                } else {
                    keep(next.substr(1));
                }
            }
            softBreak = parameters.quotedPrintable && !next.empty() && next.back() == '=';
        }
        if (!wanted) {
            continue;
        }
        if (parameters.quotedPrintable) {
            value = support::DecodeHexEscapes(value, '=');
        }
        value = support::Trimmed(value, " \t");
        if (name == "BEGIN" || name == "END") {
            if (support::AsciiUppered(value) != "VCARD") {
                continue;  // a nested object's, or something else's
            }
            if (name == "BEGIN") {
                if (inCard) {
                    out.problems.push_back(std::to_string(card.line) +
                                           ": a card without END:VCARD");
                }
                card = Card{};
                card.line = number;
                inCard = true;
            } else if (inCard) {
                Finish(card, out);
                inCard = false;
            }
        } else if (name == "FN" || name == "N") {
            // Older exports write names in Windows-1252, with CHARSET or
            // without it.
            value = support::RecoverUtf8(value);
            if (name == "FN" && card.fn.empty()) {
                card.fn = support::Trimmed(Unescaped(value), " \t");
            } else if (name == "N" && card.n.empty()) {
                card.n = NameFromN(value);
            }
        } else if (name == "CATEGORIES") {
            for (const std::string &category : Split(support::RecoverUtf8(value), ',')) {
                const std::string trimmed = support::Trimmed(category, " \t");
                if (!trimmed.empty()) {
                    card.categories.push_back(trimmed);
                }
            }
        } else if (name == "TEL") {
            const std::string telephone = support::Trimmed(Unescaped(value), " \t");
            if (!telephone.empty()) {
                card.numbers.push_back(telephone);
            }
        }
    }
    if (inCard) {
        out.problems.push_back(std::to_string(card.line) + ": a card without END:VCARD");
    }
    return out;
}

}  // namespace tolvane::contacts
