// The credential watch and the token refresher of a connection: what another process did to the
// account since the connection was built.
#include <gtest/gtest.h>

#include "session/run/account/credential_watch.h"
#include "session/run/account/signin_services.h"
#include "tests/session/run/account/account_fixture.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;
using accounts::OAuthCredential;

const accounts::ProviderSpec& watch_row(std::string_view name) { return *accounts::provider_find(name); }

constexpr std::string_view WATCH_CODEX_BASE = "https://chatgpt.com/backend-api/codex";

// A watch over an account as a connection would start it: the credential peeked now.
WatchState watch_started(const test::AccountHome& home, std::string_view provider, std::optional<std::string> alias)
{
    const state::AccountAddress account{std::string(provider), std::move(alias)};
    const RunEnvironment env = home.run_env();
    const std::optional<AccountCredential> credential = account_credential_peek(watch_row(provider), account, env);
    EXPECT_TRUE(credential);
    return watch_state_new(watch_row(provider), account, credential.value_or(AccountCredential{}), env);
}

TEST(CredentialWatch, RefreshByAnotherProcessHandsOverTheNewToken)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("openai", "old", 1000, "acct-1", std::string(WATCH_CODEX_BASE)),
               test::sign_in_entry("xai", "x-old", 1000), test::sign_in_entry("muse", "m-old", 1000),
               test::api_key_entry("deepseek", "d-old")});
    WatchState openai = watch_started(home, "openai", std::nullopt);
    WatchState xai = watch_started(home, "xai", std::nullopt);
    WatchState muse = watch_started(home, "muse", std::nullopt);
    WatchState deepseek = watch_started(home, "deepseek", std::nullopt);
    EXPECT_EQ(credential_watch_callback(openai, "old"), WatchOutcome(WatchUnchanged{}));

    home.save({test::sign_in_entry("openai", "new", 9000, "acct-1", std::string(WATCH_CODEX_BASE)),
               test::sign_in_entry("xai", "x-new", 9000), test::sign_in_entry("muse", "m-new", 9000),
               test::api_key_entry("deepseek", "d-new")});
    EXPECT_EQ(credential_watch_callback(openai, "old"), WatchOutcome(WatchNewToken{"new", 9000}));
    // Once the connection uses it, nothing more is to be said.
    EXPECT_EQ(credential_watch_callback(openai, "new"), WatchOutcome(WatchUnchanged{}));
    // A sign-in that names no account could be anybody's; only muse's never names one.
    EXPECT_EQ(credential_watch_callback(xai, "x-old"), WatchOutcome(WatchUnchanged{}));
    EXPECT_EQ(credential_watch_callback(muse, "m-old"), WatchOutcome(WatchNewToken{"m-new", 9000}));
    // A changed API key is not a refresh.
    EXPECT_EQ(credential_watch_callback(deepseek, "d-old"), WatchOutcome(WatchUnchanged{}));
}

TEST(CredentialWatch, RefreshForAnotherAccountIdIsNotANewToken)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("openai", "old", 1000, "acct-1", std::string(WATCH_CODEX_BASE))});
    WatchState state = watch_started(home, "openai", std::nullopt);
    home.save({test::sign_in_entry("openai", "other", 9000, "acct-2", std::string(WATCH_CODEX_BASE))});
    EXPECT_EQ(credential_watch_callback(state, "old"), WatchOutcome(WatchUnchanged{}));
}

TEST(CredentialWatch, DeletedAliasFollowsTheSameKeyToTheMainAccount)
{
    struct Case {
        std::string main_key;
        WatchOutcome outcome;
    };
    const Case cases[] = {
        {"work-key", WatchMovedTo{"anthropic"}},
        {"another-key",
         WatchStopped{"account anthropic/work was signed out outside this session: the turn will not go anywhere until you "
                      "sign in: `/accounts`"}},
    };
    for (const Case& c : cases) {
        test::AccountHome home;
        home.save({test::api_key_entry("anthropic", "main-key"), test::api_key_entry("anthropic/work", "work-key")});
        WatchState state = watch_started(home, "anthropic", "work");
        EXPECT_EQ(credential_watch_callback(state, "work-key"), WatchOutcome(WatchUnchanged{}));
        home.save({test::api_key_entry("anthropic", c.main_key)});
        EXPECT_EQ(credential_watch_callback(state, "work-key"), c.outcome) << c.main_key;
    }
}

TEST(CredentialWatch, PromotedAliasStopsTheMainAccountUntilItsKeyIsGone)
{
    test::AccountHome home;
    home.save({test::api_key_entry("anthropic", "main-key"), test::api_key_entry("anthropic/work", "work-key")});
    WatchState state = watch_started(home, "anthropic", std::nullopt);
    EXPECT_EQ(credential_watch_callback(state, "main-key"), WatchOutcome(WatchUnchanged{}));

    // The main account was signed out and anthropic/work took its name.
    home.save({test::api_key_entry("anthropic", "work-key")});
    const WatchOutcome taken = WatchStopped{
        "account anthropic was signed out outside this session, and anthropic/work has taken its name: "
        "`/model @anthropic/work` goes on with that one"};
    EXPECT_EQ(credential_watch_callback(state, "main-key"), taken);
    EXPECT_EQ(credential_watch_callback(state, "main-key"), taken);

    // Another key under the name: the move is forgotten.
    home.save({test::api_key_entry("anthropic", "third-key")});
    EXPECT_EQ(credential_watch_callback(state, "main-key"), WatchOutcome(WatchUnchanged{}));
}

