// An account's credential: the order of its sources, the refresh of sign-ins near their end, the
// Cloudflare account and the messages for an account without one.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "accounts/catalog/fetch/cloudflare_account.h"
#include "platform/file.h"
#include "session/run/account/credential.h"
#include "session/run/account/signin_services.h"
#include "tests/session/run/account/account_fixture.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;
using accounts::OAuthCredential;

// The result of the look-up is dereferenced unchecked, so the name must be one that provider_find
// knows.
const accounts::ProviderSpec& credential_row(std::string_view name) { return *accounts::provider_find(name); }

// Without an alias the address is the bare provider, such as "openai"; with one it is the form
// written "openai/work" in auth.json.
state::AccountAddress credential_account(std::string provider, std::optional<std::string> alias = std::nullopt)
{
    return {std::move(provider), std::move(alias)};
}

// Wall clock time in milliseconds, the unit of the expiry times in the sign-in entries: 1000000
// nanoseconds make one millisecond.
uint64_t credential_now_ms() { return static_cast<uint64_t>(platform::wall_clock_ns() / 1000000); }

// Installs sign-in services for one test and takes them away again.
class CredentialServices {
public:
    // The installed services are shared by the whole process. The destructor puts back an empty
    // set, not the one that was there before, so two of these must not overlap in one scope. The
    // object has to be named and stay alive until the last look-up that needs it.
    explicit CredentialServices(SignInServices services) { signin_services_install(std::move(services)); }
    ~CredentialServices() { signin_services_install({}); }
};

// A refresher that answers with fixed tokens and counts its calls.
struct CredentialRefresher {
    // Left empty, it stands for a refresh that fails.
    std::optional<OAuthCredential> answer;
    // Shared, because the lambda made by services() holds its own copy of the pointer: both then
    // count on the same number, and the test can read it after the services have been moved away.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    SignInServices services() const
    {
        SignInServices services;
        // The answer is copied when services() is called, so a test must set it before that; a
        // later change would not reach the installed lambda. The arguments are ignored, so every
        // provider and account gets the same tokens.
        services.refresh = [answer = answer, calls = calls](const accounts::ProviderSpec&, const state::AccountAddress&,
                                                            const state::EnvSource&, std::optional<std::string_view>,
                                                            const OAuthCredential*) {
            ++*calls;
            return answer;
        };
        return services;
    }
};

// One auth.json and one environment serve all rows, so the rows differ only in the address asked
// for. For example "anthropic" has both a saved key and a variable and must give "saved", while
// "anthropic/env" must pass over the saved key and give the variable.
TEST(AccountCredentialSources, EachAddressFormTakesItsOwnSource)
{
    test::AccountHome home;
    home.save({test::api_key_entry("anthropic", "saved"), test::api_key_entry("anthropic/work", "work-key"),
               test::api_key_entry("deepseek", "")});
    // The spaces around the value are deliberate: the "env" row expects them back untrimmed.
    home.vars["ANTHROPIC_API_KEY"] = " from-env ";
    home.vars["DEEPSEEK_API_KEY"] = "ds-env";
    // Only blanks, which must count as unset, so that both google rows end at GOOGLE_API_KEY.
    home.vars["GEMINI_API_KEY"] = "   ";
    home.vars["GOOGLE_API_KEY"] = "google-env";
    const RunEnvironment env = home.run_env();
    struct Case {
        std::string provider;
        std::optional<std::string> alias;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"anthropic", std::nullopt, "saved"},       // auth.json wins over the variable
        {"anthropic", "env", " from-env "},         // the variable alone, as it stands
        {"anthropic", "work", "work-key"},
        {"anthropic", "home", std::nullopt},        // an alias never falls back on the variable
        {"deepseek", std::nullopt, "ds-env"},       // an empty saved key counts as none
        {"google", std::nullopt, "google-env"},     // a blank first variable gives way to the second
        {"google", "env", "google-env"},
        {"mistral", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<AccountCredential> found =
            load_account_auth(credential_row(c.provider), credential_account(c.provider, c.alias), env);
        // Maps a missing credential to nullopt, so one comparison covers both the rows that expect
        // a key and those that expect none.
        EXPECT_EQ(found ? std::optional<std::string>(found->key) : std::nullopt, c.key)
            << c.provider << "/" << c.alias.value_or("");
        if (found) {
            // Compares the whole struct against one with only the key set, so a stray base
            // address, account id or signed_in flag fails the test too.
            EXPECT_EQ(*found, AccountCredential{.key = found->key}) << "a key carries nothing else here";
        }
    }
}

