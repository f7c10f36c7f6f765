// Which models a usage window or a limit covers.
#include "accounts/usage/window_scope.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// Checks the text matching that decides whether a usage window or limit applies to a model. One
// table runs limit_scope_covers_model over account, scope and model together, since the same scope
// can mean different things on different accounts. The later tests take the smaller helpers on
// their own: label keys, normalized ids, period words, generic names and slugs. Inputs are
// literals and no state is shared, so a row can be added without touching the others.
struct CoverCase {
    const char* account;
    const char* scope;
    const char* model;
    bool covers;
};

TEST(WindowScope, ScopesCoverTheModelsTheyName)
{
    // Several rows come in pairs that mark a border. `gemini-3` does not cover `gemini-3-pro`, so
    // a common beginning is not enough, yet `gemini-3-pro` covers its `-preview` form. An empty
    // model, or a label without a key, counts as covered even by `opus`.
    const CoverCase cases[] = {
        // The plan's own windows hold back every model.
        {"openai", "5h", "gpt-5", true},
        {"openai", "30m", "gpt-5", true},
        {"openai", "Weekly", "gpt-5", true},
        {"openai", "PRIMARY", "gpt-5", true},
        {"openai", "the plan's window", "gpt-5", true},
        {"openai", "", "gpt-5", true},
        {"openai", "opus", "", true},
        {"openai", "opus", "\xE2\x9D\x96 work", true},
        // Claude's model-family windows.
        {"claude-code", "seven_day_opus", "claude-opus-4-1", true},
        {"claude-code", "seven_day_opus", "claude-sonnet-4-5", false},
        {"claude-code", "seven_day_sonnet", "default", true},
        {"claude-code", "7d Opus", "claude-opus-4-1-20250805", true},
        {"claude-code", "7d all models", "claude-haiku-4-5", true},
        {"claude-code", "7d oauth apps", "claude-haiku-4-5", false},
        // A word that does not look like a model id covers an ordinary provider's every model,
        // and only its own id on a delegated Antigravity account.
        {"openai", "credits", "gpt-5", true},
        {"agy-cli", "credits", "gpt-5", false},
        {"agy-cli", "credits", "credits", true},
        {"agy-cli", "Gemini models", "gemini-2.5-pro", true},
        {"agy-cli", "Gemini models", "claude-sonnet-4-5", false},
        {"agy-cli", "3P weekly", "claude-sonnet-4-5", true},
        {"agy-cli", "3P weekly", "gpt-oss-120b", true},
        {"agy-cli", "3P weekly", "gemini-2.5-pro", false},
        {"agy-cli/x", "7d Claude/GPT", "gpt-5", true},
        {"antigravity", "3P models weekly", "claude-sonnet-4-5", false},
        // Cursor's pricing classes.
        {"cursor", "auto", "cursor/auto", true},
        {"cursor", "api", "cursor/gpt-5", true},
        {"cursor", "api", "cursor/default", false},
        {"cursor", "auto", "cursor/gpt-5", false},
        // Free models.
        {"openrouter", "free models", "x-ai/grok-4:free", true},
        {"openrouter", "free models", "free", true},
        {"openrouter", "free models", "openrouter/auto", false},
        // A model id covers itself with its decorations.
        {"g", "gemini-3-pro", "google/gemini-3-pro-preview", true},
        {"g", "gemini-3", "gemini-3-pro", false},
        {"a", "claude-sonnet-4-5-20250929", "anthropic/claude-sonnet-4-5 (thinking)", true},
        {"a", "gpt-5 daily", "gpt-5-high", true},
        {"a", "gpt-5 daily", "gpt-4o", false},
        // The key of a shown label: the last " · " part, cut before the last "@".
        {"openai", "gpt-5", "GPT \xC2\xB7 gpt-5@openai/work", true},
        // Only ASCII letters fold: a non-ASCII capital is compared as written.
        {"openai", "\xC3\x84rger-1", "\xC3\xA4rger-1", false},
    };
    for (const CoverCase& c : cases)
        EXPECT_EQ(limit_scope_covers_model(c.account, c.scope, c.model), c.covers)
            << c.account << " | " << c.scope << " | " << c.model;
}

