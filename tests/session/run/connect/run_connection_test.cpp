// The connection of a run's target: the rules on the model and on a custom address, and what
// reaches the provider.
#include "session/run/connect/run_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/catalog/refresh/catalog_scope.h"
#include "accounts/credentials/auth_store.h"
#include "session/launch_steps.h"
#include "tests/support/answer_host.h"
#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

// Fills in a target by hand, without the resolver, so a row can state exactly what it needs. One
// flag sets both explicit_ and url_allowed. The provider is looked up by the provider part of the
// address, so openai/env and openai find the same one.
RunTarget run_target_of(std::string_view account, std::optional<std::string> model, bool url_allowed)
{
    RunTarget target;
    target.account = QUARNEL_MUST(state::account_address_parse(account));
    target.model = std::move(model);
    target.provider = accounts::provider_find(target.account.provider);
    // ASSERT_NE returns from the function without a value, so it cannot be used in a helper that
    // returns a RunTarget.
    EXPECT_NE(target.provider, nullptr) << account;
    target.explicit_ = url_allowed;
    target.url_allowed = url_allowed;
    return target;
}

// Reduces a result to its error message or one word for the kind of connection. The address is not
// shown, so tests that care about it look into the connection themselves.
std::string run_outcome_of(const Result<RunConnection>& connection)
{
    if (!connection)
        return connection.error().message();
    struct Kind {
        std::string operator()(const HttpConnection&) const { return "http"; }
        std::string operator()(const ClaudeBridgeConnection&) const { return "claude"; }
        std::string operator()(const AgyDelegateConnection&) const { return "agy"; }
        std::string operator()(const agent::RecordedAnswers&) const { return "recorded"; }
    };
    return std::visit(Kind{}, *connection);
}

class RunConnectionFor : public ::testing::Test {
protected:
    // The variables given to env cannot cover one exported by the shell that started the tests, so
    // it is removed from the process.
    void SetUp() override { unsetenv("QUARNEL_ALLOW_HTTP"); }

    // Takes the variables by value and then sets both directories, overriding whatever a row put
    // there. A row with an empty map therefore has no key from the environment, whatever the
    // machine running the tests exports.
    RunEnvironment env(state::InjectedEnv::Vars vars) const
    {
        vars["XDG_CONFIG_HOME"] = m_dir.path().string();
        vars["HOME"] = m_dir.path().string();
        return RunEnvironment::captured(std::move(vars));
    }

    // Where the run's environment finds auth.json.
    std::filesystem::path config_dir() const { return m_dir / "quarnel"; }

private:
    // One directory for the whole test: an auth.json saved before a call to env is what that
    // environment finds, also across the rows of a loop.
    quarnel::test::TempDir m_dir;
};

// Expected by two tests: one sets up the target by hand, the other lets the resolver pick it from
// the key. The account in backticks is the one that was picked, slot included.
const std::string RUN_CUSTOM_REFUSAL_OPENAI_ENV =
    "a custom address (--url or QUARNEL_BASE_URL) is used only with an account named outright, and none was: "
    "`openai/env` was picked by the key in the environment. Name the provider: --provider NAME, or --model MODEL@NAME";

