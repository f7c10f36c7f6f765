// The endpoint rules of an account: custom base addresses and API types, the provider's own
// address, another provider's address, Cloudflare account ids and the Kimi coding address.
#include "cli/login/account_endpoint.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace quarnel::cli;

namespace {

// `name` must be in the provider table. The check is an EXPECT because gtest's ASSERT macros need
// a function that returns void, and this one returns a reference into the table.
const quarnel::accounts::ProviderSpec& row(std::string_view name)
{
    const quarnel::accounts::ProviderSpec* found = quarnel::accounts::provider_find(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// Runs each row through `endpoint_override_check`, which either gives the address to store or
// refuses with a message the person can act on.
TEST(AccountEndpoint, OverrideRulesByProvider)
{
    // An account id has 32 hex digits, so this one has the right form.
    const std::string hex(32, 'a');
    // 10 bytes of scheme and host plus 291 of path. The address is otherwise well formed, so its
    // length is what gets it refused, with the same message as a query or credentials.
    const std::string long_url = "https://h/" + std::string(291, 'p'); // 301 bytes
    // An empty `error` marks a row as accepted. If `override_url` is empty too, the input is fine
    // but nothing is stored, because the provider's own address applies.
    struct Case {
        std::string provider;
        std::string url;
        std::string api;
        std::string override_url; // when accepted
        std::string error;        // when refused
    };
    // Accepted addresses are cut back to their base: `/v1/chat/completions/` and `/v1/messages`
    // both end as `/v1`, and the blanks around ` anthropic ` are dropped. A lone slash counts as
    // no address. An API type is refused for `deepseek` even though the address beside it is good.
    // For Cloudflare a bare id and a full address ending in `/ai/v1` give the same result.
    const Case cases[] = {
        {"custom", "https://host/v1/chat/completions/", "openai", "https://host/v1", ""},
        {"custom", "https://host/v1/messages", " anthropic ", "https://host/v1", ""},
        {"custom", "https://host/v1?x=1", "openai", "",
         "the custom base URL must be HTTP(S), without credentials, query or fragment"},
        {"custom", "https://user:pw@host/v1", "openai", "",
         "the custom base URL must be HTTP(S), without credentials, query or fragment"},
        {"custom", long_url, "openai", "", "the custom base URL must be HTTP(S), without credentials, query or fragment"},
        {"custom", " / ", "openai", "", "custom requires a base URL: use --url or /accounts"},
        {"custom", "https://host/v1", "gemini", "", "custom requires an API type: openai or anthropic"},
        {"deepseek", "https://x.example/v1", "openai", "", "--api is only for the custom provider"},
        {"gemini-interactions", "  ", "", "", "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"},
        // The provider's own address, or its origin, is no override.
        {"deepseek", std::string(row("deepseek").endpoint), "", "", ""},
        {"deepseek", "https://api.deepseek.com/", "", "", ""},
        {"deepseek", "https://gateway.example/deepseek/v1/chat/completions", "", "https://gateway.example/deepseek/v1", ""},
        {"anthropic", "https://gateway.example/v1/messages", "", "https://gateway.example/v1", ""},
        {"deepseek", "ftp://gateway.example/v1", "", "",
         "the base URL must be an http(s):// address, e.g. https://host/compatible-mode/v1"},
        {"deepseek", "https://gate way.example/v1", "", "",
         "the base URL must be an http(s):// address, e.g. https://host/compatible-mode/v1"},
        // Kimi's own address is its coding address: any "/"-prefix of it is no override.
        {"kimi", "https://api.kimi.com/coding", "", "", ""},
        {"cloudflare", hex, "", std::string(CLOUDFLARE_ACCOUNTS_BASE) + "/" + hex, ""},
        {"cloudflare", std::string(CLOUDFLARE_ACCOUNTS_BASE) + "/" + hex + "/ai/v1", "",
         std::string(CLOUDFLARE_ACCOUNTS_BASE) + "/" + hex, ""},
        {"cloudflare", "", "", "", ""},
        {"cloudflare", "https://dash.cloudflare.com/" + hex, "", "",
         "type the Cloudflare account id (32 hex digits, from the dashboard URL) or "
         "https://api.cloudflare.com/client/v4/accounts/<id>"},
    };
    // The trace names provider and address in a failure. The ASSERTs end the whole test, so rows
    // after the first one that fails them are not run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.url);
        const auto checked = endpoint_override_check(row(c.provider), c.url, c.api);
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << checked.error().message();
            EXPECT_EQ(checked->url, c.override_url);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message(), c.error);
        }
    }
}

TEST(AccountEndpoint, AnotherProvidersAddressNamesThatProvider)
{
    // Address and display name are taken from the table, so the test follows a change there. What
    // it pins is that a known address of one provider is not accepted as a gateway for another.
    const auto checked = endpoint_override_check(row("deepseek"), std::string(row("anthropic").endpoint), "");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              std::string(row("anthropic").endpoint) + " is the address of `anthropic` (" +
                  std::string(row("anthropic").display_name) +
                  "): its keys work only there — choose that provider, or leave the base URL empty");
}

