// The member walks balance decoders share and the money display.
#include "ai/balance/quota_json.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace quarnel::ai {
namespace {

using Picked = std::vector<std::optional<std::string_view>>;

// Results follow the order of the names asked for, not of the text: in the second row b is written
// first, yet a's value fills the first slot.
TEST(JsonPickFields, TakesTrimmedRawValuesAndTheLastOfAKey)
{
    const std::array<std::string_view, 2> ab = {"a", "b"};
    struct Case {
        std::string_view text;
        Picked picked;
    };
    // Strings lose their quotes and outer blanks, while other values keep their spelling, so 1.50
    // stays "1.50" and null is the text "null", not a missing field. A value with a bad byte is
    // missing, but the walk goes on to b.
    const Case cases[] = {
        {R"({"a": " x ", "b": 1.50, "a": "y"})", {"y", "1.50"}},
        {R"(  {"b": null, "a": {"k": [1]}})", {R"({"k": [1]})", "null"}},
        {R"({"a": "q\"uote"})", {R"(q\"uote)", std::nullopt}}, // escapes stay as written
        {R"({"a": "\"", "b": ""})", {R"(\")", ""}},
        {R"({"A": 1, "b ": 2})", {std::nullopt, std::nullopt}}, // keys match byte for byte
        {R"({"a": 1, "b": )", {"1", std::nullopt}},             // a JSON error keeps what came before
        {"{\"a\": \"\xff\", \"b\": 2}", {std::nullopt, "2"}}, // not UTF-8
        {R"([{"a": 1}])", {std::nullopt, std::nullopt}},
        {"\v{\"a\": 1}", {std::nullopt, std::nullopt}},         // only the four JSON blanks lead
        {"   ", {std::nullopt, std::nullopt}},
        {"", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_pick_fields(c.text, ab), c.picked) << c.text;
}

TEST(JsonDataObject, TheObjectOfTheNameWhenEverySuccessIsTrue)
{
    struct Case {
        std::string_view text;
        std::string_view name;
        std::optional<std::string_view> data;
    };
    // A missing success member is no objection, but one that is false or the string "true" rejects
    // the data. A repeated name yields its last object, and a value that is not an object yields
    // none, while an empty object is still an answer.
    const Case cases[] = {
        {R"({"Success": true, "Data": {"x":1}})", "Data", R"({"x":1})"},
        {R"({"data": {"a":1}, "success": true, "data": {"b":2}})", "data", R"({"b":2})"},
        {R"({"success": false, "data": {"x":1}})", "data", std::nullopt},
        {R"({"data": {"x":1}, "success": "true"})", "data", std::nullopt},
        {R"({"data": []})", "data", std::nullopt},
        {R"({"data": {}})", "data", "{}"},
        {R"({"Data": {"x":1}})", "data", std::nullopt},
        {R"({"data": {"x":1}, 7: 1})", "data", R"({"x":1})"},  // an unreadable key ends the walk
        {R"({"data": {"x":1}, "more": [1, )", "data", std::nullopt}, // an unreadable value is none
        {R"( ["data"])", "data", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_data_object(c.text, c.name), c.data) << c.text;
}

TEST(MoneyAmountDisplay, AtLeastTwoDecimalsAndNoTrailingZeros)
{
    struct Case {
        MoneyAmount money;
        std::string_view text;
    };
    // Amounts are millionths of the currency unit, so 1'234'500 is 1.2345. The smallest int64_t
    // has no positive counterpart in its own type, so its row guards the handling of the sign. An
    // absent currency gives empty text whatever the amount.
    const Case cases[] = {
        {{1'500'000, Currency::Usd}, "1.50 USD"},
        {{1'234'500, Currency::Usd}, "1.2345 USD"},
        {{-2'500'000, Currency::Cny}, "-2.50 CNY"},
        {{1, Currency::Usd}, "0.000001 USD"},
        {{0, Currency::Usd}, "0.00 USD"},
        {{-1, Currency::Usd}, "-0.000001 USD"},
        {{std::numeric_limits<int64_t>::min(), Currency::Usd}, "-9223372036854.775808 USD"},
        {{12, Currency::Absent}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(money_amount_display(c.money), c.text) << c.money.amount;
}

} // namespace
} // namespace quarnel::ai
