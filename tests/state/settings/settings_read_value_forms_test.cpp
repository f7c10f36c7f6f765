// The value forms shared by many keys, read directly.
#include "state/settings/value_forms.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

TEST(SettingsReadValueForms, NormalisedValueLosesBlanksAndOuterQuotes)
{
    // Blanks go both outside and inside the quotes, and repeated outer double quotes go as well.
    // The last text ends in U+3000, the ideographic space, so trimming is not limited to ASCII
    // blanks.
    for (std::string_view raw : {"high", "\"high\"", "  \" high \"  ", "\"\"high\"\"", "\thigh\u3000"})
        EXPECT_EQ(setting_value_normalize(raw), "high") << raw;
    // Single quotes are left in place, and a double quote in the middle survives: "a"b" loses its
    // outer pair and gives a"b.
    EXPECT_EQ(setting_value_normalize("'high'"), "'high'");
    EXPECT_EQ(setting_value_normalize("\"a\"b\""), "a\"b");
}

TEST(SettingsReadValueForms, NumbersWithUnits)
{
    using U32 = std::optional<uint32_t>;
    using U64 = std::optional<uint64_t>;
    // 4294967295 is the largest 32-bit value, and one more is refused, not wrapped to 0. A sign
    // without digits is refused, and so is "-0", although setting_parse_scaled_amount below takes
    // that as zero.
    EXPECT_EQ(setting_parse_whole("4294967295"), U32(4294967295u));
    EXPECT_EQ(setting_parse_whole("4294967296"), U32());
    EXPECT_EQ(setting_parse_whole("+"), U32());
    EXPECT_EQ(setting_parse_whole("-0"), U32());
    EXPECT_EQ(setting_parse_whole(""), U32());
    EXPECT_EQ(setting_parse_count("1_000"), U32(1000));
    EXPECT_EQ(setting_parse_duration("90"), U32(90));
    EXPECT_EQ(setting_parse_duration("90s"), U32(90));
    // Underscores, a blank before the unit and an upper-case unit are all taken: 10 minutes are
    // 600 seconds. A bare number counts as seconds.
    EXPECT_EQ(setting_parse_duration("1_0 M"), U32(600));
    EXPECT_EQ(setting_parse_duration(""), U32());
    EXPECT_EQ(setting_parse_duration("s"), U32());
    // 1193047 hours are 4294969200 seconds, just over the 32-bit limit of 4294967295, so the
    // product is refused even though the number itself fits.
    EXPECT_EQ(setting_parse_duration("1193047h"), U32());
    EXPECT_EQ(setting_parse_duration("OFF"), U32(0));
    // Token counts use k as 1000, while byte sizes below use 1024: 250K gives 250000, but 64kb
    // gives 65536.
    EXPECT_EQ(setting_parse_token_count("250K"), U64(250000));
    // Multiplied by 1000 this is 18446744073709552000, which is 385 above the 64-bit maximum.
    EXPECT_EQ(setting_parse_token_count("18446744073709552k"), U64());
    EXPECT_EQ(setting_parse_count_or_off("off"), U64(0));
    EXPECT_EQ(setting_parse_count_or_off("12k"), U64());
    EXPECT_EQ(setting_parse_byte_size("64kb"), U64(65536));
    EXPECT_EQ(setting_parse_byte_size("1mibib"), U64(1048576));
    EXPECT_EQ(setting_parse_byte_size("2_048"), U64(2048));
}

TEST(SettingsReadValueForms, PercentsAndAmounts)
{
    using U8 = std::optional<uint8_t>;
    using U32 = std::optional<uint32_t>;
    EXPECT_EQ(setting_parse_percent("off"), U8(0));
    EXPECT_EQ(setting_parse_percent("+100"), U8(100));
    // 256 does not fit the 8-bit result and must come back empty, not wrapped to 0, which is also
    // what "off" means.
    EXPECT_EQ(setting_parse_percent("256"), U8());
    EXPECT_EQ(setting_parse_scaled_amount("$$2.50", 100), U32(250));
    EXPECT_EQ(setting_parse_scaled_amount("1e2", 1), U32(100));
    // A half rounds up, so 0.5 becomes 1 and $0.005, half a cent, becomes one cent.
    EXPECT_EQ(setting_parse_scaled_amount("0.5", 1), U32(1));
    EXPECT_EQ(setting_parse_scaled_amount("4294967295", 1), U32(4294967295u));
    EXPECT_EQ(setting_parse_scaled_amount("infinity", 1), U32());
    // The word off is no amount, unlike for percents, durations and counts, where it reads as 0.
    // Turning a dollar limit to zero takes the digit.
    EXPECT_EQ(setting_parse_scaled_amount("OFF", 1), U32());
    EXPECT_EQ(setting_parse_dollars("0"), U32(0));
    EXPECT_EQ(setting_parse_dollars("off"), U32());
    EXPECT_EQ(setting_parse_dollars("$0.005"), U32(1));
}