// Changes only the address of an account and passes no new key, so an entry must already be in the
// store.
TEST(AccountEndpoint, KeylessChangeOfASavedAccount)
{
    quarnel::accounts::AuthStore store;
    // The directory doesn't exist, so nothing can be saved there; the messages expected below come
    // from the checks, not from a failed write.
    store.path = "/nonexistent-dir-for-test/auth.json";
    const quarnel::state::AccountAddress kimi{"kimi", std::nullopt};
    // Puts the sign-in into the store in memory; the file path above plays no part in its success.
    ASSERT_TRUE(quarnel::accounts::auth_set_credential(store, kimi, quarnel::accounts::OAuthCredential{"a", "r", 0, "", "", ""}));
    // A device-code sign-in only takes its coding base; the store is not written on a refusal.
    const auto refused = account_endpoint_update(store, row("kimi"), kimi, {"https://other.example/v1", "", std::nullopt});
    ASSERT_FALSE(refused);
    // A sign-in's tokens belong to the hosts named here, so the message lists both and offers no
    // free choice.
    EXPECT_EQ(refused.error().message(),
              "kimi signs in by a device code: its host is https://api.kimi.com or https://api.moonshot.ai, no other address");
    // The store holds an entry for `kimi` only. Without a saved key there is nothing for the new
    // address to go with, so the person is asked for the key as well.
    const auto missing =
        account_endpoint_update(store, row("deepseek"), {"deepseek", std::nullopt}, {"https://x.example", "", std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no key saved for deepseek: type the key too");
}

// A device-code sign-in is offered on two hosts: either coding base is written.
TEST(AccountEndpoint, EitherKimiHostsCodingBaseIsTaken)
{
    // A real directory this time, because the result is read back from disk.
    quarnel::test::TempDir dir;
    // The store is built anew in each pass, but both write the same file. The second pass finds
    // the first base saved there and has to replace it.
    for (const std::string_view base : {KIMI_SECOND_CODING_BASE, KIMI_CODING_BASE}) {
        quarnel::accounts::AuthStore store;
        store.path = (dir.path() / "auth.json").string();
        const quarnel::state::AccountAddress kimi{"kimi", std::nullopt};
        ASSERT_TRUE(
            quarnel::accounts::auth_set_credential(store, kimi, quarnel::accounts::OAuthCredential{"a", "r", 0, "", "", ""}));
        const auto moved = account_endpoint_update(store, row("kimi"), kimi, {std::string(base), "", std::nullopt});
        ASSERT_TRUE(moved) << moved.error().message();
        // `auth_load` takes the directory, not the path of the file. Loading again proves that the
        // update reached the disk and not just `store`.
        const auto read = quarnel::accounts::auth_load(dir.path().string());
        ASSERT_TRUE(read);
        ASSERT_NE(quarnel::accounts::auth_entry_of(*read, kimi), nullptr);
        // The entry must still be a sign-in after the change; this also guards the dereference
        // below.
        ASSERT_NE(quarnel::accounts::auth_entry_of(*read, kimi)->oauth(), nullptr);
        EXPECT_EQ(quarnel::accounts::auth_entry_of(*read, kimi)->oauth()->base, base);
    }
}

TEST(AccountEndpoint, ThinkingSwitchForms)
{
    // A refusal becomes an empty string through `value_or`, which equals none of these forms, so
    // it shows up as a failed comparison. An accepted form comes back as it was written.
    for (const std::string_view good : {"omit", "disable", "native:low"})
        EXPECT_EQ(thinking_off_parse(good).value_or(""), good);
    // `native:` needs a value after the colon, and an empty text is refused rather than taken as a
    // default.
    for (const std::string_view bad : {"", "native:", "off"})
        EXPECT_EQ(thinking_off_parse(bad).error().message(),
                  "--thinking-off `" + std::string(bad) + "`: expected omit, disable or native:VALUE");
}

// What the person types as an alias at a login question names an account of that provider.
TEST(AccountEndpoint, ATypedAliasNamesAnAccountOfTheProvider)
{
    // As in the endpoint table, an empty `error` means the alias is taken, and then `account`
    // holds the full address as text.
    struct Case {
        std::optional<std::string_view> alias;
        std::string account; // when taken
        std::string error;   // when refused
    };
    // No alias and an empty one both mean the provider's plain account. `work` and `deepseek/work`
    // give the same account, while `openai/work` keeps its prefix, becomes `deepseek/openai/work`
    // and fails on the second slash. `env` is reserved in both spellings.
    const Case cases[] = {
        {std::nullopt, "deepseek", ""},
        {"", "deepseek", ""},
        {"work", "deepseek/work", ""},
        {"deepseek/work", "deepseek/work", ""},
        // Only the provider's own name is dropped: another provider's stays and is refused.
        {"openai/work", "", "invalid alias in \"deepseek/openai/work\": an account address has one \"/\""},
        {"deepseek/", "", "invalid alias in \"deepseek/\": an alias is needed after the \"/\""},
        {"env", "", "`deepseek/env` is a key from an environment variable: auth.json never has such an account"},
        {"deepseek/env", "", "`deepseek/env` is a key from an environment variable: auth.json never has such an account"},
    };
    for (const Case& c : cases) {
        // The alias is optional, so the failure messages print `(none)` for a missing one; an
        // empty alias prints as nothing.
        const auto address = account_address_for(row("deepseek"), c.alias);
        if (c.error.empty()) {
            ASSERT_TRUE(address) << c.alias.value_or("(none)") << ": " << address.error().message();
            EXPECT_EQ(quarnel::state::account_address_text(*address), c.account);
        } else {
            ASSERT_FALSE(address) << c.alias.value_or("(none)");
            EXPECT_EQ(address.error().message(), c.error) << c.alias.value_or("(none)");
        }
    }
}

} // namespace
