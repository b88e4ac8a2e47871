// Text a stranger chose (a caller's display name and address, whatever
// arrives from the network) made safe to print, to speak and to keep.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::support {

// The most bytes of an untrusted text a printed line shows.
constexpr std::size_t kPrintedTextLimit = 200;
// The most characters of a caller's name that are announced.
constexpr std::size_t kCallerNameLimit = 40;
// The longest a caller's name takes to say, in hundredths of a second (see
// SpeakingLength): a phone number of 15 digits, or 12 Chinese characters.
constexpr std::size_t kCallerNameSpeaking = 420;

// `text` fit for a terminal: every C0 control (U+0000 to U+001F), DEL and
// C1 control (U+0080 to U+009F), and every byte that is not part of
// well-formed UTF-8, is shown as \xNN (ESC as \x1b), every bidirectional
// control (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) as
// \uNNNN (\u202e), and a backslash as \\, so nothing in it moves the cursor,
// talks to the terminal or turns the line around, and no escape is forged.
// Everything else is kept as it is.
std::string EscapeControls(const std::string &text);
// The same for a path or a file name, whose backslashes (Windows' folder
// separators) are kept as they are: what the user named reads as named.
std::string EscapeControlsOfPath(const std::string &text);

// `text` escaped and in double quotes, for a line of output.  Longer than
// `limit` bytes, it is cut there at a whole character and the length it had
// follows: "9999…" (1000004 bytes).
std::string PrintableText(const std::string &text, std::size_t limit = kPrintedTextLimit);
// The same without the quotes, for a text that stands on its own in a line
// (a URI, an id): sip:9999… (1000004 bytes).
std::string PrintableBare(const std::string &text, std::size_t limit = kPrintedTextLimit);

// The longest start of `text` of whole characters (bytes that are not
// well-formed UTF-8 count one each) within `limit` bytes.
std::string CutAtCharacter(const std::string &text, std::size_t limit);

// How many bytes of the UTF-8 `text` fit into `room` bytes without cutting
// a character in two or parting a combining mark from the character it
// belongs to (unless the marks alone fill the room); all of it when it fits.
std::size_t FitUtf8(const std::string &text, std::size_t room);

// About how long the voice takes to say the UTF-8 `text`, in hundredths of a
// second, erring long: each character counts by its script as the POSIX
// voice speaks it (a Chinese character in Mandarin 35, a digit 27, a kana
// 15, a letter of a word 8, a letter of a word without vowels, which is
// spelled, 25, of another script 12), and what the voice reads out by its name (a symbol, an
// emoji, a letter of a script it has no language for) 250; where the script
// changes, the voice goes over to another language: 20 more.
std::size_t SpeakingLength(const std::string &text);

// A caller's name (UTF-8) of at most `limit` characters that takes at most
// `speaking` to say (SpeakingLength): a longer one is cut at a whole
// character, at the last word boundary when one lies within the last
// quarter of what is kept, and loses the blanks it then ends in.
std::string CutCallerName(const std::string &name, std::size_t limit = kCallerNameLimit,
                          std::size_t speaking = kCallerNameSpeaking);

// `bytes` as UTF-8: well-formed sequences are kept, and every other byte is
// taken as a Windows-1252 character (as Latin-1 where Windows-1252 has none),
// so "J\xfcrgen" becomes "Jürgen".  Well-formed UTF-8 comes back unchanged.
std::string RecoverUtf8(const std::string &bytes);

// A SIP quoted string's content with its quoted-pairs undone: '\' followed
// by any byte up to 0x7F other than CR and LF stands for that byte, so
// "Al\"ice \\ Bob" becomes "Al"ice \ Bob".  Any other '\' is kept.
std::string UndoQuotedPairs(const std::string &text);

}  // namespace tolvane::support
