/*
 * Escapes, shortens and repairs text from outside, always stepping through it with Utf8SequenceAt
 * and taking a byte that starts no well-formed sequence as a unit of its own. Escaped does the
 * work for both EscapeControls forms, and Shown adds the cut, the quotes and the length for
 * printed lines. The cutting functions measure the raw text, in bytes or in characters, and so run
 * before any escaping. RecoverUtf8 and UndoQuotedPairs rewrite content instead and escape nothing,
 * so their results still need escaping before they are printed.
 */
#include "UntrustedText.h"

#include <cstdio>

#include "Strings.h"
#include "common/Utf8.h"

namespace tolvane::host {
namespace {

void AppendEscaped(std::string &out, unsigned long value)
{
    // Callers pass at most 0xFF, so the text is four characters and a terminator.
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
    // Besides space and tab, the no-break space and the ideographic space.
    return cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x3000;
}

// A mark that belongs to the character before it.
bool IsCombining(unsigned long cp)
{
    // The zero width joiner (U+200D) and the variation selectors (U+FE00 to U+FE0F) count too, as
    // a cut before them would change the character they follow.
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F);
}

// How many bytes of `text` make its first `characters` characters (bytes
// that are not well-formed UTF-8 count one each).
std::size_t BytesOfCharacters(const std::string &text, std::size_t characters)
{
    std::size_t at = 0;
    for (std::size_t count = 0; count < characters && at < text.size(); ++count) {
        const std::size_t length = Utf8SequenceAt(text, at);
        at += length > 0 ? length : 1;
    }
    return at;
}

std::string Escaped(const std::string &text, bool backslashes)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned long cp = 0;
        const std::size_t length = Utf8SequenceAt(text, at, &cp);
        if (length == 0) {
            // The cast keeps a byte such as 0xFC from being widened as a negative number. Only
            // this one byte is used up, so a good character right after it is still recognised.
            AppendEscaped(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            AppendEscaped(out, cp);
        } else if (IsBidiControl(cp)) {
            // This `text` hides the parameter inside this branch only; the append further down
            // reads from the parameter.
            char text[24];
            std::snprintf(text, sizeof text, "\\u%04lx", cp);
            out += text;
        } else if (cp == '\\' && backslashes) {
            // Doubled so that a typed "\x1b" comes out as "\\x1b" and cannot be taken for an
            // escaped ESC.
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

// The limit counts bytes before escaping, so an escape is never cut in two, but the result can be
// longer than the limit: 200 ESC bytes print as 800 characters.
std::string Shown(const std::string &text, std::size_t limit, const char *quote)
{
    if (text.size() <= limit) {
        return quote + EscapeControls(text) + quote;
    }
    // The three bytes are the ellipsis in UTF-8. The size given is that of the whole raw text, not
    // of the part shown.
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
        // With a limit of 4, "abc" followed by a three-byte character stops at 3, because the next
        // end would be 6.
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
    // `end` is where the first dropped character starts. If that is a mark, the character before
    // it has to go as well, and the test is repeated there. For "ae" plus U+0301 and a room of 2,
    // the cut moves from 2 to 1, so the "e" goes with its accent.
    while (end > 0 && Utf8SequenceAt(text, end, &cp) > 0 && IsCombining(cp)) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte of the character before.
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
    }
    // Stepping back to 0 would leave nothing, so the plain cut is used then. The result is still 0
    // when not even the first character fits.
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

std::string CutCallerName(const std::string &name, std::size_t limit)
{
    // The limit counts characters here, not bytes. A name that fits is returned untouched, with
    // any blanks at its end.
    std::size_t end = BytesOfCharacters(name, limit);
    if (end >= name.size()) {
        return name;
    }
    // Not between a character and a mark that belongs to it.
    unsigned long cp = 0;
    while (end > 0 && Utf8SequenceAt(name, end, &cp) > 0 && IsCombining(cp)) {
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80);
    }
    // When the first dropped character is a blank, the cut already falls at the end of a word.
    const bool atBoundary = Utf8SequenceAt(name, end, &cp) > 0 && IsBlank(cp);
    if (!atBoundary) {
        // The last blank within the last quarter of the limit.
        const std::size_t nearest = BytesOfCharacters(name, limit - limit / 4);
        std::size_t blank = std::string::npos;
        for (std::size_t at = nearest; at < end;) {
            const std::size_t length = Utf8SequenceAt(name, at, &cp);
            if (length > 0 && IsBlank(cp)) {
                blank = at;
            }
            at += length > 0 ? length : 1;
        }
        if (blank != std::string::npos) {
            end = blank;
        }
    }
    // Without the blanks it now ends in.
    std::size_t kept = 0;
    // Walks forwards and remembers the end of the last character that is not a blank, so blanks
    // inside the name stay. A malformed byte counts as not blank.
    for (std::size_t at = 0; at < end;) {
        const std::size_t length = Utf8SequenceAt(name, at, &cp);
        at += length > 0 ? length : 1;
        if (length == 0 || !IsBlank(cp)) {
            kept = at;
        }
    }
    return name.substr(0, kept);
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
        // One byte at a time: a sequence broken off after E2 82 becomes two characters, U+00E2 and
        // U+201A. Each such byte grows to two or three, so the size reserved above is only a
        // start.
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
                // Takes both bytes of the pair in one step, so an escaped backslash does not start
                // another pair: two backslashes and an n become one backslash and an n.
                out += text[++at];
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

}  // namespace tolvane::host
