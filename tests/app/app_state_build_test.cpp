/*
 * Checks how the starting state is built from a model reference, an optional account label and a
 * theme configuration. The first two tests call the effort choice and the name resolution
 * directly. The last one runs the whole build and compares the resulting state with those inputs.
 * The account label is shared state outside the built object: it is set before the build and is
 * gone afterwards.
 */
#include "app/app_state_build.h"

#include <gtest/gtest.h>

#include "accounts/usage/active_account.h"

namespace quarnel::app {
namespace {

using ai::EffortLevel;

ai::EffortList effort_list_of(std::initializer_list<EffortLevel> levels)
{
    ai::EffortList list;
    for (EffortLevel level : levels)
        list.push(level);
    return list;
}

TEST(AppStateBuild, StartingEffortFollowsTheSuffixAndTheLadder)
{
    struct Case {
        std::optional<EffortLevel> suffix;
        ai::EffortList ladder;
        EffortLevel want;
    };
    // With a suffix, an accepted level is kept; otherwise the next one above it wins, and the
    // highest one is used when nothing lies above. High on Low, Medium, Xhigh gives Xhigh, but on
    // Low, Medium it gives Medium. Without a suffix the lowest rung is taken, and an empty ladder
    // gives Off.
    const Case cases[] = {
        {EffortLevel::High, effort_list_of({EffortLevel::Low, EffortLevel::High}), EffortLevel::High},
        {EffortLevel::High, effort_list_of({EffortLevel::Low, EffortLevel::Medium, EffortLevel::Xhigh}), EffortLevel::Xhigh},
        {EffortLevel::High, effort_list_of({EffortLevel::Low, EffortLevel::Medium}), EffortLevel::Medium},
        {EffortLevel::Low, effort_list_of({EffortLevel::Medium, EffortLevel::High}), EffortLevel::Medium},
        {EffortLevel::Max, effort_list_of({EffortLevel::Low, EffortLevel::Xhigh}), EffortLevel::Xhigh},
        {std::nullopt, effort_list_of({EffortLevel::Off, EffortLevel::Low}), EffortLevel::Off},
        {std::nullopt, effort_list_of({EffortLevel::Low, EffortLevel::High, EffortLevel::Max}), EffortLevel::Low},
        {std::nullopt, ai::EffortList{}, EffortLevel::Off},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_start_effort(c.suffix, c.ladder), c.want);
}

TEST(AppStateBuild, ModelNamesFromTheReference)
{
    const ModelStart none = model_start_resolve("", std::nullopt);
    EXPECT_EQ(none.title.name, "");
    EXPECT_EQ(none.title.title, "");
    EXPECT_EQ(none.title.label, "no model — /accounts");
    // The width counts characters, not bytes: the dash is one of the 20 here, though it takes
    // three bytes in UTF-8.
    EXPECT_EQ(none.title.label_width, 20u);
    // An account label does not go in front of the placeholder.
    EXPECT_EQ(model_start_resolve("", std::string("work")).title.label, "no model — /accounts");

    // For this account the effort suffix is cut from the name and the account is split off. The
    // label keeps the account, the title does not.
    const ModelStart ag = model_start_resolve("m1-high@antigravity", std::nullopt);
    EXPECT_EQ(ag.title.name, "m1");
    EXPECT_EQ(ag.title.account, "antigravity");
    EXPECT_EQ(ag.title.label, "m1@antigravity");
    EXPECT_EQ(ag.title.title, "m1");

    // Here the reference stays whole: neither `-high` nor `@openai` is split off, and the account
    // stays empty.
    const ModelStart other = model_start_resolve("gpt-5-high@openai", std::nullopt);
    EXPECT_EQ(other.title.name, "gpt-5-high@openai");
    EXPECT_EQ(other.title.account, "");
    EXPECT_EQ(other.title.label, "gpt-5-high@openai");

    const ModelStart ultra = model_start_resolve("lab/ultramarine-1-pro", std::nullopt);
    EXPECT_EQ(ultra.effort, EffortLevel::Low);

    const ModelStart labelled = model_start_resolve("m1", std::string("work"));
    EXPECT_EQ(labelled.title.title, "❖ work · m1");
    EXPECT_EQ(labelled.title.label, "❖ work · m1");
    // Mark, space, `work`, space, dot, space and `m1` make 1+1+4+1+1+1+2 = 11 characters.
    EXPECT_EQ(labelled.title.label_width, 11u);
}

TEST(AppStateBuild, BuildsTheThemeAndTakesTheAccountLabel)
{
    accounts::active_account_label_set(std::string("work"));
    render::ThemeConfig config;
    config.name = "nord";
    config.colour_depth = render::ColourDepth::Palette256;
    const std::unique_ptr<AppState> state = app_state_build("m1", config);
    // The build takes the label out of the shared slot, so a second build would not pick up the
    // same label again.
    EXPECT_EQ(accounts::active_account_label(), std::nullopt);
    EXPECT_EQ(state->model_title.title, "❖ work · m1");
    EXPECT_EQ(state->theme, render::theme_build(config));
    EXPECT_EQ(state->theme_config, config);
    EXPECT_TRUE(state->theme_cache.entries.empty());
    // The plain theme stays without colour although the configuration asks for 256 colours, so its
    // roles yield empty strings.
    EXPECT_FALSE(state->theme_plain.colour_on());
    EXPECT_EQ(state->theme_plain.role(render::ThemeRole::Heading), "");
    EXPECT_EQ(state->attention_text, "turn finished");
    EXPECT_TRUE(state->transcript.empty());
}

} // namespace
} // namespace quarnel::app