// A custom account with an empty key is still found, unlike "deepseek" in the table above, where
// an empty saved key counts as none. Its address, API type and thinking_off must come through with
// it.
TEST(AccountCredentialSources, CustomAccountWithoutKeyKeepsItsAddressAndType)
{
    test::AccountHome home;
    accounts::AuthEntry custom = test::api_key_entry("custom/lab", "");
    custom.base = "http://127.0.0.1:8080";
    custom.api = "anthropic";
    custom.thinking_off = "omit";
    accounts::AuthEntry odd_type = test::api_key_entry("custom/odd", "k");
    odd_type.base = "http://127.0.0.1:9";
    // Differs from the word "openai" only in its capitals. The expected credential below therefore
    // has no api, while the key and the address are kept.
    odd_type.api = "OpenAI";
    home.save({custom, odd_type});
    const RunEnvironment env = home.run_env();
    EXPECT_EQ(load_account_auth(credential_row("custom"), credential_account("custom", "lab"), env),
              (AccountCredential{.key = "", .base_url = "http://127.0.0.1:8080", .api = "anthropic", .thinking_off = "omit"}));
    // Only the exact API type words are taken.
    EXPECT_EQ(load_account_auth(credential_row("custom"), credential_account("custom", "odd"), env),
              (AccountCredential{.key = "k", .base_url = "http://127.0.0.1:9"}));
}

// This provider accepts a saved API key and nothing else: no environment variable and no sign-in
// tokens. The interactions_store flag of the entry comes out as history_in_cloud.
TEST(AccountCredentialSources, GeminiInteractionsTakesOnlyItsSavedKey)
{
    test::AccountHome home;
    accounts::AuthEntry cloud = test::api_key_entry("gemini-interactions", "gi-key");
    cloud.interactions_store = true;
    home.save({cloud, test::api_key_entry("gemini-interactions/blank", "  "),
               test::sign_in_entry("gemini-interactions/token", "tok")});
    home.vars["GEMINI_API_KEY"] = "never-used";
    const RunEnvironment env = home.run_env();
    const accounts::ProviderSpec& row = credential_row("gemini-interactions");
    EXPECT_EQ(load_account_auth(row, credential_account("gemini-interactions"), env),
              (AccountCredential{.key = "gi-key", .history_in_cloud = true}));
    // Four ways to have no key: "env" asks for the variable although GEMINI_API_KEY is set,
    // "blank" is saved as two spaces, "token" is a sign-in entry, and "missing" was never saved.
    for (const std::string alias : {"env", "blank", "token", "missing"})
        EXPECT_EQ(load_account_auth(row, credential_account("gemini-interactions", alias), env), std::nullopt) << alias;
}