// Each row breaks or meets one rule checked before a connection is opened, and several bring a
// second problem to fix the order. gemini-interactions has a custom address and no key, and the
// address is what gets reported. agy-cli has no model and an address its target does not allow,
// and the missing model is reported.
TEST_F(RunConnectionFor, RunLevelRulesComeFirst)
{
    struct Case {
        std::string name;
        RunTarget target;
        // Stands for --url. The other way to give an address, QUARNEL_BASE_URL, goes into the
        // variables, where even an empty value counts as given.
        std::optional<std::string> url;
        state::InjectedEnv::Vars vars;
        std::string outcome;
    };
    // The account in the suggested command is the target's own, so the advice can be followed as
    // printed.
    const std::string picker =
        "typesafe/jev-1.13 answers by choosing between options, not with text: a session cannot be run with it. Its "
        "place is as a checker: /permissions checker typesafe/jev-1.13@openrouter";
    const Case cases[] = {
        {"custom address with an account picked by the environment's key",
         run_target_of("openai/env", "gpt-6", false), "https://gw.example/v1/chat/completions",
         {{"OPENAI_API_KEY", "sk-o"}}, RUN_CUSTOM_REFUSAL_OPENAI_ENV},
        {"an empty QUARNEL_BASE_URL is a custom address too", run_target_of("openai/env", "gpt-6", false), std::nullopt,
         {{"OPENAI_API_KEY", "sk-o"}, {"QUARNEL_BASE_URL", ""}}, RUN_CUSTOM_REFUSAL_OPENAI_ENV},
        {"custom address with the provider named", run_target_of("openai", "gpt-6", true),
         "https://gw.example/v1/chat/completions", {{"OPENAI_API_KEY", "sk-o"}}, "http"},
        {"custom address without any key", run_target_of("deepseek", "deepseek-flash", true),
         "https://gw.example/v1/chat/completions", {}, "http"},
        {"gemini-interactions refuses an address before looking for its key",
         run_target_of("gemini-interactions", "gemini-3.5-flash", true), "https://gw.example/v1", {},
         "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"},
        {"an option-picker model cannot run a session", run_target_of("openrouter", "typesafe/jev-1.13", true),
         std::nullopt, {{"OPENROUTER_API_KEY", "sk-r"}}, picker},
        {"agy-cli without a model", run_target_of("agy-cli", std::nullopt, false), "https://gw.example", {},
         no_model_error()},
        {"claude-code without a model", run_target_of("claude-code", std::nullopt, true), std::nullopt, {},
         no_model_error()},
        {"a keyed account without a model", run_target_of("deepseek", std::nullopt, true), std::nullopt,
         {{"DEEPSEEK_API_KEY", "sk-d"}}, no_model_error()},
        {"the agy delegate", run_target_of("agy-cli", "gemini-3-flash", true), std::nullopt, {}, "agy"},
        {"a named agy slot", run_target_of("agy-cli/work", "gemini-3-flash", true), std::nullopt, {},
         "there is no agy-cli slot agy-cli/work: run `quarnel login agy-cli/work`, or «+ add an account» in /accounts"},
    };
    for (const Case& c : cases) {
        // The trace names the row in a failure, which the compared outcome alone would not:
        // several rows expect the same word or message.
        SCOPED_TRACE(c.name);
        // Made anew for each row, so an address from one row does not reach the next.
        Invocation invocation;
        invocation.url = c.url;
        RunEnvironment run_env = env(c.vars);
        EXPECT_EQ(run_outcome_of(require_run_model(invocation, c.target, run_env)), c.outcome);
    }
}

