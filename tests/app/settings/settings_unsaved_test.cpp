/*
 * Compares pairs of settings the way the settings window needs it and reads single preferences by
 * their position in a table. settings_differ_for_window goes by meaning, so two settings can hold
 * different data and still count as equal. settings_pref_value turns a position into a flag for
 * whether the preference is set and a number for its value.
 */
#include "app/settings/settings_unsaved.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

TEST(SettingsUnsaved, WhatCountsAsAnEdit)
{
    struct Case {
        const char* what;
        // Here s is the session's side and t the file's.
        std::function<void(state::Settings& s, state::Settings& t)> edit;
        bool differ;
    };
    // A tier of standard equals an empty one but not a missing entry. Account names are matched by
    // account, not by position, and the first entry for an account wins, so A then B for the same
    // account equals A alone.
    const Case cases[] = {
        {"nothing", [](auto&, auto&) {}, false},
        {"two relay addresses, both set", [](auto& s, auto& t) { s.peers_relay_url = "a"; t.peers_relay_url = "b"; }, false},
        {"a relay address set in one only", [](auto& s, auto&) { s.peers_relay_url = "a"; }, true},
        {"standard against an empty tier", [](auto& s, auto& t) { s.model_tiers = {{"m", "standard"}}; t.model_tiers = {{"m", ""}}; }, false},
        {"standard against no tier", [](auto& s, auto&) { s.model_tiers = {{"m", "standard"}}; }, true},
        {"account names in another order",
         [](auto& s, auto& t) { s.account_names = {{"a", "A"}, {"b", "B"}}; t.account_names = {{"b", "B"}, {"a", "A"}}; }, false},
        {"an account renamed", [](auto& s, auto& t) { s.account_names = {{"a", "A"}}; t.account_names = {{"a", "B"}}; }, true},
        {"an account named in the file only", [](auto&, auto& t) { t.account_names = {{"a", "A"}}; }, true},
        {"a second name of an account in the file, which its first hides",
         [](auto& s, auto& t) { s.account_names = {{"a", "A"}}; t.account_names = {{"a", "A"}, {"a", "B"}}; }, false},
        {"a rotation entry", [](auto& s, auto&) { s.rotation = {"m@openai"}; }, true},
        {"steps", [](auto& s, auto&) { s.steps = 3; }, true},
        {"the sidebar", [](auto& s, auto&) { s.sidebar = state::SidebarMode::Wide; }, true},
        {"a per-model effort the file gives by its effort key",
         [](auto& s, auto& t) { s.model_efforts = {{"m", ai::EffortLevel::Low}}; t.effort = ai::EffortLevel::Low; }, true},
        {"a per-model effort the file gives too",
         [](auto& s, auto& t) { s.model_efforts = {{"m", ai::EffortLevel::Low}}; t.model_efforts = s.model_efforts; }, false},
        {"an output limit", [](auto& s, auto&) { s.model_output_limits = {{"m", 1000}}; }, true},
        {"a text key outside the window (shell)", [](auto& s, auto&) { s.shell = "zsh"; }, false},
    };
    for (const Case& c : cases) {
        // Both sides start from defaults, so the edit is the only possible difference.
        state::Settings s, t;
        c.edit(s, t);
        EXPECT_EQ(settings_differ_for_window(s, t), c.differ) << c.what;
    }
}

TEST(SettingsUnsaved, PreferenceTable)
{
    state::Settings s;
    for (size_t i = 0; i < SETTINGS_PREF_COUNT; ++i)
        EXPECT_FALSE(settings_pref_value(i, s).set) << i;
    s.steps = 40;
    s.sidebar = state::SidebarMode::Compact;
    s.image_model = "x";
    s.search.kind = state::ListChoiceKind::Off;
    // Positions are fixed numbers here, so moving a row of the table breaks these checks. Position
    // 0 is steps and gives back 40.
    EXPECT_EQ(settings_pref_value(0, s), (PrefValue{true, 40}));
    EXPECT_EQ(settings_pref_value(18, s), (PrefValue{true, 1}));
    // A set preference can have the number 0, so callers must look at the flag and not at the
    // value.
    EXPECT_EQ(settings_pref_value(33, s), (PrefValue{true, 0}));
    EXPECT_EQ(settings_pref_value(31, s), (PrefValue{true, 1}));
    EXPECT_EQ(settings_pref_value(48, s), PrefValue{});
}

} // namespace
} // namespace quarnel::app
