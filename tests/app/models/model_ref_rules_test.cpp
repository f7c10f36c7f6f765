/*
 * Checks the text rules for references of the form MODEL@ACCOUNT: how they split, when they match,
 * which roles and rotation places name them, and how a switch is announced. Everything works on
 * plain texts, numbers and a Settings value, with no AppState. One rule returns in splitting and
 * comparing: an effort suffix is dropped on antigravity accounts only, so references that differ
 * in nothing else name the same model there.
 */
#include "app/models/model_ref_rules.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

TEST(ModelRefRules, SplitAtTheLastAt)
{
    struct Case {
        std::string_view text, model, account;
    };
    // The last @ splits, so a@b@openai gives a@b and openai. The suffix goes only if the account
    // is antigravity itself or begins with antigravity/, which leaves antigravityx out. It also
    // stays where nothing would be left of the name (-high), and off is not one of the suffixes.
    const Case cases[] = {
        {"gpt-6", "gpt-6", ""},
        {"gpt-6@openai/work", "gpt-6", "openai/work"},
        {"a@b@openai", "a@b", "openai"},
        {"gpt-6@", "gpt-6", ""},
        {"@openai", "", "openai"},
        {"alpha-high@antigravity", "alpha", "antigravity"},
        {"alpha-high@antigravity/me", "alpha", "antigravity/me"},
        {"alpha-high@antigravityx", "alpha-high", "antigravityx"},
        {"-high@antigravity", "-high", "antigravity"},
        {"alpha-off@antigravity", "alpha-off", "antigravity"},
        {"alpha-high@openai", "alpha-high", "openai"},
    };
    for (const Case& c : cases) {
        const ModelRefTexts split = model_ref_split(c.text);
        EXPECT_EQ(split.model, c.model) << c.text;
        EXPECT_EQ(split.account, c.account) << c.text;
    }
}

