// Plan windows of the Anthropic kind: top-level windows, model-scoped windows and per-model limits.
#include "ai/balance/plan_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// The leading 0 marks an entry without counts, so used and limit stay 0 too. The fourth field is 1
// only when a reset is passed, which keeps an entry without a reset apart from one that resets at
// second 0.
UsageWindowEntry window(std::string label, uint32_t permille, std::optional<uint64_t> reset = std::nullopt)
{
    return UsageWindowEntry{0, 0, 0, reset ? 1u : 0u, reset.value_or(0), std::move(label), permille};
}

constexpr uint64_t MARCH_1_10H = 1740823200; // 2025-03-01T10:00:00Z

TEST(PlanWindowsDecode, TopLevelModelScopedAndLimits)
{
    struct Case {
        std::string text;
        std::vector<UsageWindowEntry> windows;
        // Expected as 0 for text that is no object, for answers with a limits list and for an
        // empty model_scoped list. The other rows expect 1, also when model_scoped has entries or
        // limits is an object.
        uint8_t top_level_only;
    };
    // Shares come out in permille, cut rather than rounded and held between 0 and 1000: 37.5 gives
    // 375, 2.25 gives 22, 101 gives 1000 and -4 gives 0. A model name that differs only in case
    // counts as a repeat, so the second "opus 4" adds nothing. A limits list with readable entries
    // replaces five_hour; an empty one lets five_hour stand but still drops model_scoped.
    const Case cases[] = {
        {R"({"five_hour":{"utilization":37.5,"resets_at":"2025-03-01T10:00:00Z"},"seven_day":{"utilization":101}})",
         {window("5h", 375, MARCH_1_10H), window("7d", 1000)}, 1},
        {R"({"five_hour":{"utilization":"37.5"}})", {window("5h", 375)}, 1},
        {R"({"session":{"percent":-4},"weekly_all":{"utilization":1,"percent":2.25}})", {window("5h", 0), window("7d", 22)}, 1},
        {R"({"seven_day_opus":{"utilization":null},"seven_day_sonnet":[1],"seven_day_x":{"utilization":5}})", {}, 1},
        {R"({"seven_day":{"utilization":20},"model_scoped":[{"display_name":"Opus 4","utilization":"50"},)"
         R"({"display_name":"opus 4","utilization":10}]})",
         {window("7d", 200), window("7d Opus 4", 500)}, 1},
        {R"({"seven_day":{"utilization":20},"model_scoped":[]})", {window("7d", 200)}, 0},
        {R"({"model_scoped":[{"utilization":3},{"display_name":"","utilization":3},{"display_name":7,"utilization":3},)"
         R"({"display_name":"Haiku \u00e9","utilization":1200,"resets_at":" 2025-03-01T10:00:00Z "}]})",
         {window("7d Haiku \xC3\xA9", 1000, MARCH_1_10H)}, 1},
        {R"({"five_hour":{"utilization":5},"limits":[{"kind":"weekly_scoped","scope":{"model":{"display_name":"Sonnet 4"}},"percent":12.34}]})",
         {window("7d Sonnet 4", 123)}, 0},
        {R"({"limits":[{"kind":"weekly_scoped","utilization":1},{"kind":"seven_day_opus","utilization":2},)"
         R"({"kind":"five_hour_extra","utilization":3},{"kind":"x","utilization":"n"},7]})",
         {window("weekly scoped", 10), window("7d opus", 20), window("five hour extra", 30)}, 0},
        {R"({"five_hour":{"utilization":5},"limits":[],"model_scoped":[{"display_name":"A","utilization":1}]})",
         {window("5h", 50)}, 0},
        {R"({"limits":[{"percent":3}]})", {}, 0},
        {R"({"limits":{"kind":"five_hour"},"five_hour":{"utilization":1}})", {window("5h", 10)}, 1}, // no list
        {R"({"five_hour":{"utilization":1},"seven_day":{"utilization":)", {window("5h", 10)}, 1}, // cut off
        {R"(  ["five_hour"])", {}, 0},
        {"", {}, 0},
    };
    for (const Case& c : cases) {
        const QuotaSnapshot snapshot = plan_windows_decode(c.text);
        EXPECT_EQ(snapshot.windows, c.windows) << c.text;
        EXPECT_EQ(snapshot.top_level_only, c.top_level_only) << c.text;
        // With the two fields of this decoder reset, the copy must equal a default snapshot, so a
        // stray balance or plan fails the row even when the windows match.
        QuotaSnapshot others = snapshot;
        others.windows.clear();
        others.top_level_only = 0;
        EXPECT_EQ(others, QuotaSnapshot{}) << "only the windows are written: " << c.text;
        // Even the texts that expect 1 above must leave the flag at 0 here: of the two decoders,
        // only plan_windows_decode sets it.
        EXPECT_EQ(anthropic_usage_decode(c.text).top_level_only, 0) << c.text;
    }
    // The entry has no kind, so it makes no window and the flag stays 0; such a snapshot has to
    // count as empty.
    EXPECT_TRUE(quota_snapshot_is_empty(plan_windows_decode(R"({"limits":[{"percent":3}]})")));
}

// Two spellings may share a label, as session and five_hour do. Keys are compared with case, and
// an unknown key gives no label instead of an empty one.
TEST(PlanWindowLabel, TheSixKnownKeysOnly)
{
    EXPECT_EQ(plan_window_label("session"), "5h");
    EXPECT_EQ(plan_window_label("five_hour"), "5h");
    EXPECT_EQ(plan_window_label("seven_day"), "7d");
    EXPECT_EQ(plan_window_label("weekly_all"), "7d");
    EXPECT_EQ(plan_window_label("seven_day_opus"), "7d opus");
    EXPECT_EQ(plan_window_label("seven_day_sonnet"), "7d sonnet");
    EXPECT_EQ(plan_window_label("Five_hour"), std::nullopt);
    EXPECT_EQ(plan_window_label(""), std::nullopt);
}

} // namespace
} // namespace quarnel::ai
