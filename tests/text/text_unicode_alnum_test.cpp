// Letters and digits in Unicode's sense.
#include "text/unicode_alnum.h"

#include <gtest/gtest.h>

namespace quarnel::text {
namespace {

TEST(UnicodeAlnum, ClassesLettersAndDigits)
{
    // Neither the decimal digits nor the base letters bound the class: the Roman numeral U+2167,
    // the fraction U+00BD and the combining mark U+0345 count, while the combining accent U+0300
    // below does not.
    for (char32_t cp : {U'a', U'Z', U'0', U'\u00E9', U'\u4E00', U'\u0661', U'\u2167', U'\u00BD', U'\u0345'})
        EXPECT_TRUE(unicode_is_alphanumeric(cp)) << uint32_t(cp);
    for (char32_t cp : {U' ', U'*', U'.', U'\u2026', U'\u2605', U'\u00A0', U'\U0001F600', U'\u0300'})
        EXPECT_FALSE(unicode_is_alphanumeric(cp)) << uint32_t(cp);
    EXPECT_TRUE(text_has_alphanumeric("** \xE2\x80\xA6 x"));
    // The stray byte must not be taken for code point U+00FF, which is a letter.
    EXPECT_FALSE(text_has_alphanumeric("*** \xFF ..."));
    EXPECT_FALSE(text_has_alphanumeric(""));
}

} // namespace
} // namespace quarnel::text
