/*
 * Checks how an effort level written at the end of a model's name is moved out of the name for
 * antigravity accounts. One function works on a single reference: it cuts the suffix in place and
 * returns the bare model with its level. The migration applies the same cut across a Settings
 * record and files the levels under model_efforts. Levels already set there, or a global effort,
 * take priority, but the suffix is cut from the name all the same.
 */
#include "state/settings/antigravity_efforts.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

using ai::EffortLevel;

TEST(AntigravityEfforts, TakesTheSuffixOnlyOnTheAntigravityAccount)
{
    struct Case {
        std::string reference;
        std::string after;
        std::optional<std::pair<std::string, EffortLevel>> taken;
    };
    // The account must be antigravity itself, with or without a /work part, so antigravity-2 does
    // not count. The name ends at the last @, which keeps a@b whole, and "off" is not taken as a
    // level suffix.
    const Case cases[] = {
        {"m1-high@antigravity", "m1@antigravity", std::pair{std::string("m1"), EffortLevel::High}},
        {"m1-xhigh@antigravity/work", "m1@antigravity/work", std::pair{std::string("m1"), EffortLevel::Xhigh}},
        {"m1-high@antigravity-2", "m1-high@antigravity-2", std::nullopt},
        {"a@b-low@antigravity", "a@b@antigravity", std::pair{std::string("a@b"), EffortLevel::Low}},
        {"m1@antigravity", "m1@antigravity", std::nullopt},
        {"m1-high", "m1-high", std::nullopt},
        {"m1-off@antigravity", "m1-off@antigravity", std::nullopt},
    };
    for (const Case& c : cases) {
        // A copy, because the call edits its argument.
        std::string reference = c.reference;
        EXPECT_EQ(model_ref_take_antigravity_effort(reference), c.taken) << c.reference;
        EXPECT_EQ(reference, c.after);
    }
}

TEST(AntigravityEfforts, MigrationRewritesReferencesAndRecordsTheFirstLevel)
{
    Settings settings;
    settings.default_model = "m1-high@antigravity";
    settings.advisor = "m2-low@antigravity/work";
    settings.advisor_fallback = "m3-high@antigravity";
    settings.judge = "gpt-high@openai";
    settings.rotation = {"m1-max@antigravity", "m4-medium@antigravity"};
    settings.council = {"m5-xhigh@antigravity"};
    settings_migrate_antigravity_efforts(settings);

    EXPECT_EQ(settings.default_model, "m1@antigravity");
    EXPECT_EQ(settings.advisor, "m2@antigravity/work");
    EXPECT_EQ(settings.advisor_fallback, "m3-high@antigravity"); // not among the migrated keys
    EXPECT_EQ(settings.judge, "gpt-high@openai");
    EXPECT_EQ(settings.rotation, (std::vector<std::string>{"m1@antigravity", "m4@antigravity"}));
    EXPECT_EQ(settings.council, (std::vector<std::string>{"m5@antigravity"}));
    // m1 keeps its first level (high), not the rotation's max.
    const std::vector<KeyedValue<EffortLevel>> want = {
        {"m1", EffortLevel::High}, {"m2", EffortLevel::Low}, {"m4", EffortLevel::Medium}, {"m5", EffortLevel::Xhigh}};
    // Entries follow the order in which the references are met: default, advisor, rotation,
    // council.
    EXPECT_EQ(settings.model_efforts, want);
}

TEST(AntigravityEfforts, OwnAndGlobalEffortsAreLeftAlone)
{
    Settings own;
    own.default_model = "m1-high@antigravity";
    // m1 already has a level of its own, so the high from the reference is dropped instead of
    // replacing low.
    own.model_efforts = {{"m1", EffortLevel::Low}};
    settings_migrate_antigravity_efforts(own);
    EXPECT_EQ(own.default_model, "m1@antigravity");
    EXPECT_EQ(own.model_efforts, (std::vector<KeyedValue<EffortLevel>>{{"m1", EffortLevel::Low}}));

    Settings global;
    // With a global effort set, no entry is recorded, since an entry for m1 would override the
    // person's medium.
    global.effort = EffortLevel::Medium;
    global.default_model = "m1-high@antigravity";
    settings_migrate_antigravity_efforts(global);
    EXPECT_EQ(global.default_model, "m1@antigravity");
    EXPECT_TRUE(global.model_efforts.empty());
}

} // namespace
} // namespace quarnel::state
