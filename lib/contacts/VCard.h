// The vCard reader: the names and telephone numbers of the cards of a .vcf
// file as address books export them (vCard 2.1, 3.0 and 4.0).
//
// A card's name is its FN, else its N put in reading order; its numbers are
// the values of every TEL, as written (a 4.0 card's "tel:" URIs included);
// its categories those of its CATEGORIES lines.
// Folded lines are unfolded, quoted-printable values of 2.1 decoded (soft
// line breaks too), names that are not UTF-8 taken as Windows-1252 (as
// CHARSET=ISO-8859-1 and older exports without a CHARSET write them), and
// escaped commas, semicolons and backslashes undone.  Everything
// else (PHOTO and the like) is passed over without being copied.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::contacts {

// The most of a property's value that is read (its folded lines together),
// and the most bytes of a name that is kept (cut at a whole character):
// more than any lookup answers or any line shows.
constexpr std::size_t kCardValueLimit = 4096;
constexpr std::size_t kCardNameLimit = 512;

struct VCard {
    std::string name;                     // UTF-8, at most kCardNameLimit bytes, never empty
    std::vector<std::string> numbers;     // never empty
    std::vector<std::string> categories;  // UTF-8, as written ("Family")
    int line = 0;                         // the line of its BEGIN:VCARD
};

struct VCards {
    std::vector<VCard> cards;
    // "LINE: what is wrong" for each card that was skipped.
    std::vector<std::string> problems;
};

// Whether `text` is vCard: its first line that is not blank (after a UTF-8
// byte order mark) is BEGIN:VCARD, in any case.
bool IsVCardText(const std::string &text);

// The cards of `text` that have a name and a number.  A card without a
// number is skipped quietly (an address book holds many of those); one
// without a name or without END:VCARD is skipped with a problem noted.
VCards ParseVCards(const std::string &text);

}  // namespace tolvane::contacts
