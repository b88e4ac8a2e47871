// Small text helpers: escapes decoded.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Strings.h"

namespace tolvane::host {
namespace {

// DecodeHexEscapes must turn a mark and two hex digits into one byte and keep other marks: in %%41
// the first % stays and %41 becomes A.
TEST(Strings, HexEscapesDecoded)
{
    const std::pair<const char *, const char *> cases[] = {
        {"%41%62", "Ab"}, {"%e2%82%ac", "\xE2\x82\xAC"},
        {"100%", "100%"}, {"%4", "%4"},
        {"%%41", "%A"},   {"%g1", "%g1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DecodeHexEscapes(c.first, '%'), c.second) << c.first;
    }
}

}  // namespace
}  // namespace tolvane::host