// The account id ends up in the base address. An id that does not fit leaves the address empty but
// does not cost the account its key, which is why the key is checked in every row.
TEST(AccountCredentialCloudflare, AccountIdFromTheEnvironmentMustBeThirtyTwoHexDigits)
{
    const std::string id32 = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        std::optional<std::string> account_id;
        std::string base_url;
    };
    // The id has exactly 32 digits in mixed case. Blanks and a newline around it are trimmed;
    // dropping the first digit leaves 31 and adding a "0" makes 33, and both are refused.
    const Case cases[] = {
        {id32, std::string(accounts::CLOUDFLARE_ACCOUNTS_URL) + "/" + id32},
        {"  " + id32 + "\n", std::string(accounts::CLOUDFLARE_ACCOUNTS_URL) + "/" + id32},
        {id32.substr(1), ""},
        {id32 + "0", ""},
        {std::nullopt, ""},
    };
    for (const Case& c : cases) {
        test::AccountHome home;
        home.vars["CLOUDFLARE_API_TOKEN"] = "plain-token";
        // An unset variable stays out of the map altogether, which is a different case from one
        // set to an empty string.
        if (c.account_id)
            home.vars["CLOUDFLARE_ACCOUNT_ID"] = *c.account_id;
        const std::optional<AccountCredential> found =
            load_account_auth(credential_row("cloudflare"), credential_account("cloudflare"), home.run_env());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->key, "plain-token");
        EXPECT_EQ(found->base_url, c.base_url) << c.account_id.value_or("(unset)");
    }
}

// The saved address ends in 32 times "a" and the variable holds 32 times "b". Both ids are well
// formed, so the result shows which source wins: the saved one.
TEST(AccountCredentialCloudflare, SavedAccountAddressIsKept)
{
    const std::string saved = std::string(accounts::CLOUDFLARE_ACCOUNTS_URL) + "/" + std::string(32, 'a');
    test::AccountHome home;
    accounts::AuthEntry entry = test::api_key_entry("cloudflare", "tok");
    entry.base = saved;
    home.save({entry});
    home.vars["CLOUDFLARE_ACCOUNT_ID"] = std::string(32, 'b');
    EXPECT_EQ(load_account_auth(credential_row("cloudflare"), credential_account("cloudflare"), home.run_env())->base_url,
              saved);
}

// The limit is 60 seconds before the end. With 59 seconds left the tokens are refreshed, with 61
// they are not, and tokens that ended 5 seconds ago are refreshed as well. The 61 second row has
// about one second to spare between reading the clock here and the look-up.
TEST(AccountCredentialSignIn, TokensWithinAMinuteOfTheirEndAreRefreshed)
{
    struct Case {
        int64_t seconds_left;
        bool refreshed;
    };
    const Case cases[] = {{59, true}, {61, false}, {-5, true}, {3600, false}};
    for (const Case& c : cases) {
        test::AccountHome home;
        // The sum is done in signed numbers so that -5 gives a time 5000 ms in the past; the cast
        // back to unsigned comes last.
        const uint64_t expires = static_cast<uint64_t>(static_cast<int64_t>(credential_now_ms()) + c.seconds_left * 1000);
        home.save({test::sign_in_entry("xai", "old", expires, "", "", "refresh")});
        CredentialRefresher refresher;
        // The new tokens end an hour after the old ones, so even in the -5 row they are well clear
        // of the one minute limit.
        refresher.answer = OAuthCredential{"new", "refresh", expires + 3600000, "", "", ""};
        const CredentialServices installed(refresher.services());
        const std::optional<AccountCredential> found =
            load_account_auth(credential_row("xai"), credential_account("xai"), home.run_env());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->key, c.refreshed ? "new" : "old") << c.seconds_left;
        // The count catches what the key alone would miss: a refresh that was asked for without
        // need, or asked for twice.
        EXPECT_EQ(*refresher.calls, c.refreshed ? 1 : 0) << c.seconds_left;
        EXPECT_TRUE(found->signed_in);
    }
}

// Both entries end at 1000 ms after the epoch, long past, so both are due for a refresh, and the
// refresher has no answer to give. The openai account goes on with its old tokens; the antigravity
// account yields no credential at all.
TEST(AccountCredentialSignIn, FailedRefreshKeepsTheStoredTokensExceptForAntigravity)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("openai", "stale", 1000, "acct", "https://chatgpt.com/backend-api/codex"),
               test::sign_in_entry("antigravity", "ag", 1000, "project", "https://x.example")});
    CredentialRefresher refresher; // refuses every refresh
    const CredentialServices installed(refresher.services());
    const RunEnvironment env = home.run_env();
    // The old expiry is passed on unchanged, so the caller can still see that the tokens are out
    // of date. The saved id comes out as account_id.
    EXPECT_EQ(load_account_auth(credential_row("openai"), credential_account("openai"), env),
              (AccountCredential{.key = "stale", .base_url = "https://chatgpt.com/backend-api/codex", .account_id = "acct",
                                 .expires_ms = 1000, .signed_in = true}));
    EXPECT_EQ(load_account_auth(credential_row("antigravity"), credential_account("antigravity"), env), std::nullopt);
}

