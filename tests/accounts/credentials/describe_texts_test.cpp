// The short texts of the account views, the row that serves a model and the source note under
// each account.
#include "accounts/credentials/account_views.h"
#include "accounts/credentials/describe_serving_row.h"
#include "accounts/credentials/describe_texts.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

// Counts are cut, never rounded up, so a window is not overstated: 1500 gives "1k" and 999999
// gives "999k", not "1M". From a million on, one decimal is kept unless it is zero: 2099999 is cut
// to 2.0 and shown as "2M", while 10900000 keeps its "10.9M".
TEST(DescribeTexts, TokenCountsAreShort)
{
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0"},          {999, "999"},     {1000, "1k"},    {1500, "1k"},      {128000, "128k"}, {999999, "999k"},
        {1000000, "1M"},   {1048576, "1M"},  {1500000, "1.5M"}, {2099999, "2M"}, {10900000, "10.9M"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(token_count_short(count), text) << count;
}

// Amounts come in millionths of a dollar and are cut, not rounded. From one dollar up, two
// decimals are kept and trailing zeros dropped: 1009999 becomes 1.00 and then "$1". Below a dollar
// the first two significant digits are kept, so 12345 gives "$0.012" and 60 gives "$0.00006". The
// largest 64-bit value checks that formatting does not overflow on the way.
TEST(DescribeTexts, DollarAmountsKeepTheirTellingDigits)
{
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {1500000, "$1.5"}, {2000000, "$2"},     {1234567, "$1.23"},  {12345, "$0.012"},
        {5, "$0.000005"},  {0, "$0"},           {100000, "$0.1"},    {150000, "$0.15"},
        {120050, "$0.12"}, {1009999, "$1"},     {999999, "$0.99"},   {60, "$0.00006"},
        {UINT64_MAX, "$18446744073709.55"},
    };
    for (const auto& [micro, text] : cases)
        EXPECT_EQ(money_text(micro), text) << micro;
}

// The wording is derived from the provider's table row, so each name is looked up first. The cases
// cover plain keys, browser and device-code sign-in, with and without a subscription, and the two
// providers whose sign-in belongs to an external command-line tool.
TEST(DescribeTexts, SignInMethodsFollowTheRowsKind)
{
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"deepseek", "key: the service has no OAuth"},
        {"gemini-interactions", "saved Google AI Studio API key; local history by default"},
        {"openrouter", "browser"},
        {"xai", "device code, subscription"},
        {"muse", "device code, subscription"},
        {"codex", "device code, subscription"},
        {"windsurf", "browser, paste the token, subscription"},
        {"devin", "browser, subscription"},
        {"cursor", "browser, subscription"},
        {"antigravity", "browser, subscription"},
        {"agy-cli", "no key: sign in using `agy` or `quarnel login agy-cli[/alias]`"},
        {"claude-code", "no key: sign in inside `claude` (/login)"},
    };
    for (const auto& [name, text] : cases) {
        const ProviderSpec* row = provider_find(name);
        // Fatal, because the row is dereferenced on the next line.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(sign_in_methods_text(*row), text) << name;
    }
}

// The lookup takes a provider's row, a model and flags, and returns either that same row or a
// variant of it that differs in wire family but keeps the name and endpoint. Callers can thus use
// the result in place of the original row.
TEST(DescribeTexts, OptionPickerModelsAreServedByTheirVariantRow)
{
    struct Case {
        std::string_view provider;
        std::string_view model;
        uint8_t flags;
        bool picker;
    };
    // "respan/" matches as a prefix, slash included and at the start only, so "respan" and
    // "x:respan/abc" fail. The "typesafe" and "clef" models are matched more narrowly: "jev-1.14"
    // and "clef-pro" do not count. OPTION_PICKER_ALWAYS overrides the model check for "openrouter"
    // but does nothing for "deepseek", whose row is returned unchanged.
    const std::vector<Case> cases = {
        {"openrouter", "respan/abc:free", 0, true},
        {"openrouter", "respan", 0, false},
        {"openrouter", "respan/", 0, true},
        {"openrouter", "typesafe/jev-1.13", 0, true},
        {"openrouter", "~typesafe/jev-latest:nitro", 0, true},
        {"openrouter", "typesafe/jev-1.14", 0, false},
        {"openrouter", "x:respan/abc", 0, false},
        {"openrouter", "openai/gpt-5", OPTION_PICKER_ALWAYS, true},
        {"cloudflare", "clef", 0, true},
        {"cloudflare", "clef-flash", 0, true},
        {"cloudflare", "clef-pro", 0, false},
        {"deepseek", "respan/abc", OPTION_PICKER_ALWAYS, false},
    };
    for (const Case& c : cases) {
        const ProviderSpec* row = provider_find(c.provider);
        ASSERT_NE(row, nullptr);
        // Must stay a reference: the last check compares addresses, and a copy would never have
        // the address of the original row.
        const ProviderSpec& serving = option_picker_spec_for_model(*row, c.model, c.flags);
        EXPECT_EQ(serving.wire_family == WIRE_OPTION_PICKER, c.picker) << c.provider << " " << c.model;
        EXPECT_EQ(serving.name, row->name);
        EXPECT_EQ(serving.endpoint, row->endpoint);
        // Identity is checked as well as content: without a match the caller gets the very row it
        // passed in, not an equal one.
        EXPECT_EQ(&serving == row, !c.picker) << c.provider << " " << c.model;
    }
}

