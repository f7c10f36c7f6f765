// The value texts of the accounts and settings windows: minutes, dollars, spans, the usage gauge
// in its colours, the lookup by account name and the role labels.
#include "render/value_formats.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::render {
namespace {

// Readable tags take the place of real escapes, so the expected strings show exactly where each
// colour starts.
StyleRoles marked_roles()
{
    StyleRoles roles;
    roles.prompt = "<p>";
    roles.warn = "<w>";
    roles.error = "<e>";
    roles.dim = "<d>";
    roles.reset = "</>";
    return roles;
}

TEST(ValueFormats, MinutesAndDollars)
{
    // Hours do not roll over into days: 1441 minutes is 24 h 1 min. Zero minutes gives no text at
    // all, unlike zero cents below, which gives "$0".
    const std::pair<uint64_t, std::string> minutes[] = {{90, "1 h 30 min"}, {60, "1 h"}, {45, "45 min"}, {0, ""},
                                                        {1441, "24 h 1 min"}};
    for (const auto& [value, text] : minutes) {
        // Starting from "x" shows that the text is appended to the line, and that the returned
        // width covers only what was added.
        std::string line = "x";
        EXPECT_EQ(duration_minutes_text(value, 40, line), text.size());
        EXPECT_EQ(line, "x" + text);
    }
    // Cents are left out when they are zero, so 1200 is "$12", but 1205 keeps its leading zero as
    // "$12.05".
    const std::pair<uint64_t, std::string> cents[] = {{1250, "$12.50"}, {1205, "$12.05"}, {1200, "$12"}, {5, "$0.05"},
                                                      {0, "$0"}};
    for (const auto& [value, text] : cents) {
        std::string line;
        EXPECT_EQ(dollars_from_cents_text(value, 40, line), text.size());
        EXPECT_EQ(line, text);
    }
    std::string cut;
    // 123456 cents would be "$1234.56". A width of 4 leaves "$12" and the ellipsis, which counts
    // as one column although it takes three bytes in UTF-8.
    EXPECT_EQ(dollars_from_cents_text(123456, 4, cut), 4u);
    EXPECT_EQ(cut, "$12\u2026");
}

TEST(ValueFormats, SpansCountAStartedMinuteWhole)
{
    // Seconds are rounded up to minutes, so 61 gives "2m" and 3601 gives "1h 1m". Once days are
    // shown the minutes are dropped: 86401 is just "1d", while 90000 still shows its hour.
    const std::pair<uint64_t, std::string> spans[] = {{0, "0m"},      {1, "1m"},      {61, "2m"},
                                                      {3600, "1h"},   {3601, "1h 1m"}, {86400, "1d"},
                                                      {90000, "1d 1h"}, {86401, "1d"}};
    for (const auto& [seconds, text] : spans) {
        std::string line;
        // The return value is the width left over, not the width used as in the two functions
        // above: "2m" out of 20 leaves 18.
        EXPECT_EQ(duration_short_text(line, seconds, 20), 20 - text.size()) << seconds;
        EXPECT_EQ(line, text) << seconds;
    }
}

TEST(ValueFormats, TheGaugeIsColouredByTheShareUsed)
{
    const StyleRoles roles = marked_roles();
    const std::string full = "\u2501", empty = "\u2500";
    auto gauge_of = [&](uint16_t used) {
        AccountUsageGauge gauge;
        gauge.used = used;
        std::string line;
        account_usage_cell(1000, roles, gauge, 80, line);
        return line;
    };
    // Builds the expected eight-cell bar. The switch to dim comes before the first empty cell, so
    // a full bar has no switch inside it and an empty one has it right after the colour.
    auto cells = [&](std::string_view colour, int filled) {
        std::string out(colour);
        for (int i = 0; i < 8; ++i) {
            if (i == filled)
                out += "<d>";
            out += i < filled ? full : empty;
        }
        return out;
    };
    // The share is in tenths of a percent. 600 is 60% and fills 4.8 of 8 cells, rounded to 5. 599
    // fills the same 5 cells but shows 59%, rounded down, and keeps the calmer colour, so the
    // warning begins at exactly 600.
    EXPECT_EQ(gauge_of(600), cells("<w>", 5) + "<d> 60%");
    EXPECT_EQ(gauge_of(599), cells("<p>", 5) + "<d> 59%");
    EXPECT_EQ(gauge_of(0), cells("<p>", 0) + "<d> 0%");
    // Above 100% the bar stops at eight cells while the figure still tells the real share.
    EXPECT_EQ(gauge_of(1200), cells("<e>", 8) + "<d> 120%");
    EXPECT_EQ(gauge_of(AccountUsageGauge::USED_NOT_ASKED), cells("<d>", 0) + "<d> not asked yet");
}

TEST(ValueFormats, SpentResettingSignInAndTheFiguresAge)
{
    const StyleRoles roles = marked_roles();
    // A limit that ends after the current time, 1000, takes the place of the percentage: the cell
    // says "spent" and the 3601 seconds left, as "1h 1m".
    AccountUsageGauge spent{.limited_until = 1000 + 3601, .resets_at = 0, .fetched_at = 0, .used = 300};
    std::string line;
    account_usage_cell(1000, roles, spent, 80, line);
    EXPECT_TRUE(line.ends_with("<d> spent \u00B7 1h 1m")) << line;
    EXPECT_EQ(line.find('%'), std::string::npos) << line;

    // The needed sign-in comes first, followed by the share, the time to the reset and the age of
    // the figures. The age of 59 seconds is rounded up to "1m", like the other spans.
    AccountUsageGauge resetting{.limited_until = 0, .resets_at = 1000 + 120, .fetched_at = 1000 - 59, .used = 412,
                                .needs_sign_in = true};
    line.clear();
    const uint64_t left = account_usage_cell(1000, roles, resetting, 80, line);
    EXPECT_TRUE(line.ends_with("<e> needs sign-in<d> \u00B7 41% \u00B7 \u21BA 2m \u00B7 1m ago")) << line;
    // The widths in order: the bar 8, " needs sign-in" 14, the separator and "41%" 2 + 4, the
    // reset 5 + 2, the age 3 + 2 + 4. That makes 44 columns and leaves 36; the colour tags count
    // for nothing.
    EXPECT_EQ(left, 80u - 8 - 14 - 2 - 4 - 5 - 2 - 3 - 2 - 4);

    // Eight cells are all a narrow budget takes; nothing after them.
    line.clear();
    EXPECT_EQ(account_usage_cell(1000, roles, resetting, 8, line), 0u);
    EXPECT_EQ(line.find("sign-in"), std::string::npos) << line;
}

TEST(ValueFormats, TheGaugeOfAnAccountIsFoundInEitherList)
{
    const std::vector<std::string> names = {"work", "home", "work"};
    const std::vector<std::string> second = {"pool"};
    // One gauge list serves both name lists, first names and then second, so "pool" is at position
    // 3 and has used = 4. For the repeated "work" the first entry wins.
    const std::vector<AccountUsageGauge> gauges = {{.used = 1}, {.used = 2}, {.used = 3}, {.used = 4}};
    EXPECT_EQ(account_usage_lookup(names, second, gauges, "work").used, 1);
    EXPECT_EQ(account_usage_lookup(names, second, gauges, "pool").used, 4);
    EXPECT_EQ(account_usage_lookup(names, second, gauges, "none"), AccountUsageGauge{});
    // A name whose gauge is missing counts as not found.
    const std::vector<AccountUsageGauge> short_list = {{.used = 1}};
    EXPECT_EQ(account_usage_lookup(names, second, short_list, "home"), AccountUsageGauge{});
}

TEST(ValueFormats, RoleLabelsAndThePlaceholder)
{
    // A label needs exactly one known bit. No bits, bits 3 and 9, and two known bits together all
    // fall back to "a role".
    const std::pair<uint16_t, std::string_view> roles[] = {
        {1u << 0, "\u25C6 start"},   {1u << 1, "\u21BA ring"},      {1u << 2, "\u25C7 advisor"},
        {1u << 4, "\u221A checker"}, {1u << 5, "\u00B6 suggester"}, {1u << 6, "\u224B compactor"},
        {1u << 7, "\u2234 council"}, {1u << 8, "\u2696 judge"},     {0, "a role"},
        {1u << 3, "a role"},         {1u << 9, "a role"},           {(1u << 4) | (1u << 5), "a role"},
    };
    for (const auto& [bits, label] : roles)
        EXPECT_EQ(model_role_label(bits), label) << bits;

    std::string line;
    EXPECT_EQ(settings_value_or_placeholder("native:high", 40, line), 11u);
    EXPECT_EQ(line, "native:high");
    line.clear();
    // An empty value shows a hint listing the accepted forms instead of leaving the field blank.
    settings_value_or_placeholder("", 80, line);
    EXPECT_EQ(line, "\u2014 omit | disable | native:\u0417\u041D\u0410\u0427\u0415\u041D\u0418\u0415 "
                    "(\u043D\u0435\u043E\u0431\u044F\u0437\u0430\u0442\u0435\u043B\u044C\u043D\u043E)");
}

} // namespace
} // namespace quarnel::render