// A refresh during a run must be visible to later look-ups of the same run. Otherwise each look-up
// would start from the expired tokens and refresh again.
TEST(AccountCredentialSignIn, RefreshedTokensReachTheRunsCachedAuthJson)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("xai", "old", 1000, "", "", "refresh")});
    CredentialRefresher refresher;
    // The expiry must lie more than a minute ahead: with a nearer one the second look-up would
    // rightly refresh again and the count would be 2.
    refresher.answer = OAuthCredential{"new", "refresh", credential_now_ms() + 3600000, "", "", ""};
    const CredentialServices installed(refresher.services());
    // Both look-ups must share this one environment, since it carries the auth.json already read.
    // A fresh run_env() for each call would not test the cached copy.
    const RunEnvironment env = home.run_env();
    ASSERT_EQ(load_account_auth(credential_row("xai"), credential_account("xai"), env)->key, "new");
    // The second look-up of the run finds the new tokens current and asks for no refresh.
    EXPECT_EQ(load_account_auth(credential_row("xai"), credential_account("xai"), env)->key, "new");
    EXPECT_EQ(*refresher.calls, 1);
}

// The xai entry has no base of its own and takes the one the service gives. The qwen entry was
// saved with a base and must keep it; the service answers an empty string for it.
TEST(AccountCredentialSignIn, SignInBaseFallsBackOnTheProvidersDefault)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("xai", "x", 0), test::sign_in_entry("qwen", "q", 0, "", "https://own.example/v1")});
    SignInServices services;
    services.device_default_base = [](std::string_view provider) {
        return provider == "xai" ? std::string("https://proxy.example/v1") : std::string();
    };
    const CredentialServices installed(std::move(services));
    const RunEnvironment env = home.run_env();
    EXPECT_EQ(load_account_auth(credential_row("xai"), credential_account("xai"), env)->base_url, "https://proxy.example/v1");
    EXPECT_EQ(load_account_auth(credential_row("qwen"), credential_account("qwen"), env)->base_url, "https://own.example/v1");
}

// Peeking reports what is stored without acting on it. The xai tokens are long expired and a
// refresher stands ready with "new", yet the key stays "old" and the refresher is not called.
TEST(AccountCredentialPeek, NeverRefreshesAndSkipsTheCloudflareFill)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("xai", "old", 1000, "", "", "refresh")});
    home.vars["CLOUDFLARE_API_TOKEN"] = "cf";
    // A well-formed id, which load_account_auth would turn into a base address. The peek below
    // expects a credential with the key alone, so the address must stay empty.
    home.vars["CLOUDFLARE_ACCOUNT_ID"] = std::string(32, 'c');
    CredentialRefresher refresher;
    refresher.answer = OAuthCredential{"new", "refresh", 0, "", "", ""};
    const CredentialServices installed(refresher.services());
    const RunEnvironment env = home.run_env();
    EXPECT_EQ(account_credential_peek(credential_row("xai"), credential_account("xai"), env)->key, "old");
    EXPECT_EQ(*refresher.calls, 0);
    EXPECT_EQ(account_credential_peek(credential_row("cloudflare"), credential_account("cloudflare"), env),
              (AccountCredential{.key = "cf"}));
}