TEST(CredentialWatch, FirstCheckHasNoPreviousListToCompare)
{
    test::AccountHome home;
    home.save({test::api_key_entry("anthropic", "main-key"), test::api_key_entry("anthropic/work", "work-key")});
    WatchState state = watch_started(home, "anthropic", std::nullopt);
    home.save({test::api_key_entry("anthropic", "work-key")});
    EXPECT_EQ(credential_watch_callback(state, "main-key"), WatchOutcome(WatchUnchanged{}));
}

TEST(CredentialWatch, UnreadableAuthJsonLeavesOnlyTheEnvironment)
{
    test::AccountHome home;
    home.save({test::api_key_entry("anthropic", "main-key")});
    home.vars["ANTHROPIC_API_KEY"] = "env-key";
    WatchState with_env = watch_started(home, "anthropic", std::nullopt);
    WatchState alias = watch_started(home, "anthropic", "env");
    std::filesystem::remove(home.config_dir() + "/auth.json");
    std::filesystem::create_directory(home.config_dir() + "/auth.json"); // cannot be read as a file
    EXPECT_EQ(credential_watch_callback(with_env, "main-key"), WatchOutcome(WatchUnchanged{}));
    EXPECT_EQ(credential_watch_callback(alias, "env-key"), WatchOutcome(WatchUnchanged{}));

    test::AccountHome bare;
    bare.save({test::api_key_entry("anthropic", "main-key")});
    WatchState gone = watch_started(bare, "anthropic", std::nullopt);
    std::filesystem::remove(bare.config_dir() + "/auth.json");
    EXPECT_EQ(credential_watch_callback(gone, "main-key"),
              WatchOutcome(WatchStopped{"account anthropic was signed out outside this session: the turn will not go "
                                        "anywhere until you sign in: `/accounts`"}));
}

// After a refused key: the stored API key is taken when another process changed it for the same
// account; a sign-in's token, an unchanged key or a removed account are not.
TEST(CredentialWatch, AChangedApiKeyIsFoundAfterARefusal)
{
    test::AccountHome home;
    home.save({test::api_key_entry("deepseek", "d-old"), test::sign_in_entry("xai", "x-old", 1000)});
    WatchState deepseek = watch_started(home, "deepseek", std::nullopt);
    WatchState xai = watch_started(home, "xai", std::nullopt);
    EXPECT_EQ(watch_changed_api_key(deepseek, "d-old"), std::nullopt);

    home.save({test::api_key_entry("deepseek", "d-new"), test::sign_in_entry("xai", "x-new", 9000)});
    EXPECT_EQ(watch_changed_api_key(deepseek, "d-old"), "d-new");
    EXPECT_EQ(watch_changed_api_key(deepseek, "d-new"), std::nullopt);
    EXPECT_EQ(watch_changed_api_key(xai, "x-old"), std::nullopt);

    home.save({});
    EXPECT_EQ(watch_changed_api_key(deepseek, "d-old"), std::nullopt);
}

class WatchRefreshServices {
public:
    explicit WatchRefreshServices(std::optional<OAuthCredential> answer)
    {
        SignInServices services;
        services.refresh = [answer](const accounts::ProviderSpec&, const state::AccountAddress&, const state::EnvSource&,
                                    std::optional<std::string_view>, const OAuthCredential*) { return answer; };
        signin_services_install(std::move(services));
    }
    ~WatchRefreshServices() { signin_services_install({}); }
};

TEST(SigninRefreshCallback, NewTokensMustBelongToTheSameAccountAndAddress)
{
    const RefreshState state{{"openai", std::nullopt}, &watch_row("openai"), std::string(WATCH_CODEX_BASE), "acct-1",
                             OAuthCredential{"old", "r", 1000, "", std::string(WATCH_CODEX_BASE), "acct-1"},
                             RunEnvironment::captured({})};
    struct Case {
        std::optional<OAuthCredential> answer;
        std::optional<RefreshedToken> result;
    };
    const Case cases[] = {
        {OAuthCredential{"new", "r", 9000, "", std::string(WATCH_CODEX_BASE), "acct-1"}, RefreshedToken{"new", 9000}},
        {OAuthCredential{"new", "r", 9000, "", std::string(WATCH_CODEX_BASE), "acct-2"}, std::nullopt},
        {OAuthCredential{"new", "r", 9000, "", "https://elsewhere.example", "acct-1"}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const WatchRefreshServices installed(c.answer);
        EXPECT_EQ(signin_refresh_callback(state, "old"), c.result);
    }
}

TEST(SigninRefreshCallback, EmptyBaseIsComparedAfterTheProvidersDefault)
{
    const RefreshState state{{"antigravity", std::nullopt}, &watch_row("antigravity"), "https://cloudcode-pa.googleapis.com",
                             "project", std::nullopt, RunEnvironment::captured({})};
    const WatchRefreshServices installed(OAuthCredential{"new", "r", 5, "", "", "project"});
    EXPECT_EQ(signin_refresh_callback(state, "old"), (RefreshedToken{"new", 5}));
}

} // namespace
