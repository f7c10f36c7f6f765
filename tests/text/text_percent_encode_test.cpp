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

} // namespace
} // namespace quarnel::text