// Counts how often the configuration directory is looked up: once per auth.json read.
class CredentialCountingSource final : public state::EnvSource {
public:
    explicit CredentialCountingSource(state::InjectedEnv::Vars vars) : m_inner(std::move(vars)) {}
    std::optional<std::string> var(std::string_view name) const override
    {
        // Only this variable is counted, since it leads to auth.json; the key variables may be
        // read any number of times without changing the count.
        if (name == "XDG_CONFIG_HOME")
            ++config_reads;
        return m_inner.var(name);
    }
    // The clone starts with a count of its own at 0, so reads made through a clone do not show up
    // in this object's config_reads.
    std::unique_ptr<state::EnvSource> clone_box() const override
    {
        return std::make_unique<CredentialCountingSource>(m_inner.vars());
    }
    // Mutable because var() is const and still has to count.
    mutable std::atomic<int> config_reads{0};

private:
    state::InjectedEnv m_inner;
};

// Three look-ups of different kinds share one environment: an account that exists, an alias that
// is not saved, and the message for that missing alias. A miss must not cause a second read, nor
// may building the message, which has to know the saved openai accounts.
TEST(AccountCredentialSources, AuthJsonIsReadOnceForAllLookUpsOfARun)
{
    test::AccountHome home;
    accounts::AuthEntry custom = test::api_key_entry("custom", "k");
    custom.base = "http://localhost:1";
    custom.api = "openai";
    home.save({custom, test::api_key_entry("openai/home", "h")});
    // The test keeps its own share of the source, so it can read the counter after handing the
    // source to the environment.
    auto source = std::make_shared<CredentialCountingSource>(home.vars);
    const RunEnvironment env(source);
    (void)load_account_auth(credential_row("custom"), credential_account("custom"), env);
    (void)load_account_auth(credential_row("openai"), credential_account("openai", "work"), env);
    (void)account_credential_or_error(credential_row("openai"), credential_account("openai", "work"), env);
    EXPECT_EQ(source->config_reads, 1);
}

