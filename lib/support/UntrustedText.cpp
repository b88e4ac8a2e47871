#include "UntrustedText.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Strings.h"
#include "common/Scripts.h"
#include "common/Utf8.h"

namespace tolvane::support {
namespace {

void AppendEscaped(std::string &out, unsigned long value)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02lx", value);
    out += text;
}

// The controls that reorder the text around them (embeddings, overrides,
// isolates and marks): shown raw, they make a line read other than it is.
bool IsBidiControl(unsigned long cp)
{
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

bool IsBlank(unsigned long cp)
{
    return cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x3000;
}

// A mark that belongs to the character before it.
bool IsCombining(unsigned long cp)
{
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F);
}

std::string Escaped(const std::string &text, bool backslashes)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned long cp = 0;
        const std::size_t length = Utf8SequenceAt(text, at, &cp);
        if (length == 0) {
            AppendEscaped(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            AppendEscaped(out, cp);
        } else if (IsBidiControl(cp)) {
            char text[24];
            std::snprintf(text, sizeof text, "\\u%04lx", cp);
            out += text;
        } else if (cp == '\\' && backslashes) {
            out += "\\\\";
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace

std::string EscapeControls(const std::string &text)
{
    return Escaped(text, true);
}

std::string EscapeControlsOfPath(const std::string &text)
{
    return Escaped(text, false);
}

namespace {

std::string Shown(const std::string &text, std::size_t limit, const char *quote)
{
    if (text.size() <= limit) {
        return quote + EscapeControls(text) + quote;
    }
    return quote + EscapeControls(CutAtCharacter(text, limit)) + "\xE2\x80\xA6" + quote + " (" +
           std::to_string(text.size()) + " bytes)";
}

}  // namespace

std::string CutAtCharacter(const std::string &text, std::size_t limit)
{
    std::size_t cut = 0;
    while (cut < text.size()) {
        const std::size_t length = Utf8SequenceAt(text, cut);
        const std::size_t next = cut + (length > 0 ? length : 1);
        if (next > limit) {
            break;
        }
        cut = next;
    }
    return text.substr(0, cut);
}

std::size_t FitUtf8(const std::string &text, std::size_t room)
{
    if (text.size() <= room) {
        return text.size();
    }
    const std::size_t cut = CutAtCharacter(text, room).size();
    // Not between a character and the marks that belong to it, unless the
    // marks are all there is.
    std::size_t end = cut;
    unsigned long cp = 0;
    while (end > 0 && Utf8SequenceAt(text, end, &cp) > 0 && IsCombining(cp)) {
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
    }
    return end > 0 ? end : cut;
}

std::string PrintableText(const std::string &text, std::size_t limit)
{
    return Shown(text, limit, "\"");
}

std::string PrintableBare(const std::string &text, std::size_t limit)
{
    return Shown(text, limit, "");
}

namespace {

// One character of a text, and about how long it takes to say.
struct Spoken {
    std::size_t end;   // the byte after it
    std::size_t cost;  // hundredths of a second
    bool blank;
};

bool IsDigit(unsigned long cp)
{
    return cp >= '0' && cp <= '9';
}

bool IsVowel(unsigned long cp)
{
    // Any Latin letter beyond ASCII is taken for one: most are accented vowels.
    return std::strchr("aeiouyAEIOUY", static_cast<int>(cp)) != nullptr || cp > 0x7F;
}

std::size_t CostOfNeutral(unsigned long cp)
{
    if (cp < 0x80) {
        // What the voice reads out ("equals", "at"), and what it passes over.
        return cp > 0x20 && std::strchr("!#$%&*+/:<=>@\\~", static_cast<int>(cp)) != nullptr ? 50
                                                                                             : 4;
    }
    if (IsBlank(cp)) {
        return 4;
    }
    return IsCombining(cp) ? 20 : 100;
}

// About how long the voice takes for each character of `text` (see
// SpeakingLength).
std::vector<Spoken> SpokenCharacters(const std::string &text)
{
    struct Character {
        std::size_t end;
        unsigned long cp;
        Script script;
    };
    std::vector<Character> characters;
    for (std::size_t at = 0; at < text.size();) {
        unsigned long cp = 0;
        const std::size_t length = Utf8SequenceAt(text, at, &cp);
        at += length > 0 ? length : 1;
        const Script script = length > 0 ? ScriptOf(static_cast<char32_t>(cp)) : Script::kOther;
        characters.push_back(Character{at, cp, script});
    }
    std::vector<Spoken> spoken;
    spoken.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size();) {
        const Character &c = characters[i];
        const auto isLetter = [&characters](std::size_t k) {
            return k < characters.size() && characters[k].script == Script::kLatin &&
                   !IsDigit(characters[k].cp);
        };
        if (isLetter(i)) {
            // A word: spelled letter by letter when it has (almost) no vowels.
            std::size_t end = i;
            std::size_t vowels = 0;
            for (; isLetter(end); ++end) {
                vowels += IsVowel(characters[end].cp) ? 1 : 0;
            }
            const std::size_t letters = end - i;
            const std::size_t cost = vowels == 0 || vowels * 6 < letters ? 25 : 8;
            for (; i < end; ++i) {
                spoken.push_back(Spoken{characters[i].end, cost, false});
            }
            continue;
        }
        std::size_t cost = 12;  // a letter of a script the voice has a language for
        switch (c.script) {
            case Script::kNeutral:
                cost = CostOfNeutral(c.cp);
                break;
            case Script::kLatin:
                cost = 27;  // a digit
                break;
            case Script::kHan:
                cost = 35;
                break;
            case Script::kKana:
                cost = 15;
                break;
            case Script::kHangul:
                // A syllable; a letter of its own is read out by its name.
                cost = c.cp >= 0xAC00 && c.cp <= 0xD7A3 ? 25 : 150;
                break;
            case Script::kOther:
                cost = 250;
                break;
            default:
                break;
        }
        spoken.push_back(Spoken{c.end, cost, c.script == Script::kNeutral && IsBlank(c.cp)});
        ++i;
    }
    // The voice takes a breath where it goes over to another language.
    Script last = Script::kNeutral;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const Script script = characters[i].script;
        if (script != Script::kNeutral) {
            if (last != Script::kNeutral && script != last) {
                spoken[i].cost += 20;
            }
            last = script;
        }
    }
    return spoken;
}

}  // namespace

std::size_t SpeakingLength(const std::string &text)
{
    std::size_t length = 0;
    for (const Spoken &c : SpokenCharacters(text)) {
        length += c.cost;
    }
    return length;
}

std::string CutCallerName(const std::string &name, std::size_t limit, std::size_t speaking)
{
    const std::vector<Spoken> spoken = SpokenCharacters(name);
    // The characters within both limits.
    std::size_t kept = 0;
    for (std::size_t length = 0; kept < spoken.size() && kept < limit; ++kept) {
        length += spoken[kept].cost;
        if (length > speaking) {
            break;
        }
    }
    if (kept >= spoken.size()) {
        return name;
    }
    const auto endOf = [&spoken](std::size_t characters) {
        return characters == 0 ? std::size_t{0} : spoken[characters - 1].end;
    };
    // Not between a character and a mark that belongs to it.
    std::size_t end = endOf(kept);
    unsigned long cp = 0;
    while (kept > 0 && Utf8SequenceAt(name, end, &cp) > 0 && IsCombining(cp)) {
        end = endOf(--kept);
    }
    if (!spoken[kept].blank) {
        // The last blank within the last quarter of what is kept.
        for (std::size_t at = kept; at > kept - kept / 4; --at) {
            if (spoken[at - 1].blank) {
                kept = at - 1;
                break;
            }
        }
    }
    // Without the blanks it now ends in.
    while (kept > 0 && spoken[kept - 1].blank) {
        --kept;
    }
    return name.substr(0, endOf(kept));
}

std::string RecoverUtf8(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes, at);
        if (length > 0) {
            out.append(bytes, at, length);
            at += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes[at]);
        AppendUtf8(out, FromWindows1252(byte));
        ++at;
    }
    return out;
}

std::string UndoQuotedPairs(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[at + 1]);
            if (next <= 0x7F && next != '\r' && next != '\n') {
                out += text[++at];
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

}  // namespace tolvane::support