TEST(WindowScope, LabelKeysAndNormalizedIds)
{
    // The part after the last separator is "gpt-5 @ openai/work"; cutting at the "@" and trimming
    // leaves "gpt-5".
    EXPECT_EQ(account_label_key("  GPT-5 \xC2\xB7 gpt-5 @ openai/work "), "gpt-5");
    // This label yields no key, which fits the table above, where a model-named scope still covers
    // such a label.
    EXPECT_EQ(account_label_key("\xE2\x9D\x96 Work"), "");
    EXPECT_EQ(account_label_key("deepseek-chat"), "deepseek-chat");
    // Both the `claude-` prefix and the eight-digit date at the end are removed.
    EXPECT_EQ(model_id_normalize("claude-sonnet-4-5-20250929"), "sonnet-4-5");
    // The provider prefix and the parenthesis go as well, leaving the same id as the dated form
    // above, so the two can match.
    EXPECT_EQ(model_id_normalize("anthropic/claude-sonnet-4-5 (thinking)"), "sonnet-4-5");
    // The trailing `-high` is dropped, so a limit on `gpt-5` also reaches this variant.
    EXPECT_EQ(model_id_normalize("gpt-5-high"), "gpt-5");
    EXPECT_EQ(model_id_normalize("x-ai/grok-4:FREE"), "grok-4");
    EXPECT_EQ(model_id_normalize("-max"), "-max") << "never the whole text";
    EXPECT_EQ(model_id_normalize("claude-"), "claude-") << "nothing would remain";
    EXPECT_EQ(model_id_normalize("m-20251340"), "m-20251340") << "month 13 is no date";
    // Case and the choice of space or hyphen do not matter when ids are compared.
    EXPECT_TRUE(model_ids_equal("Gemini 2.5 Pro", "gemini-2.5-pro"));
    // Two missing ids are not a match, so an empty id cannot tie unrelated models together.
    EXPECT_FALSE(model_ids_equal("", ""));
}

TEST(WindowScope, WordsAndSlugs)
{
    // A period is a number with one unit letter or one of the known words, in either case.
    for (const char* word : {"5h", "30M", "7d", "12w", "1s", "day", "WEEKLY", "monthly"})
        EXPECT_TRUE(is_period_word(word)) << word;
    // A unit or a number alone is not enough, and neither is an unknown or doubled unit.
    for (const char* word : {"h", "5", "5q", "5hh", "year", ""})
        EXPECT_FALSE(is_period_word(word)) << word;
    for (const char* name : {"5h", "2Q", "THE PLAN'S WINDOW", "weekly_all", "team on-demand"})
        EXPECT_TRUE(window_name_is_generic(name)) << name;
    // The accepted units differ from those of is_period_word: `1s` is a period word while `5s` is
    // not generic, and `2Q` is generic while `5q` is no period word. A model name after the period
    // also makes a window specific.
    for (const char* name : {"opus", "5s", "7d opus"})
        EXPECT_FALSE(window_name_is_generic(name)) << name;
    // A run of other characters becomes one hyphen, so " (" gives a single one. The dot in 2.5
    // stays, and nothing is left hanging at either end.
    EXPECT_EQ(model_slug("  Gemini 2.5 (Pro)!! "), "gemini-2.5-pro");
    EXPECT_TRUE(scope_looks_like_model_id("Opus"));
    // No family name is needed here, whereas `credits` below is turned down.
    EXPECT_TRUE(scope_looks_like_model_id("m-4"));
    EXPECT_FALSE(scope_looks_like_model_id("credits"));
    // The family is found behind the provider prefix and regardless of case.
    EXPECT_TRUE(model_key_has_family("Google/Gemini-3", "gemini"));
}

} // namespace
} // namespace quarnel::accounts