// The remedy depends on the provider and on the form of the address. For "openai/work" the message
// lists the openai accounts that are saved; "mistral/work" gets the same sentence without a list,
// because no mistral account is saved.
TEST(AccountCredentialMessages, EachAccountFormGetsItsOwnRemedy)
{
    test::AccountHome home;
    home.save({test::api_key_entry("openai", "o"), test::api_key_entry("openai/home", "h")});
    const RunEnvironment env = home.run_env();
    struct Case {
        std::string provider;
        std::optional<std::string> alias;
        std::string message;
    };
    const Case cases[] = {
        {"gemini-interactions", "work",
         "gemini-interactions needs its own saved Google AI Studio API key: use `quarnel login gemini-interactions[/alias]`"},
        {"claude-code", std::nullopt,
         "Claude Code (your subscription) holds no key of ours: sign in inside `claude` (/login)"},
        {"muse", std::nullopt, "there is no key: sign in with `quarnel login muse`"},
        {"openai", "env", "there is no key: \"openai/env\" takes it only from the environment — set OPENAI_API_KEY"},
        {"openai", "work",
         "there is no account \"openai/work\" in auth.json: sign in with `quarnel login openai/work`; openai has: openai, "
         "openai/home"},
        {"mistral", "work", "there is no account \"mistral/work\" in auth.json: sign in with `quarnel login mistral/work`"},
        {"antigravity", "second", "there is no Antigravity authorization: sign in with `quarnel login antigravity/second`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(account_credential_or_error(credential_row(c.provider), credential_account(c.provider, c.alias), env),
                  c.message);
    // The bare form names both ways out, signing in and setting the variable. Only the start and
    // the end of its provider list are compared, so a provider added in the middle does not break
    // the test.
    const std::string bare = account_credential_or_error(credential_row("deepseek"), credential_account("deepseek"), env);
    EXPECT_TRUE(bare.starts_with("there is no key: sign in with `quarnel login deepseek` or set DEEPSEEK_API_KEY "
                                 "(another provider goes in the --provider flag: deepseek, perplexity, anthropic,"))
        << bare;
    EXPECT_TRUE(bare.ends_with(", custom)")) << bare;
}

// Four states of the sign-in store, each in its own block: no reader installed, a reader that
// gives a reason, a reader with nothing to say beside a separate source of reasons, and a reader
// with nothing to say on its own. The services go away at the end of each block, so none leak into
// the next.
TEST(AccountCredentialMessages, AntigravityExplainsWhatItsSignInStoreSaid)
{
    test::AccountHome home;
    const accounts::ProviderSpec& row = credential_row("antigravity");
    {
        // Without a reader of the store the person is told so, not sent to sign in again.
        const RunEnvironment env = home.run_env();
        EXPECT_EQ(load_account_auth(row, credential_account("antigravity"), env), std::nullopt);
        EXPECT_NE(account_credential_or_error(row, credential_account("antigravity"), env).find("not available yet"),
                  std::string::npos);
    }
    {
        SignInServices services;
        services.antigravity_token_load = [](const state::EnvSource&) -> Result<AntigravityStoreAnswer> {
            // No tokens, but a reason: the account has no credential, and the reason is shown to
            // the person word for word.
            return AntigravityStoreAnswer{std::nullopt, "the Google sign-in was revoked"};
        };
        const CredentialServices installed(std::move(services));
        const RunEnvironment env = home.run_env();
        EXPECT_EQ(load_account_auth(row, credential_account("antigravity"), env), std::nullopt);
        EXPECT_EQ(account_credential_or_error(row, credential_account("antigravity"), env), "the Google sign-in was revoked");
    }
    {
        SignInServices services;
        services.antigravity_token_load = [](const state::EnvSource&) -> Result<AntigravityStoreAnswer> {
            return AntigravityStoreAnswer{};
        };
        // Asked for the reason when the store answers with neither tokens nor a message of its
        // own; its text then becomes the whole message.
        services.antigravity_auth_reason = [](const state::EnvSource&) -> std::optional<std::string> {
            return "the project is not bound yet";
        };
        const CredentialServices installed(std::move(services));
        const RunEnvironment env = home.run_env();
        EXPECT_EQ(load_account_auth(row, credential_account("antigravity"), env), std::nullopt);
        EXPECT_EQ(account_credential_or_error(row, credential_account("antigravity"), env), "the project is not bound yet");
    }
    {
        SignInServices services;
        services.antigravity_token_load = [](const state::EnvSource&) -> Result<AntigravityStoreAnswer> {
            return AntigravityStoreAnswer{};
        };
        const CredentialServices installed(std::move(services));
        // With no reason from anywhere the general advice to sign in remains. The message is asked
        // for here without a look-up before it, so it must not depend on an earlier
        // load_account_auth in the same run.
        EXPECT_EQ(account_credential_or_error(row, credential_account("antigravity"), home.run_env()),
                  "there is no Antigravity authorization: sign in with `quarnel login antigravity`");
    }
}

// The tokens saved under "codex" in auth.json must be ignored, both when no reader of the codex
// home is installed and when one is. In the first case the message says that this is not available
// yet.
TEST(AccountCredentialSources, CodexComesOnlyFromItsHome)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("codex", "from-auth-json")});
    {
        const RunEnvironment env = home.run_env();
        EXPECT_EQ(load_account_auth(credential_row("codex"), credential_account("codex"), env), std::nullopt);
        EXPECT_NE(account_credential_or_error(credential_row("codex"), credential_account("codex"), env).find("not available yet"),
                  std::string::npos);
    }
    SignInServices services;
    services.codex_home_authorization = [](const state::EnvSource&,
                                           const state::AccountAddress&) -> Result<std::optional<OAuthCredential>> {
        // The last value is the account id, which the check at the end expects in account_id. The
        // key differs from the one saved in auth.json, so the test can tell which source was used.
        return OAuthCredential{"from-home", "", 0, "", "", "acct"};
    };
    // Installed only after the block above, which needs the reader to be absent; the look-up below
    // uses a fresh environment, so nothing from the first attempt carries over.
    const CredentialServices installed(std::move(services));
    const std::optional<AccountCredential> found =
        load_account_auth(credential_row("codex"), credential_account("codex"), home.run_env());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, "from-home");
    EXPECT_EQ(found->account_id, "acct");
}

} // namespace
