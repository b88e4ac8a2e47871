// The writing system of a character, as far as speaking it goes: the one
// table of the POSIX voice, which speaks each script in a language of its
// own, and of the host programs, which bound a caller's name by how long it
// takes to say.
#pragma once

#include <cstddef>

namespace tolvane {

enum class Script {
    kNeutral,  // blanks, punctuation, combining marks: with the text around them
    kLatin,    // ASCII letters and digits, Latin letters: the voice's own language
    kHan,
    kKana,
    kHangul,
    kArabic,
    kHebrew,
    kCyrillic,
    kGreek,
    kArmenian,
    kGeorgian,
    kEthiopic,
    kDevanagari,
    kBengali,
    kGurmukhi,
    kGujarati,
    kOriya,
    kTamil,
    kTelugu,
    kKannada,
    kMalayalam,
    kSinhala,
    kThai,
    kMyanmar,
    kOther,  // symbols, emoji and scripts no language of the voice reads
};

namespace scripts_detail {

struct Range {
    char32_t first;
    char32_t last;
    Script script;
};

// In order of code point; what lies between is kOther.
constexpr Range kRanges[] = {
    {0x0000, 0x002F, Script::kNeutral},  {0x0030, 0x0039, Script::kLatin},
    {0x003A, 0x0040, Script::kNeutral},  {0x0041, 0x005A, Script::kLatin},
    {0x005B, 0x0060, Script::kNeutral},  {0x0061, 0x007A, Script::kLatin},
    {0x007B, 0x00BF, Script::kNeutral},  {0x00C0, 0x024F, Script::kLatin},
    {0x0250, 0x02FF, Script::kOther},    {0x0300, 0x036F, Script::kNeutral},
    {0x0370, 0x03FF, Script::kGreek},    {0x0400, 0x052F, Script::kCyrillic},
    {0x0530, 0x058F, Script::kArmenian}, {0x0590, 0x05FF, Script::kHebrew},
    {0x0600, 0x06FF, Script::kArabic},   {0x0750, 0x077F, Script::kArabic},
    {0x08A0, 0x08FF, Script::kArabic},   {0x0900, 0x097F, Script::kDevanagari},
    {0x0980, 0x09FF, Script::kBengali},  {0x0A00, 0x0A7F, Script::kGurmukhi},
    {0x0A80, 0x0AFF, Script::kGujarati}, {0x0B00, 0x0B7F, Script::kOriya},
    {0x0B80, 0x0BFF, Script::kTamil},    {0x0C00, 0x0C7F, Script::kTelugu},
    {0x0C80, 0x0CFF, Script::kKannada},  {0x0D00, 0x0D7F, Script::kMalayalam},
    {0x0D80, 0x0DFF, Script::kSinhala},  {0x0E00, 0x0E7F, Script::kThai},
    {0x1000, 0x109F, Script::kMyanmar},  {0x10A0, 0x10FF, Script::kGeorgian},
    {0x1100, 0x11FF, Script::kHangul},   {0x1200, 0x139F, Script::kEthiopic},
    {0x1C80, 0x1C8F, Script::kCyrillic}, {0x1C90, 0x1CBF, Script::kGeorgian},
    {0x1E00, 0x1EFF, Script::kLatin},    {0x1F00, 0x1FFF, Script::kGreek},
    {0x2000, 0x206F, Script::kNeutral},  {0x2DE0, 0x2DFF, Script::kCyrillic},
    {0x2E80, 0x2FDF, Script::kHan},      {0x3000, 0x3004, Script::kNeutral},
    {0x3005, 0x3007, Script::kHan},      {0x3008, 0x3020, Script::kNeutral},
    {0x3021, 0x3029, Script::kHan},      {0x3030, 0x3030, Script::kNeutral},
    {0x3038, 0x303B, Script::kHan},      {0x3040, 0x30FF, Script::kKana},
    {0x3130, 0x318F, Script::kHangul},   {0x31F0, 0x31FF, Script::kKana},
    {0x3400, 0x4DBF, Script::kHan},      {0x4E00, 0x9FFF, Script::kHan},
    {0xA640, 0xA69F, Script::kCyrillic}, {0xA960, 0xA97F, Script::kHangul},
    {0xAC00, 0xD7FF, Script::kHangul},   {0xF900, 0xFAFF, Script::kHan},
    {0xFB1D, 0xFB4F, Script::kHebrew},   {0xFB50, 0xFDFF, Script::kArabic},
    {0xFE00, 0xFE0F, Script::kNeutral},  {0xFE20, 0xFE2F, Script::kNeutral},
    {0xFE70, 0xFEFF, Script::kArabic},   {0xFF66, 0xFF9F, Script::kKana},
    {0x20000, 0x3134F, Script::kHan},
};

}  // namespace scripts_detail

inline Script ScriptOf(char32_t cp)
{
    std::size_t low = 0;
    std::size_t high = sizeof scripts_detail::kRanges / sizeof scripts_detail::kRanges[0];
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const scripts_detail::Range &range = scripts_detail::kRanges[middle];
        if (cp < range.first) {
            high = middle;
        } else if (cp > range.last) {
            low = middle + 1;
        } else {
            return range.script;
        }
    }
    return Script::kOther;
}

}  // namespace tolvane
