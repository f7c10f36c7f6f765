// Model references MODEL[@ACCOUNT].
#include "state/models/model_ref.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

// White space is dropped around the whole text and around the "@", so " gpt-6 @ openai/work "
// gives "gpt-6", "openai" and "work". A part that was not written stays `nullopt`, not an empty
// string. The provider may come back under another name than the typed one: "@cursor-cli/w" gives
// "cursor".
TEST(CatalogModelRef, GoodReferencesGiveTheirParts)
{
    const struct {
        std::string_view text;
        ModelRef expected;
    } cases[] = {
        {"gpt-6", {"gpt-6", std::nullopt}},
        {"  gpt-6\n", {"gpt-6", std::nullopt}},
        {"gpt-6@openai", {"gpt-6", AccountAddress{"openai", std::nullopt}}},
        {" gpt-6 @ openai/work ", {"gpt-6", AccountAddress{"openai", "work"}}},
        {"@deepseek", {std::nullopt, AccountAddress{"deepseek", std::nullopt}}},
        {"@cursor-cli/w", {std::nullopt, AccountAddress{"cursor", "w"}}},
        {"\u2756 team-pool ", {"team-pool", std::nullopt}},
        {"\u2756team", {"team", std::nullopt}},
        // With an "@" after it the mark is part of the model name.
        {"\u2756m@openai", {"\u2756m", AccountAddress{"openai", std::nullopt}}},
        {"vendor/model:free@openrouter", {"vendor/model:free", AccountAddress{"openrouter", std::nullopt}}},
    };
    for (const auto& c : cases) {
        const Result<ModelRef> r = model_ref_parse(c.text);
        // The streamed `r.error()` is evaluated only when the assertion fails, so it is not read
        // from a result that holds a value.
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

// A reference is written back as it is typed, whichever parts it has.
TEST(CatalogModelRef, ReferencesAreWrittenBackAsTyped)
{
    // These texts have no outer spaces and no leading mark, since parsing drops both and the text
    // could not come back as typed.
    for (const char* typed : {"gpt-6", "gpt-6@openai", "gpt-6@codex/work", "@codex/work"}) {
        const Result<ModelRef> ref = model_ref_parse(typed);
        ASSERT_TRUE(ref) << typed;
        EXPECT_EQ(model_ref_display(*ref), typed);
    }
    // With neither a model nor an account the display is empty, without a stray "@".
    EXPECT_EQ(model_ref_display(ModelRef{}), "");
}

// Text that is blank after trimming, a lone "@" and a lone mark all give the same message. When
// only the account is blank, the message repeats the model, so that "gpt-6@  " is answered with
// the full form to type. With two "@" the last one separates the account, and the model "a@b" is
// what gets refused, though the message quotes the whole trimmed text.
TEST(CatalogModelRef, BadReferencesSayWhatIsMissing)
{
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"", "empty choice: it needs a model, an account \"@provider[/alias]\" or both"},
        {"  ", "empty choice: it needs a model, an account \"@provider[/alias]\" or both"},
        {"@", "empty choice: it needs a model, an account \"@provider[/alias]\" or both"},
        {"\u2756", "empty choice: it needs a model, an account \"@provider[/alias]\" or both"},
        {"gpt-6@  ", "an account is needed after the \"@\": \"gpt-6@provider[/alias]\""},
        {" a@b@openai ", "a model name never has \"@\" in it: \"a@b@openai\""},
        {"gpt@openai/", "invalid alias in \"openai/\": an alias is needed after the \"/\""},
        {"gpt@/x", "account address \"/x\": no provider name"},
    };
    for (const auto& c : cases) {
        const Result<ModelRef> r = model_ref_parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
    // Only the refusal is checked here, for an ordinary and a no-break space inside the model
    // name, with and without an account.
    for (std::string_view spaced : {"a b", "a b@openai", "a\u00a0b"})
        EXPECT_FALSE(model_ref_parse(spaced).has_value()) << spaced;
}

TEST(CatalogModelRef, MessagesFollowTheUiLanguage)
{
    // The language is shared by the whole process. It goes back to English before the first
    // assertion, because a failing ASSERT leaves the test at once and later tests compare English
    // texts. The Russian message is still there after the switch back, so the text is fixed when
    // the error is made, not when it is read.
    set_ui_language(UiLanguage::Russian);
    const Result<ModelRef> r = model_ref_parse("gpt@");
    set_ui_language(UiLanguage::English);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "после \"@\" нужен аккаунт: \"gpt@provider[/alias]\"");
}

TEST(CatalogProviderRef, BareNamesParseAndBadOnesSayWhy)
{
    // The ASSERT guards the `->` on the next line, which needs a result that holds a value.
    ASSERT_TRUE(provider_ref_parse("deepseek").has_value());
    EXPECT_EQ(provider_ref_parse("deepseek")->provider, "deepseek");
    const struct {
        std::string_view text;
        std::string_view message;
    } bad[] = {
        {"", "invalid provider name \"\": no provider name"},
        {"openai/work", "invalid provider name \"openai/work\": a provider name never has \"/\" or \"@\" in it"},
        {"open@ai", "invalid provider name \"open@ai\": a provider name never has \"/\" or \"@\" in it"},
    };
    for (const auto& c : bad) {
        const Result<AccountAddress> r = provider_ref_parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// The key must equal the whole reference: a bare provider does not cover its aliases, and an alias
// does not match its bare provider. "deepseek/work/x" and "deepseekx/work" are there to catch a
// comparison by prefix alone.
TEST(CatalogProviderRef, KeysMatchExactlyTheReferenceTheyName)
{
    const AccountAddress bare{"deepseek", std::nullopt};
    const AccountAddress work{"deepseek", "work"};
    EXPECT_TRUE(provider_ref_matches(bare, "deepseek"));
    EXPECT_FALSE(provider_ref_matches(bare, "deepseek/work"));
    EXPECT_TRUE(provider_ref_matches(work, "deepseek/work"));
    EXPECT_FALSE(provider_ref_matches(work, "deepseek"));
    EXPECT_FALSE(provider_ref_matches(work, "deepseek/work/x"));
    EXPECT_FALSE(provider_ref_matches(work, "deepseekx/work"));
    EXPECT_EQ(provider_ref_display(work), "deepseek/work");
    EXPECT_EQ(provider_ref_display(bare), "deepseek");
}

} // namespace
} // namespace quarnel::state