// Goes to run_connection_for_target directly, past the checks on the model, so the missing
// credential is the one thing left to report.
TEST_F(RunConnectionFor, AnAccountWithoutCredentialIsToldHowToGetOne)
{
    struct Case {
        std::string account;
        std::optional<std::string> url;
    };
    // Only a bare account may go keyless to a custom server; a named one must have its key.
    const Case cases[] = {{"deepseek", std::nullopt}, {"deepseek/work", "https://gw.example/v1/chat/completions"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        RunEnvironment run_env = env({});
        const RunTarget target = run_target_of(c.account, "deepseek-flash", true);
        // Asked from the credential code instead of written out, so the test fixes that the
        // message is passed on unchanged and not how it is worded.
        const std::string expected = account_credential_or_error(*target.provider, target.account, run_env);
        // An empty text would mean a credential was found, and the comparison below would no
        // longer be about a missing one.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(run_outcome_of(run_connection_for_target(target, run_env, c.url)), expected);
    }
}

// Sends a real request to a local server, because what matters is what arrives there: the key from
// the environment, at the custom address, in the dialect that goes with its path.
TEST_F(RunConnectionFor, TheKeyGoesToTheCustomAddressOfANamedAccount)
{
    // One prepared answer, an event stream that ends at once; the request is what the test looks
    // at, not the reply.
    quarnel::test::AnswerHost host({test::HostAnswer{200, "text/event-stream", "data: [DONE]\n\n", {}}});
    Invocation invocation;
    // The path does double duty: the connection has to speak ChatCompletions because of it, and
    // the server has to see the request arrive there.
    invocation.url = host.url("/v1/chat/completions");
    RunEnvironment run_env = env({{"OPENAI_API_KEY", "sk-named"}});
    auto connection = require_run_model(invocation, run_target_of("openai", "gpt-6", true), run_env);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    // The connection is moved from here on, so later checks go through the provider connection.
    agent::ProviderConnection provider = provider_connection_from(std::move(*connection));
    EXPECT_EQ(agent::connection_wire_dialect(provider), ai::WireDialect::ChatCompletions);
    // The body is a placeholder and the streamed text is dropped.
    auto sent = agent::connection_send_request(provider, "{}", [](std::string_view) {});
    ASSERT_TRUE(sent.has_value()) << agent::connection_error_text(sent.error());
    const auto& requests = host.requests();
    // Exactly one request, so the key was not also sent in a second try. It has to stop the test,
    // since the next lines index the first entry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-named");
}

// The target does not allow a custom address, which does no harm as long as none is given: the
// rule concerns the address, not the account picked from the environment.
TEST_F(RunConnectionFor, WithoutACustomAddressTheAccountsOwnEndpointIsUsed)
{
    RunEnvironment run_env = env({{"DEEPSEEK_API_KEY", "sk-d"}});
    auto connection = require_run_model(Invocation{}, run_target_of("deepseek/env", "deepseek-flash", false), run_env);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    const auto& http = std::get<HttpConnection>(*connection);
    EXPECT_EQ(http.config.client.origin.host, "api.deepseek.com");
    EXPECT_EQ(http.config.client.origin.path, "/chat/completions");
    // Set for the provider's own address. The connection also carries no special message for a
    // rejected key.
    EXPECT_TRUE(http.identity.official_endpoint);
    EXPECT_EQ(http.config.auth_failure_message, std::nullopt);
}

// From the command line to the connection: the account is picked by the target's rules.
TEST_F(RunConnectionFor, ACustomAddressFollowsTheAccountTheRunNamed)
{
    // Only the command line and the variables differ between rows; the address is the same in all
    // three.
    struct Case {
        std::string name;
        std::optional<std::string> provider;
        std::optional<std::string> model;
        state::InjectedEnv::Vars vars;
        std::string outcome;
    };
    // The first two rows have the same key and model and differ in whether the provider is named,
    // which alone turns the refusal into a connection. The last has nothing to pick an account by
    // and still connects: it lands on deepseek, which may go without a key to a custom server.
    const Case cases[] = {
        {"no account named, a key in the environment", std::nullopt, "gpt-6", {{"OPENAI_API_KEY", "sk-o"}},
         RUN_CUSTOM_REFUSAL_OPENAI_ENV},
        {"the provider named", "openai", "gpt-6", {{"OPENAI_API_KEY", "sk-o"}}, "http"},
        {"nothing in the environment", std::nullopt, std::nullopt, {}, "http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Invocation invocation;
        invocation.url = "https://gw.example/v1/chat/completions";
        invocation.provider = c.provider;
        invocation.model = c.model;
        RunEnvironment run_env = env(c.vars);
        // The other sources of a target are left empty, so the account comes from the command
        // line, the environment or the built-in fallback.
        auto target = run_target_resolve(invocation, std::nullopt, state::ModelRef{}, run_env);
        ASSERT_TRUE(target.has_value()) << target.error().message();
        auto connection = require_run_model(invocation, *target, run_env);
        EXPECT_EQ(run_outcome_of(connection), c.outcome);
        // The refused row skips both blocks. For the named provider the whole header list is
        // compared, so an extra header would fail as well as a wrong key.
        if (connection && !c.vars.empty()) {
            EXPECT_EQ(std::get<HttpConnection>(*connection).config.headers,
                      (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer sk-o"}}));
        }
        // Without a key there must be no authorization header at all, not one with an empty value.
        if (connection && c.vars.empty()) {
            EXPECT_EQ(state::account_address_text(target->account), "deepseek");
            EXPECT_TRUE(std::get<HttpConnection>(*connection).config.headers.empty());
        }
    }
}

// The run's HTTP connection is wired under its provider's name with its dialect's kind, which
// carries the provider's request adjustments, and names its authentication and credential as the
// catalog does: a documented provider's keyed connection is the built-in tables', so its model's
// effort words reach the turn. A recorded-answers connection takes no wiring.
TEST_F(RunConnectionFor, TheWiringIsKeyedByTheServingProvider)
{
    // The key and kind identify the provider's wiring; moonshot and documented are facts the turn
    // derives from it.
    struct Case {
        std::string account;
        state::InjectedEnv::Vars vars;
        std::string key;
        agent::WiringKind kind;
        bool moonshot;
        bool documented;
        std::string model;
        std::vector<std::string> efforts; // the documented words the turn's record carries
    };
    // The rows separate two reasons for an empty effort list: moonshot and deepseek are documented
    // but "some-model" is not, while xai is not documented at all and stays empty even for a real
    // model name.
    const Case cases[] = {
        {"moonshot", {{"MOONSHOT_API_KEY", "k"}}, "moonshot", agent::WiringKind::ChatCompletions, true, true,
         "some-model", {}},
        {"anthropic", {{"ANTHROPIC_API_KEY", "k"}}, "anthropic", agent::WiringKind::AnthropicMessages, false, true,
         "claude-opus-4-6", {"low", "medium", "high", "max"}},
        {"deepseek", {{"DEEPSEEK_API_KEY", "k"}}, "deepseek", agent::WiringKind::ChatCompletions, false, true,
         "some-model", {}},
        // Not a provider the tables document: its record stays empty whatever the model.
        {"xai", {{"XAI_API_KEY", "k"}}, "xai", agent::WiringKind::OpenAiResponses, false, false, "gpt-5.4", {}},
    };
    // The hooks are shared by the whole process, so they are set before the first lookup and
    // emptied after the loop.
    agent::capability_catalog_hooks_install(agent::capability_catalog_hooks_standard());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        RunEnvironment run_env = env(c.vars);
        const RunTarget target = run_target_of(c.account, c.model, true);
        auto opened = require_run_model(Invocation{}, target, run_env);
        ASSERT_TRUE(opened) << opened.error().message();
        agent::ProviderConnection connection = provider_connection_from(std::move(*opened));
        // The order matters: the opened result is turned into a provider connection first, then
        // wired in place, and only then does it hold the wiring read below.
        run_connection_wiring_init(connection, target);
        auto& http = std::get<agent::HttpProvider>(connection.kind);
        ASSERT_TRUE(http.wiring);
        EXPECT_EQ(http.wiring->connection_key, c.key);
        EXPECT_EQ(http.wiring->kind, c.kind);
        EXPECT_EQ(http.wiring->documented, c.documented);
        // The wiring stores both facts as plain bytes, the way of authenticating first and the
        // kind of credential second, so the enum values are cast before comparing. A key from the
        // environment gives Keyed and ApiKey.
        EXPECT_EQ(http.wiring->flag_first, static_cast<uint8_t>(ai::capability::ConnectionAuth::Keyed));
        EXPECT_EQ(http.wiring->flag_second, static_cast<uint8_t>(ai::capability::CredentialMode::ApiKey));
        auto capabilities = agent::capability_wiring_for_turn(*http.wiring, c.model);
        ASSERT_TRUE(capabilities) << capabilities.error().message();
        EXPECT_EQ(capabilities->scope.provider, c.key);
        EXPECT_EQ(capabilities->adjustments.moonshot, c.moonshot);
        std::vector<std::string> efforts;
        // Without a record the list stays empty, which is what the rows with {} expect. With
        // several declarations each pass replaces the list, so the last one is compared.
        if (capabilities->set.record)
            for (const auto& declaration : capabilities->set.record->declarations)
                efforts = declaration.facts.efforts.payload.names;
        EXPECT_EQ(efforts, c.efforts);
    }
    agent::capability_catalog_hooks_install({});
    // The target names anthropic, which does get wiring over HTTP, so the connection's own kind is
    // what keeps it untouched here.
    agent::ProviderConnection recorded{agent::RecordedAnswers{}};
    run_connection_wiring_init(recorded, run_target_of("anthropic", "m", true));
    EXPECT_TRUE(std::holds_alternative<agent::RecordedAnswers>(recorded.kind));
}

// The claude child's connection is wired as a signed-in Claude Code one, whichever slot of the
// account it runs: the built-in tables know it, so a documented model's effort words reach the
// turn, and a model they do not document has none.
TEST_F(RunConnectionFor, TheClaudeConnectionIsWiredAsClaudeCode)
{
    struct Case {
        std::string account;
        std::string model;
        std::vector<std::string> efforts;
    };
    // The slot must not reach the key: claude-code/work is wired as claude-code. The last row
    // shows that a documented connection does not make every model documented, as its effort list
    // is empty.
    const Case cases[] = {
        {"claude-code", "opus", {"low", "medium", "high", "xhigh", "max"}},
        {"claude-code/work", "claude-mythos-5", {"low", "medium", "high", "xhigh", "max"}},
        {"claude-code", "claude-sonnet-5", {}},
    };
    agent::capability_catalog_hooks_install(agent::capability_catalog_hooks_standard());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account + " " + c.model);
        // Built directly, so no claude child has to be started to test its wiring.
        agent::ProviderConnection connection{agent::ClaudeCode{}};
        run_connection_wiring_init(connection, run_target_of(c.account, c.model, true));
        const agent::WiringState& wiring = std::get<agent::ClaudeCode>(connection.kind).wiring;
        EXPECT_EQ(wiring.connection_key, "claude-code");
        EXPECT_EQ(wiring.kind, agent::WiringKind::ClaudeCode);
        EXPECT_TRUE(wiring.documented);
        // Signed in rather than keyed, so the pair is OAuth and Account, although no credential is
        // given to this test.
        EXPECT_EQ(wiring.flag_first, static_cast<uint8_t>(ai::capability::ConnectionAuth::OAuth));
        EXPECT_EQ(wiring.flag_second, static_cast<uint8_t>(ai::capability::CredentialMode::Account));
        // Asks through the connection, not the wiring, so the path from the claude kind to its
        // capabilities is covered too.
        auto capabilities = agent::connection_model_capabilities(connection, c.model);
        ASSERT_TRUE(capabilities);
        EXPECT_EQ(capabilities->scope.provider, "claude-code");
        EXPECT_EQ(capabilities->scope.protocol, ai::capability::ConnectionProtocol::ClaudeCode);
        std::vector<std::string> efforts;
        if (capabilities->set.record)
            for (const auto& declaration : capabilities->set.record->declarations)
                efforts = declaration.facts.efforts.payload.names;
        EXPECT_EQ(efforts, c.efforts);
    }
    agent::capability_catalog_hooks_install({});
}

// A connection names its authentication and credential as the catalogue's scope of the same
// stored credential does, so that what a refresh of the account published is filed under the
// connection's scope: a signed-in devin account is a sign-in on both sides, a key a key.
TEST_F(RunConnectionFor, TheWiringNamesTheCredentialAsTheAccountsCatalogScopeDoes)
{
    using ai::capability::CredentialMode;
    struct Case {
        std::string account;
        std::string model;
        accounts::Credential stored;
        CredentialMode mode;
    };
    // devin appears twice, once with a session and once with a key, and expects a different mode
    // each time: the stored credential decides, not the provider.
    const Case cases[] = {
        {"devin", "fusion", accounts::OAuthCredential{"session-9", "", 0, "", "", "org-1"}, CredentialMode::Account},
        {"windsurf", "fusion", accounts::OAuthCredential{"session-7", "", 0, "", "", "org-2"}, CredentialMode::Account},
        {"devin", "fusion", accounts::ApiKeyCredential{"key-123"}, CredentialMode::ApiKey},
        {"deepseek", "deepseek-chat", accounts::ApiKeyCredential{"sk-1"}, CredentialMode::ApiKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account + (c.mode == CredentialMode::Account ? " signed in" : " with a key"));
        std::filesystem::create_directories(config_dir());
        // Each row starts from an empty store holding one credential, and saves it before the
        // environment is opened, so that the connection can find it.
        accounts::AuthStore store;
        store.path = (config_dir() / "auth.json").string();
        accounts::auth_put_credential(store, c.account, c.stored);
        ASSERT_TRUE(accounts::auth_save(store));

        // No variables with keys, so the credential has to come from auth.json.
        RunEnvironment run_env = env({});
        const RunTarget target = run_target_of(c.account, c.model, true);
        auto opened = require_run_model(Invocation{}, target, run_env);
        ASSERT_TRUE(opened) << opened.error().message();
        agent::ProviderConnection connection = provider_connection_from(std::move(*opened));
        run_connection_wiring_init(connection, target);
        const auto& http = std::get<agent::HttpProvider>(connection.kind);
        ASSERT_TRUE(http.wiring);

        // Builds the catalogue's side from the store in memory, apart from the connection, so two
        // separate derivations are compared.
        const std::optional<accounts::CatalogCredential> credential =
            accounts::catalog_credential_load(*target.provider, target.account, &store, state::InjectedEnv{});
        ASSERT_TRUE(credential);
        auto scope = accounts::catalog_scope_build(target.account, *target.provider, credential, c.model);
        ASSERT_TRUE(scope) << scope.error().message;
        // Pins the catalogue's side to the row first. Without it, the two comparisons below would
        // also pass if both sides were wrong in the same way.
        EXPECT_EQ(scope->credential_mode, c.mode);
        EXPECT_EQ(http.wiring->flag_first, static_cast<uint8_t>(scope->auth));
        EXPECT_EQ(http.wiring->flag_second, static_cast<uint8_t>(scope->credential_mode));
    }
}

// A label has to match a whole line. Lines end in \n, and a \r before it or at the very end is
// ignored. "agy-cli" is not found in "agy-cli/a", and a leading blank in the list is kept, so "
// agy-cli/a" does not match. An empty list counts as one empty line, which is why the empty label
// is found in it.
TEST(RunConnectionParts, SignedOutListLines)
{
    struct Case {
        std::string_view label;
        std::string_view list;
        bool has;
    };
    const Case cases[] = {
        {"agy-cli/a", "agy-cli/a\r\nagy-cli/b", true},
        {"agy-cli/b", "agy-cli/a\r\nagy-cli/b", true},
        {"agy-cli/b", "agy-cli/a\nagy-cli/b\r", true},
        {"agy-cli", "agy-cli/a\nagy-cli/b", false},
        {"agy-cli/a", " agy-cli/a", false},
        {"agy-cli/a", "", false},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signed_out_list_has(c.label, c.list), c.has) << c.label << " in " << c.list;
}

// Variables to set come first with their values, then those to remove, marked by nullopt. B keeps
// its empty string, which means set but empty and must not turn into a removal. The vectors are
// compared in order, so the sequence is part of the result.
TEST(RunConnectionParts, SlotEnvironmentSetsThenRemoves)
{
    const accounts::AgySlotEnv slot{{{"A", "1"}, {"B", ""}}, {"C"}};
    const std::vector<std::pair<std::string, std::optional<std::string>>> merged{
        {"A", "1"}, {"B", ""}, {"C", std::nullopt}};
    EXPECT_EQ(agy_slot_env_merge(slot), merged);
}

} // namespace
} // namespace quarnel::session
