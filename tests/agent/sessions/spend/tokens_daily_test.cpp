// The tokens daily summary: the short counts and waits, the empty window, the cache-write line
// and the cuts of its lists in the JSON and the text forms.
#include "agent/sessions/spend/tokens_daily.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(TokensDaily, ShortFormsOfCountsAndWaits)
{
    // The unit is picked before rounding: 999999 is still in thousands and prints as 1000.0k, just
    // as 59999 ms is still in seconds and prints as 60.0s.
    EXPECT_EQ(format_count_short(999), "999");
    EXPECT_EQ(format_count_short(1000), "1.0k");
    EXPECT_EQ(format_count_short(999999), "1000.0k");
    EXPECT_EQ(format_count_short(1000000), "1.00M");
    EXPECT_EQ(format_wait_ms(59999), "60.0s");
    EXPECT_EQ(format_wait_ms(60000), "1.0m");
    EXPECT_EQ(format_wait_ms(3600000), "1.0h");
}

TEST(TokensDaily, EmptyWindowInBothForms)
{
    TokensReport report;
    EXPECT_EQ(tokens_report_render_text_in(report, false),
              "tokens · today (UTC) · this project · 0 session(s) · 0 reqs\nno counted requests in this window\n");
    // Zero days reads as "today (UTC)", a positive number as "last 7d".
    report.days = 7;
    EXPECT_TRUE(tokens_report_render_text_in(report, false).starts_with("tokens · last 7d · "));
    // The whole string is compared, so the order of the keys is fixed too. An empty window keeps
    // every key, with zeros and empty lists.
    EXPECT_EQ(tokens_report_write_json(report),
              "{\"since_ms\":0,\"days\":7,\"all_projects\":false,\"sessions\":0,\"requests\":0,\"input\":0,"
              "\"uncached\":0,\"cache_read\":0,\"cache_write\":0,\"cache_write_1h\":0,\"output\":0,\"wait_ms\":0,"
              "\"normal_low_hit_reqs\":0,\"normal_low_hit_uncached\":0,\"prefix_drops\":0,\"solo_tool_reqs\":0,"
              "\"multi_tool_reqs\":0,\"by_why\":[],\"by_model\":[],\"solo_tools\":[],\"top_sessions\":[]}");
}

TEST(TokensDaily, CacheWritesAndCuts)
{
    TokensReport report;
    report.requests = 1;
    report.input = 100;
    report.cache_write = 10;
    // The one-hour part is larger than the whole on purpose. The text cuts it to the total of 10
    // and leaves 0 for five minutes, where 10 - 40 in unsigned numbers would wrap.
    report.cache_write_1h = 40;
    report.top = 25;
    for (int i = 0; i < 30; ++i)
        report.solo_tools.push_back({"tool" + std::to_string(i), 1, 0, 0, 0});
    // An input of 0 must still print a hit of 0.0%, without a division by zero.
    report.by_why.push_back({"normal", 1, 0, 0, 0, 0});
    const std::string text = tokens_report_render_text_in(report, false);
    EXPECT_NE(text.find("  cache write 10 (5m 0, 1h 10)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  normal          1 reqs · in        0 · uncached        0 (  0.0%) · hit   0.0% · wait 0.0s\n"),
              std::string::npos)
        << text;
    // The space after the name ends the match, so a longer name cannot stand in for a shorter one.
    EXPECT_NE(text.find("tool9 "), std::string::npos);
    EXPECT_EQ(text.find("tool10 "), std::string::npos); // the text lists 10 tools at most
    const std::string json = tokens_report_write_json(report);
    // The JSON form cuts at `top`, here 25, so tool0 to tool24 stay.
    EXPECT_NE(json.find("\"tool24\""), std::string::npos);
    EXPECT_EQ(json.find("\"tool25\""), std::string::npos);
}

} // namespace
} // namespace quarnel::agent