// Amounts are decimal texts: the product with the scale is judged and rounded as the digits
// say, never as the nearest binary fraction does (1.005 is a half cent above 1, and the largest
// amount the settings file holds, 42949672.95, is not above the limit).
TEST(SettingsReadValueForms, AmountsAreReadAsTheirDecimalDigits)
{
    using U32 = std::optional<uint32_t>;
    // The limit is checked before rounding: 42949672.951 times 100 is 4294967295.1, refused
    // although it would round down to the limit, while 4294967294.5 at scale 1 rounds up to
    // exactly the limit and is taken. The last row needs its exponent applied to the digits before
    // rounding, or the tiny fraction would become 0.
    const struct {
        std::string_view text;
        uint32_t scale;
        U32 value;
    } amounts[] = {
        {"42949672.95", 100, 4294967295u},
        {"$42949672.94", 100, 4294967294u},
        {"42949672.951", 100, U32()},
        {"42949672.96", 100, U32()},
        {"1.005", 100, 101},
        {"2.675", 100, 268},
        {"1.0049", 100, 100},
        {"0.125", 100, 13},
        {"12.5", 100, 1250},
        {"1.25e1", 100, 1250},
        {"125E-2", 100, 125},
        {".5", 100, 50},
        {"5.", 100, 500},
        {"+2", 100, 200},
        {"-0", 100, 0},
        {"-0.01", 100, U32()},
        {"1e400", 100, U32()},
        {"1.2.3", 100, U32()},
        {"1e", 100, U32()},
        {"nan", 100, U32()},
        {"", 100, U32()},
        {"40.5", 1, 41},
        {"40.4", 1, 40},
        {"4294967294.5", 1, 4294967295u},
        {"4294967295.4", 1, U32()},
        {"0.0000000000000000000001e22", 1, 1},
    };
    for (const auto& amount : amounts)
        EXPECT_EQ(setting_parse_scaled_amount(amount.text, amount.scale), amount.value) << amount.text;

    // Dollars have a lower limit of their own, 10000, judged in the same order: 10000.001 is
    // 1000000.1 cents and refused, 9999.995 is 999999.5 cents and rounds up to the limit.
    const struct {
        std::string_view text;
        U32 cents;
    } dollars[] = {
        {"1.005", 101}, {"0.505", 51}, {"$10000", 1000000}, {"10000.001", U32()}, {"9999.995", 1000000},
    };
    for (const auto& amount : dollars)
        EXPECT_EQ(setting_parse_dollars(amount.text), amount.cents) << amount.text;
}

TEST(SettingsReadValueForms, ModelReferencesAndNameLists)
{
    using Text = std::optional<std::string>;
    EXPECT_EQ(setting_model_ref_text(" \"gpt-x@openai/work\" "), Text("gpt-x@openai/work"));
    // A provider without a model is a full reference, but a model followed by an empty provider is
    // not.
    EXPECT_EQ(setting_model_ref_text("@openai"), Text("@openai"));
    // The provider name is rewritten on reading, so the stored text can differ from what the file
    // says.
    EXPECT_EQ(setting_model_ref_text("m@cursor-cli"), Text("m@cursor"));
    EXPECT_EQ(setting_model_ref_text("gpt-x@"), Text());
    EXPECT_EQ(setting_model_ref_text("a]"), Text());
    EXPECT_EQ(setting_model_ref_text(""), Text());
    // Bad entries are dropped and the rest of the list is kept: the empty ones and a.b, with its
    // dot, disappear, while A_1 and the lone star stay. An empty value gives an empty list, since
    // this reader has no failure result.
    EXPECT_EQ(setting_parse_name_list("[ 'A_1' , , \"*\", a.b, \"\" ]"), (std::vector<std::string>{"A_1", "*"}));
    EXPECT_EQ(setting_parse_name_list(""), std::vector<std::string>{});
}

} // namespace
} // namespace quarnel::state
