// Short texts of the account views and the provider picker's refusal without a console.
#include <gtest/gtest.h>

#include "cli/commands/choice_list.h"
#include "cli/login/account_descriptions.h"
#include "cli/login/login_main.h"
#include "core/credentials/providers.h"

namespace {

using namespace quarnel;

// Gathers the written bytes in memory so that a test can compare the whole text; flush has nothing
// to do because nothing is held back.
class StringSink final : public cli::OutputSink {
public:
    void write_all(std::string_view bytes) override { text += bytes; }
    void flush() override {}
    std::string text;
};

TEST(AccountTexts, TokenCountsAreShort)
{
    // Counts are cut, not rounded: 1500 gives 1k and 999999 gives 999k. From a million up one
    // decimal is kept unless it is zero, so 10900000 gives 10.9M, while 2099999 is cut to 2.0 and
    // shown as 2M.
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0"},          {999, "999"},         {1000, "1k"},      {1500, "1k"},
        {128000, "128k"},  {999999, "999k"},     {1000000, "1M"},   {1048576, "1M"},
        {1500000, "1.5M"}, {2099999, "2M"},      {10900000, "10.9M"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(cli::token_count_short(count), text) << count;
}

TEST(AccountTexts, SignInMethodsFollowTheRowsKind)
{
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"deepseek", "key: the service has no OAuth"},
        {"gemini-interactions", "saved Google AI Studio API key; local history by default"},
        {"openrouter", "browser"},
        {"xai", "device code, subscription"},
        {"codex", "device code, subscription"},
        {"windsurf", "browser, paste the token, subscription"},
        {"devin", "browser, subscription"},
        {"cursor", "browser, subscription"},
        {"antigravity", "browser, subscription"},
        {"agy-cli", "no key: sign in using `agy` or `quarnel login agy-cli[/alias]`"},
    };
    for (const auto& [name, text] : cases) {
        const core::ProviderSpec* row = core::provider_find(name);
        // Fatal, because the row is dereferenced next; the name in the message tells which
        // provider is missing.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(cli::sign_in_methods_text(*row), text) << name;
    }
    // The expected text is built from the row's own note, so rewording the note in the provider
    // table does not break this check.
    const core::ProviderSpec* claude = core::provider_find("claude-code");
    ASSERT_NE(claude, nullptr);
    EXPECT_EQ(cli::sign_in_methods_text(*claude), "no key: " + std::string(claude->note));
}

TEST(AccountTexts, HintsAreAddedOnlyToFailedSignIns)
{
    // A message that reports a failed sign-in gets the hint on a line of its own, naming the
    // variable passed in; other messages, such as a timeout, come back unchanged.
    EXPECT_EQ(cli::sign_in_failed_hint("sign-in failed (403): denied", "X_HOST"),
              "sign-in failed (403): denied\nif the sign-in service moved, set it in X_HOST");
    EXPECT_EQ(cli::sign_in_failed_hint("timed out", "X_HOST"), "timed out");
    EXPECT_EQ(cli::entry_point_moved_hint("device sign-in failed", "Y_HOST"),
              "device sign-in failed\nif the service moved its entry point, set it in Y_HOST");
    EXPECT_EQ(cli::entry_point_moved_hint("refused", "Y_HOST"), "refused");
}

TEST(AccountTexts, ChoiceWithoutAConsoleNamesTheRows)
{
    StringSink out;
    // With `false` as the fourth argument nothing is asked. The result is the int alternative, 2,
    // and the output lists the row names without their descriptions.
    const std::variant<std::string, int> chosen = cli::choice_list_ask(
        "sign in to", "the provider", {{"a", "first"}, {"b/x", "second"}}, false, out);
    // Fatal, because std::get throws when the variant holds the string.
    ASSERT_TRUE(std::holds_alternative<int>(chosen));
    EXPECT_EQ(std::get<int>(chosen), 2);
    EXPECT_EQ(out.text, "quarnel: name the provider: a, b/x\n");
}

} // namespace
