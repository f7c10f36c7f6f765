#include "text/percent_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::text {
namespace {

TEST(TextPercentEncode, KeepsOnlyTheUnreservedSet)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/\xc3\xbc~", "a%20b%2F%C3%BC~"},
        {"[{\"code\":\"BASE_MODEL\"}]", "%5B%7B%22code%22%3A%22BASE_MODEL%22%7D%5D"},
        {std::string("\0+*%", 4), "%00%2B%2A%25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_percent_encode(c.in), c.out) << c.in;
}

TEST(TextPercentEncode, TheLenientDecoderKeepsWhatIsNoEscape)
{
    struct Case {
        std::string in;
        bool plus_is_space;
        std::string out;
    };
    const Case cases[] = {
        {"a%20b%2Fc", false, "a b/c"},
        {"%zz%61", false, "%zza"},   // a bad escape stays and does not stop the next one
        {"100%", false, "100%"},     // cut short at the end
        {"%4", false, "%4"},
        {"%c3%BC", false, "\xc3\xbc"}, // either case of hex
        {"a+b%2B", false, "a+b+"},
        {"a+b%2B", true, "a b+"},    // a form's "+" is a space, an escaped one stays "+"
        {"%2541", false, "%41"},     // one round only
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_percent_decode_lenient(c.in, c.plus_is_space), c.out) << c.in;
    EXPECT_EQ(url_percent_decode_lenient(url_percent_encode(std::string("\0\xff x", 4))), std::string("\0\xff x", 4));
}

} // namespace
} // namespace quarnel::text
