// The C library's case tables, from its C.UTF-8 locale whatever the user's
// locale is (a program started with LANG=C folds as any other).
#include <locale.h>
#include <wctype.h>

#include "TextCase.h"

namespace tolvane::contacts {
namespace {

locale_t Unicode()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

unsigned long FoldedCodePoint(unsigned long codePoint)
{
    const locale_t locale = Unicode();
    if (locale == static_cast<locale_t>(0) || codePoint > 0x10FFFF) {
        return codePoint;
    }
    // Upper then lower: "ς" and "σ", "ſ" and "s" become one.
    const wint_t upper = towupper_l(static_cast<wint_t>(codePoint), locale);
    return static_cast<unsigned long>(towlower_l(upper, locale));
}

}  // namespace tolvane::contacts
