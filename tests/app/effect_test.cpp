#include "app/app_effect.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

TEST(AppEffects, PositionsAreFixed)
{
    EXPECT_EQ(AppEffect(EffectNone{}).index(), 0u);
    EXPECT_EQ(AppEffect(EffectStartTurn{}).index(), 2u);
    EXPECT_EQ(AppEffect(EffectRunShellCommand{}).index(), 23u);
    EXPECT_EQ(AppEffect(EffectRsiCommand{}).index(), 28u);
    EXPECT_EQ(AppEffect(EffectSwitchModel{}).index(), 64u);
    EXPECT_EQ(AppEffect(EffectErrandResult{}).index(), 73u);
    EXPECT_EQ(AppEffect(EffectTurnEnded{}).index(), 74u);
    EXPECT_EQ(AppEffect(EffectQuit{}).index(), 75u);
}

TEST(AppEffects, StructuralEquality)
{
    EXPECT_TRUE(effect_equals(EffectNone{}, EffectNone{}));
    EXPECT_FALSE(effect_equals(EffectNone{}, EffectQuit{}));
    EXPECT_TRUE(effect_equals(EffectRunShellCommand{"ls"}, EffectRunShellCommand{"ls"}));
    EXPECT_FALSE(effect_equals(EffectRunShellCommand{"ls"}, EffectRunShellCommand{"lt"}));
    EXPECT_FALSE(effect_equals(EffectRunShellCommand{"ls"}, EffectRunShellCommand{"ls "}));
    RsiCommandData a{false, {}};
    a.run.name = "speed";
    RsiCommandData b = a;
    EXPECT_TRUE(effect_equals(EffectRsiCommand{a}, EffectRsiCommand{b}));
    b.continuing = true;
    EXPECT_FALSE(effect_equals(EffectRsiCommand{a}, EffectRsiCommand{b}));
    EXPECT_FALSE(effect_equals(EffectTurnEnded{"m", "a", ai::EffortLevel::High},
                               EffectTurnEnded{"m", "a", ai::EffortLevel::Low}));
}

TEST(UiActions, TableMapsActionsToEffects)
{
    struct Case {
        uint8_t action;
        size_t effect; // SIZE_MAX: handed back whole
    };
    const Case cases[] = {
        {19, 23}, {20, 31}, {25, 36}, {26, 37}, {31, 43}, {32, 44}, {38, 50}, {39, 51}, {40, 52}, {41, 53},
        {60, 8},  {61, 25}, {62, 26}, {64, 27}, {65, 28}, {66, 29}, {67, 30}, {1, SIZE_MAX},
        {35, SIZE_MAX}, {71, SIZE_MAX},
    };
    for (const Case& c : cases) {
        UiAction action;
        action.variant = c.action;
        action.texts = {"first", "second"};
        MappedAction mapped = ui_action_to_effect(action);
        if (c.effect == SIZE_MAX) {
            ASSERT_TRUE(std::holds_alternative<UiAction>(mapped)) << int(c.action);
            EXPECT_EQ(std::get<UiAction>(mapped).texts, action.texts);
            EXPECT_TRUE(effect_equals(ui_action_effect(action), EffectNone{}));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<AppEffect>(mapped)) << int(c.action);
        EXPECT_EQ(std::get<AppEffect>(mapped).index(), c.effect) << int(c.action);
    }
    UiAction run = UiAction::of(UiActionKind::RunShellCommand);
    run.texts = {"git status"};
    EXPECT_TRUE(effect_equals(ui_action_effect(run), EffectRunShellCommand{"git status"}));
    UiAction slot;
    slot.variant = 20;
    slot.texts = {"x"};
    slot.numbers = {4};
    const AppEffect effect = ui_action_effect(slot);
    const auto& carried = std::get<31>(effect);
    EXPECT_EQ(carried.texts, std::vector<std::string>{"x"});
    EXPECT_EQ(carried.numbers, std::vector<int64_t>{4});
}

TEST(UiActions, SideJobEndingEffects)
{
    EXPECT_TRUE(effect_ends_side_jobs(EffectStartTurn{}));
    EXPECT_TRUE(effect_ends_side_jobs(EffectStopTurn{}));
    EXPECT_TRUE(effect_ends_side_jobs(EffectRsiCommand{}));
    EXPECT_TRUE(effect_ends_side_jobs(EffectQuit{}));
    EXPECT_TRUE(effect_ends_side_jobs(EffectSwitchModel{}));
    EXPECT_TRUE(effect_ends_side_jobs(AppEffect(std::in_place_index<12>)));
    EXPECT_FALSE(effect_ends_side_jobs(EffectRunShellCommand{}));
    EXPECT_FALSE(effect_ends_side_jobs(EffectNone{}));
}