// A saved API key has no expiry, so its note does not depend on the time.
AuthEntry key_entry(std::string key)
{
    AuthEntry entry;
    entry.key = std::move(key);
    entry.credential = ApiKeyCredential{"sk"};
    return entry;
}

// The expiry is in milliseconds, while account_source_note takes the current time in seconds. An
// expiry of 0 stands for a token that does not expire, and an empty refresh string means it cannot
// be renewed without a new sign-in.
AuthEntry token_entry(std::string key, uint64_t expires_ms, std::string refresh)
{
    AuthEntry entry;
    entry.key = std::move(key);
    OAuthCredential oauth;
    oauth.access = "t";
    oauth.refresh = std::move(refresh);
    oauth.expires = expires_ms;
    entry.credential = oauth;
    return entry;
}

// Rules tied to the account's address come before the stored credential: "codex/env" has an
// expired token here, yet its note speaks of codex's file. After those come the first entry with
// the matching key and, for tokens, the expiry. An expired token asks for a refresh if it can be
// renewed, as for "openai", and for a new sign-in if not, as for "xai".
TEST(DescribeTexts, SourceNotesTakeTheFirstRuleThatApplies)
{
    constexpr uint64_t NOW = 1'800'000'000;
    AuthStore store;
    // The two "openai" entries sit on either side of the limit. An expiry equal to NOW * 1000
    // already counts as expired, and one millisecond more counts as valid.
    store.entries = {
        key_entry("deepseek"),
        token_entry("openai", NOW * 1000, "r"),           // expires exactly now
        token_entry("openai/work", NOW * 1000 + 1, ""),   // a millisecond left
        token_entry("xai", 5000, ""),
        token_entry("qwen", 0, ""),                        // never expires
        key_entry("kimi/a"),
        token_entry("kimi/a", 5000, ""),                   // second entry of the same key: not read
        token_entry("codex/env", 5000, ""),
    };
    // Time is set per case so that one stored token can be seen before and after its end: "xai"
    // expires at 5000 ms, so at 4 seconds it is still good and at NOW it is not.
    struct Case {
        state::AccountAddress account;
        uint64_t now;
        std::string note;
    };
    // An account without an alias does not borrow an aliased entry: "kimi" reports no credential
    // although "kimi/a" has one. "deepseek/env" is the reverse, with a note of its own and no
    // entry in the store.
    const std::vector<Case> cases = {
        {{"claude-code", std::nullopt}, NOW, "External Claude home; sign-in here selects a private profile"},
        {{"claude-code", "a"}, NOW, "Sign-in uses a private Claude profile, selected by email"},
        {{"agy-cli", std::nullopt}, NOW,
         "agy runs commands and edits files under its own permissions; sign in using agy itself"},
        {{"agy-cli", "b"}, NOW, "Private agy-cli slot; agy runs commands and edits files under its own permissions"},
        {{"codex", std::nullopt}, NOW, "External Codex home; sign-in here renews that home"},
        {{"codex", "env"}, NOW, "A drovik profile or a codex-auth account; the token is codex's file"},
        {{"deepseek", "env"}, NOW, "Environment credential; server acceptance not checked"},
        {{"deepseek", std::nullopt}, NOW, "Key saved; server acceptance not checked"},
        {{"openai", std::nullopt}, NOW, "Token expired; refresh needed on next request"},
        {{"openai", "work"}, NOW, "Subscription saved; server acceptance not checked"},
        {{"xai", std::nullopt}, NOW, "Token expired; sign in again"},
        {{"xai", std::nullopt}, 4, "Subscription saved; server acceptance not checked"},
        {{"xai", std::nullopt}, UINT64_MAX / 999, "Token expired; sign in again"}, // now * 1000 overflows
        {{"qwen", std::nullopt}, NOW, "Subscription saved; server acceptance not checked"},
        {{"kimi", "a"}, NOW, "Key saved; server acceptance not checked"},
        {{"kimi", std::nullopt}, NOW, "No saved credential; environment or sign-in required"},
        {{"mistral", std::nullopt}, NOW, "No saved credential; environment or sign-in required"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(account_source_note(store, c.account, c.now), c.note) << state::account_address_text(c.account) << " " << c.now;
}

TEST(DescribeTexts, RussianTwinsFollowTheUiLanguage)
{
    // Saved and restored around the checks because the language setting is shared with the other
    // tests in the process.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(sign_in_methods_text(*provider_find("openrouter")), "браузер");
    // An empty store and a time of 0 are enough here, since neither this note nor the "agy-cli"
    // one depends on an expiry.
    EXPECT_EQ(account_source_note(AuthStore{}, {"deepseek", std::nullopt}, 0),
              "Сохранённых учётных данных нет; нужны окружение или вход");
    // The agy row's hint in the accounts window, as its own wording gives it.
    EXPECT_EQ(account_source_note(AuthStore{}, {"agy-cli", std::nullopt}, 0),
              "agy выполняет команды и изменяет файлы по собственным правилам доступа; вход выполняется через сам agy");
    {
        // While this object lives, texts come out in English although the UI language is still
        // Russian. The inner braces limit it to the one check.
        state::LangEnglishOnlyScope english;
        EXPECT_EQ(account_source_note(AuthStore{}, {"deepseek", "env"}, 0),
                  "Environment credential; server acceptance not checked");
    }
    state::set_ui_language(before);
}

} // namespace
} // namespace quarnel::accounts
