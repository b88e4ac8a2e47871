// Windows' own case tables, those of no language in particular.
#include <windows.h>

#include "TextCase.h"

namespace tolvane::contacts {
namespace {

wchar_t Mapped(wchar_t unit, DWORD how)
{
    wchar_t out = unit;
    return LCMapStringW(LOCALE_INVARIANT, how, &unit, 1, &out, 1) == 1 ? out : unit;
}

}  // namespace

unsigned long FoldedCodePoint(unsigned long codePoint)
{
    if (codePoint > 0xFFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return codePoint;  // a character of another plane keeps its case
    }
    // Upper then lower: "ς" and "σ", "ſ" and "s" become one.
    const wchar_t unit = static_cast<wchar_t>(codePoint);
    return Mapped(Mapped(unit, LCMAP_UPPERCASE), LCMAP_LOWERCASE);
}

}  // namespace tolvane::contacts