TEST(ModelRefRules, MatchesAndEquals)
{
    EXPECT_TRUE(model_ref_matches("gpt-6@openai", "gpt-6", "openai"));
    EXPECT_FALSE(model_ref_matches("gpt-6@openai", "gpt-6", "openai/work"));
    // Two empty accounts are no match either: a reference has to name an account before it can be
    // the current one.
    EXPECT_FALSE(model_ref_matches("gpt-6", "gpt-6", ""));
    EXPECT_FALSE(model_ref_matches("@", "", ""));
    // An entry without an account never matches a current account.
    EXPECT_FALSE(model_ref_matches("gpt-6", "gpt-6", "openai"));
    // The current model on antigravity is compared by its base name too.
    EXPECT_TRUE(model_ref_matches("alpha@antigravity", "alpha-xhigh", "antigravity"));
    EXPECT_TRUE(model_ref_matches("alpha-low@antigravity/me", "alpha", "antigravity/me"));
    EXPECT_FALSE(model_ref_matches("alpha@openai", "alpha-high", "openai"));
    EXPECT_FALSE(model_ref_matches("GPT-6@openai", "gpt-6", "openai"));

    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // Here both sides are references, so two different levels of one antigravity model are equal.
    // Two bare names can be equal too, although model_ref_matches turned down a bare one.
    const Case cases[] = {
        {"alpha-high@antigravity", "alpha@antigravity", true},
        {"alpha-xhigh@antigravity", "alpha-high@antigravity", true},
        {"alpha-high@antigravity/me", "alpha@antigravity/me", true},
        {"alpha-high@antigravityx", "alpha@antigravityx", false},
        {"alpha-off@antigravity", "alpha@antigravity", false},
        {"gpt-6@openai", "gpt-6@openai", true},
        {"gpt-6", "gpt-6@openai", false},
        {"x", "x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_ref_equals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(ModelRefRules, RolesNamingAModel)
{
    state::Settings s;
    s.default_model = "m@openai";
    s.rotation = {"x@openai", "m@openai"};
    s.advisor = "m@openai";
    s.advisor_fallback = "m@openai"; // never tested
    s.checker = "other@openai";
    s.suggestions = "m@openai";
    s.compactor = "m@openai";
    s.council = {"m@openai"};
    s.judge = "m@openai";
    // 0x1E7 is 1 1110 0111 in binary, seven bits: default, rotation, advisor, suggestions,
    // compactor, council and judge. advisor_fallback adds none.
    EXPECT_EQ(settings_model_roles(s, "m@openai"), 0x1E7); // all but the checker (and the caller's mark)
    EXPECT_EQ(settings_model_roles(s, "other@openai"), ROLE_CHECKER);
    EXPECT_EQ(settings_model_roles(s, "nobody@openai"), 0);
    EXPECT_EQ(settings_model_roles(state::Settings{}, "m@openai"), 0);
}

TEST(ModelRefRules, RotationPositionAndLabel)
{
    const std::vector<std::string> rotation = {"a@openai", "b@anthropic", "c@openai"};
    EXPECT_EQ(rotation_find_current(rotation, std::nullopt, "b", "anthropic"), 1u);
    EXPECT_EQ(rotation_find_current(rotation, std::nullopt, "b", "openai"), std::nullopt);
    EXPECT_EQ(rotation_find_current({}, std::nullopt, "b", "anthropic"), std::nullopt);
    // The position found is counted from 0, the label from 1: c is at 2 and reads 3/3.
    EXPECT_EQ(model_switch_label(rotation, std::nullopt, "c", "openai"), "model c @ openai · rotation 3/3");
    EXPECT_EQ(model_switch_label(rotation, std::nullopt, "z", "openai"), "model z @ openai");

    // A composite's entry matches by its label while that composite is selected.
    const std::vector<std::string> with_team = {"a@openai", " ❖ Team ", "Solo"};
    EXPECT_EQ(rotation_find_current(with_team, std::string("Team"), "q", "deepseek"), 1u);
    EXPECT_EQ(rotation_find_current(with_team, std::string("Solo"), "q", "deepseek"), 2u);
    EXPECT_EQ(rotation_find_current(with_team, std::nullopt, "q", "deepseek"), std::nullopt);
    // Entry 0 fits by model and account, entry 1 by the selected label; the earlier one is the
    // answer.
    EXPECT_EQ(rotation_find_current(with_team, std::string("Team"), "a", "openai"), 0u);
}

TEST(ModelRefRules, HistoryCacheNoteOncePerSize)
{
    struct Case {
        uint64_t tokens;
        const char* thousands; // none: no note
    };
    // The note starts at exactly 20'000 tokens, and thousands are rounded to the nearest: 20'499
    // gives 20, 20'500 gives 21.
    const Case cases[] = {{19'999, nullptr}, {20'000, "20"}, {20'499, "20"}, {20'500, "21"}, {1'234'567, "1235"}};
    for (const Case& c : cases) {
        uint64_t warned = 0;
        std::string notice = "model m @ a";
        history_cache_note(c.tokens, warned, notice);
        if (!c.thousands) {
            EXPECT_EQ(notice, "model m @ a");
            EXPECT_EQ(warned, 0u);
            continue;
        }
        EXPECT_EQ(notice, std::string("model m @ a\nthe history is ≈ ") + c.thousands +
                              " thousand input tokens: the first turn on a new model will run with no cache — "
                              "/compact will shorten the input");
        EXPECT_EQ(warned, c.tokens);
        std::string again;
        history_cache_note(c.tokens, warned, again);
        EXPECT_EQ(again, "") << "the same size is noted once";
    }
    uint64_t warned = 0;
    std::string empty;
    // With no notice before it the text starts at once, without the line break that joins it to an
    // earlier one.
    history_cache_note(30'000, warned, empty);
    EXPECT_TRUE(empty.starts_with("the history is ≈ 30 thousand"));
}

} // namespace
} // namespace quarnel::app
