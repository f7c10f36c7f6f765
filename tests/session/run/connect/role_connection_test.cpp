// Connections asked for by a model reference: the checker, the judge, side jobs and the run
// client's callbacks.
#include "session/run/connect/role_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "accounts/catalog/models_toml.h"
#include "session/run/connect/replay.h"
#include "session/run/target/model_memory.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

// Table texts are written by the tests themselves, so a parse failure means a mistyped row.
// QUARNEL_MUST unwraps the result here instead of making each caller check it.
state::AccountAddress role_account(std::string_view text)
{
    return QUARNEL_MUST(state::account_address_parse(text));
}

state::ModelRef role_ref(std::string_view text)
{
    return QUARNEL_MUST(state::model_ref_parse(text));
}

std::string role_kind_of(const RunConnection& connection)
{
    struct Kind {
        std::string operator()(const HttpConnection& http) const
        {
            const auto& origin = http.config.client.origin;
            return "http " + origin.host + origin.path;
        }
        std::string operator()(const ClaudeBridgeConnection&) const { return "claude"; }
        std::string operator()(const AgyDelegateConnection&) const { return "agy"; }
        std::string operator()(const agent::RecordedAnswers&) const { return "recorded"; }
    };
    return std::visit(Kind{}, connection);
}

// What a role gets, written as one line: kind and address, model, account, label, special flag.
std::string role_line(const Result<RoleConnection>& role)
{
    // A refusal becomes its bare message, so a table can hold refusals and successes in the same
    // column.
    if (!role)
        return role.error().message();
    // The flag adds text only when it is set. An expected line that ends after the label therefore
    // also asserts that the model is not special.
    return role_kind_of(role->connection) + " | " + role->model + " | " + state::account_address_text(role->account) +
           " | " + role->label + (role->special_model ? " | special" : "");
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own empty
// directory and a catalog written by one test is not read by the next.
class RoleConnections : public ::testing::Test {
protected:
    // Cleared in the real process, because the injected variables below cannot hide what the shell
    // that started the tests exported.
    void SetUp() override { unsetenv("QUARNEL_ALLOW_HTTP"); }

    // Both directory variables point into the temporary directory, so a models.toml written under
    // dir()/quarnel is the one that gets read and the developer's own configuration stays out. The
    // keys cover four providers; a reference to another one runs without a key from here.
    std::shared_ptr<const state::EnvSource> source() const
    {
        return std::make_shared<state::InjectedEnv>(state::InjectedEnv::Vars{
            {"XDG_CONFIG_HOME", m_dir.path().string()},
            {"HOME", m_dir.path().string()},
            {"DEEPSEEK_API_KEY", "sk-d"},
            {"ANTHROPIC_API_KEY", "sk-a"},
            {"OPENAI_API_KEY", "sk-o"},
            {"OPENROUTER_API_KEY", "sk-r"},
        });
    }

    // Connects one reference and flattens the result with role_line. The environment is created
    // inside the call, so the rows of a table do not share one, and a catalog file has to be on
    // disk before the call that should see it.
    std::string build(std::string_view reference, std::string_view default_account,
                      const std::optional<AddressOverride>& address_override, ConnectOptions options) const
    {
        RunEnvironment env(source());
        return role_line(account_connection_build(role_ref(reference), role_account(default_account), env,
                                                  address_override, options));
    }

    const std::filesystem::path& dir() const { return m_dir.path(); }

private:
    quarnel::test::TempDir m_dir;
};

// The flags are positional. This pair stands for the run's main model: option pickers are refused,
// agy-cli is accepted, and a Claude Code model outside the known list is noted in the catalog.
const ConnectOptions ROLE_MAIN{true, false};
// The checker's pair turns the rules round: an option picker is accepted, agy-cli is refused, and
// nothing is noted in the catalog.
const ConnectOptions ROLE_CHECK{false, true};
// Neither flag is given, as for a side job that needs text back, so option pickers are refused
// just as for the main model.
const ConnectOptions ROLE_TEXT{};

// No row passes an address override, so the reference, the default account and the options alone
// decide the line. In "@deepseek" the named account beats the default anthropic and the missing
// model becomes deepseek-flash; in "claude-haiku-9" it is the account that is filled in. Where a
// provider has no default model, the refusal repeats the account with its slot, openai/work and
// not openai.
TEST_F(RoleConnections, ReferencesFallBackToTheDefaultAccountAndTheRowsModel)
{
    struct Case {
        std::string reference;
        std::string default_account;
        ConnectOptions options;
        std::string line;
    };
    // Two rows expect this same text, since the main model and a text job are refused alike. The
    // command at its end repeats the full reference, model and account, so the user can enter it
    // as it stands.
    const std::string picker_refusal =
        "respan/judge-1 answers by choosing between options, not with text: a session cannot be run with it. Its place "
        "is as a checker: /permissions checker respan/judge-1@openrouter";
    const Case cases[] = {
        {"@deepseek", "anthropic", ROLE_TEXT, "http api.deepseek.com/chat/completions | deepseek-flash | deepseek | deepseek | special"},
        {"claude-haiku-9", "anthropic", ROLE_TEXT, "http api.anthropic.com/v1/messages | claude-haiku-9 | anthropic | anthropic | special"},
        {"@openai", "anthropic", ROLE_TEXT, "provider openai has no default model: /model NAME@openai"},
        {"@openai/work", "anthropic", ROLE_TEXT, "provider openai has no default model: /model NAME@openai/work"},
        // A checker may be an option picker; the main model may not.
        {"respan/judge-1@openrouter", "anthropic", ROLE_CHECK,
         "http openrouter.ai/api/v1/chat/completions | respan/judge-1 | openrouter | openrouter | special"},
        {"respan/judge-1@openrouter", "anthropic", ROLE_MAIN, picker_refusal},
        {"respan/judge-1@openrouter", "anthropic", ROLE_TEXT, picker_refusal},
        {"gemini-3-flash@agy-cli", "anthropic", ROLE_CHECK, "agy-cli cannot be used as a permission checker or goal judge"},
        {"gemini-3-flash@agy-cli", "anthropic", ROLE_MAIN, "agy | gemini-3-flash | agy-cli | agy-cli"},
        {"gemini-3-flash@agy-cli/work", "anthropic", ROLE_MAIN, "there is no agy-cli slot agy-cli/work: run `quarnel login agy-cli/work`, or «+ add an account» in /accounts"},
        // A text-only model is not special; one that may take images is.
        {"deepseek-chat@deepseek", "anthropic", ROLE_TEXT,
         "http api.deepseek.com/chat/completions | deepseek-chat | deepseek | deepseek"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the streamed
    // reference and account tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(build(c.reference, c.default_account, std::nullopt, c.options), c.line)
            << c.reference << " on " << c.default_account;
}

// The line from role_line cannot show this: a picker on openrouter has the same host and path as a
// text model there. The wire family is what sets them apart, so it is read from the connection
// itself.
TEST_F(RoleConnections, AnOptionPickerCheckerSpeaksTheOptionPickerDialect)
{
    RunEnvironment env(source());
    auto role = account_connection_build(role_ref("respan/judge-1@openrouter"), role_account("anthropic"), env,
                                         std::nullopt, ROLE_CHECK);
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(role.has_value()) << role.error().message();
    EXPECT_EQ(std::get<HttpConnection>(role->connection).config.wire_family, ai::WireDialect::OptionPicker);
}

TEST_F(RoleConnections, TheCatalogMarksAnOpenRouterModelThatAnswersWithDecisions)
{
    accounts::CatalogAccount section;
    section.address = "openrouter";
    section.models = {"acme/decider", "acme/writer"};
    // Paired with the models by position: 1 marks acme/decider, 0 leaves acme/writer a text model.
    section.decides = {1, 0};
    // An ofstream does not create missing directories, and the temporary directory starts without
    // this one.
    std::filesystem::create_directories(dir() / "quarnel");
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before the first build below reads it; a named stream would need an explicit close.
    std::ofstream(dir() / "quarnel" / "models.toml") << accounts::models_catalog_write_text({section});

    // The marked model is accepted as a checker and refused as the main model, while its unmarked
    // neighbour from the same section may run a session. The mark, not the account, makes the
    // difference.
    EXPECT_EQ(build("acme/decider@openrouter", "anthropic", std::nullopt, ROLE_CHECK),
              "http openrouter.ai/api/v1/chat/completions | acme/decider | openrouter | openrouter | special");
    EXPECT_EQ(build("acme/decider@openrouter", "anthropic", std::nullopt, ROLE_MAIN),
              "acme/decider answers by choosing between options, not with text: a session cannot be run with it. Its "
              "place is as a checker: /permissions checker acme/decider@openrouter");
    EXPECT_EQ(build("acme/writer@openrouter", "anthropic", std::nullopt, ROLE_MAIN),
              "http openrouter.ai/api/v1/chat/completions | acme/writer | openrouter | openrouter | special");
    // Connected once more without build, since the flattened line does not carry the dialect.
    RunEnvironment env(source());
    auto checker = account_connection_build(role_ref("acme/decider@openrouter"), role_account("anthropic"), env,
                                            std::nullopt, ROLE_CHECK);
    ASSERT_TRUE(checker.has_value()) << checker.error().message();
    EXPECT_EQ(std::get<HttpConnection>(checker->connection).config.wire_family, ai::WireDialect::OptionPicker);
}

// The special-model flag: a row that takes images, a model outside the text-only list, and a
// catalog (read for openrouter) that does not say the model takes none.
TEST_F(RoleConnections, TheCatalogsImagesMarkDecidesTheSpecialModelFlag)
{
    accounts::CatalogAccount section;
    section.address = "openrouter";
    section.models = {"acme/sees", "acme/blind"};
    // Paired with the models by position: acme/sees takes images, acme/blind does not, so only the
    // first ends in "special" below.
    section.images = {1, 0};
    std::filesystem::create_directories(dir() / "quarnel");
    std::ofstream(dir() / "quarnel" / "models.toml") << accounts::models_catalog_write_text({section});

    EXPECT_EQ(build("acme/sees@openrouter", "anthropic", std::nullopt, ROLE_TEXT),
              "http openrouter.ai/api/v1/chat/completions | acme/sees | openrouter | openrouter | special");
    EXPECT_EQ(build("acme/blind@openrouter", "anthropic", std::nullopt, ROLE_TEXT),
              "http openrouter.ai/api/v1/chat/completions | acme/blind | openrouter | openrouter");
    // Unknown to the catalog counts as yes; a text-only name is never special.
    EXPECT_EQ(build("acme/other@openrouter", "anthropic", std::nullopt, ROLE_TEXT),
              "http openrouter.ai/api/v1/chat/completions | acme/other | openrouter | openrouter | special");
    // Like acme/other this model is absent from the catalog written above, yet it is not special.
    // The answer comes from its name, which is on the text-only side, before the benefit of the
    // doubt applies.
    EXPECT_EQ(build("vendor/codestral-2@openrouter", "anthropic", std::nullopt, ROLE_TEXT),
              "http openrouter.ai/api/v1/chat/completions | vendor/codestral-2 | openrouter | openrouter");
}

// Three builds go through one recording callback and one note is expected. claude-opus-9 is noted;
// claude-haiku-4-5 is already in the known list; claude-opus-8 is asked for with the checker's
// options, which do not record. All three still connect.
TEST_F(RoleConnections, ClaudeCodeModelsOutsideItsOwnListAreNotedInTheCatalog)
{
    std::vector<std::string> noted;
    // The callback holds a reference to the local vector and is installed outside the fixture, so
    // it has to be taken out before the test returns. It reports success, leaving the connection
    // as the only thing the builds can fail on.
    catalog_note_model_install([&](const std::filesystem::path&, std::string_view account, std::string_view model) {
        noted.push_back(std::string(account) + " " + std::string(model));
        return Result<void>{};
    });
    const std::string fresh = build("claude-opus-9@claude-code", "anthropic", std::nullopt, ROLE_MAIN);
    const std::string everyones = build("claude-haiku-4-5@claude-code", "anthropic", std::nullopt, ROLE_MAIN);
    const std::string unrecorded = build("claude-opus-8@claude-code", "anthropic", std::nullopt, ROLE_CHECK);
    // Removed before the first expectation, while the vector it refers to is still alive.
    catalog_note_model_install({});
    EXPECT_EQ(fresh, "claude | claude-opus-9 | claude-code | claude-code | special");
    EXPECT_EQ(everyones, "claude | claude-haiku-4-5 | claude-code | claude-code | special");
    EXPECT_EQ(unrecorded, "claude | claude-opus-8 | claude-code | claude-code | special");
    EXPECT_EQ(noted, std::vector<std::string>{"claude-code claude-opus-9"});
}

// An override is tied to a full account address, not to a provider. The one for openai leaves both
// anthropic and openai/env on their own endpoints. When it applies, the account column still says
// openai, and only address and label follow the custom server.
TEST_F(RoleConnections, AnAddressOverrideServesOnlyItsOwnAccount)
{
    // The label comes from the host: api.gw.example.com is shortened to "gw".
    const AddressOverride to_gateway{role_account("openai"), "https://api.gw.example.com/v1/chat/completions"};
    const AddressOverride to_literal{role_account("openai"), "https://10.0.0.5:8443/v1/chat/completions"};
    // Addressed to the very account the row asks for, so the refusal comes from the provider's
    // fixed endpoint and not from a mismatch of accounts.
    const AddressOverride to_interactions{role_account("gemini-interactions"), "https://gw.example/v1"};
    struct Case {
        std::string reference;
        AddressOverride address_override;
        std::string line;
    };
    const Case cases[] = {
        {"claude-haiku-9@anthropic", to_gateway,
         "http api.anthropic.com/v1/messages | claude-haiku-9 | anthropic | anthropic | special"},
        {"gpt-6@openai", to_gateway, "http api.gw.example.com/v1/chat/completions | gpt-6 | openai | gw | special"},
        // Another account of the same provider keeps its own address (and its own missing key).
        {"gpt-6@openai/env", to_gateway, "http api.openai.com/v1/responses | gpt-6 | openai/env | openai | special"},
        {"gpt-6@openai", to_literal, "http 10.0.0.5/v1/chat/completions | gpt-6 | openai | 10.0.0.5 | special"},
        {"gemini-3.5-flash@gemini-interactions", to_interactions,
         "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build(c.reference, "anthropic", c.address_override, ROLE_TEXT), c.line) << c.reference;
}

// Covers only the split into account and model, before any provider default is looked up:
// "@deepseek/env" keeps an empty model here. A default account is taken over with its slot, so
// "m1" with anthropic/work gives anthropic/work, and blanks around a reference are dropped.
TEST(RoleConnectionParts, ReferenceWithDefaultAccount)
{
    struct Case {
        std::string reference;
        std::string default_account;
        std::string account;
        std::optional<std::string> model;
    };
    const Case cases[] = {
        {"m1", "anthropic/work", "anthropic/work", "m1"},
        {"m1@deepseek", "anthropic", "deepseek", "m1"},
        {"@deepseek/env", "anthropic", "deepseek/env", std::nullopt},
        {"  m2  ", "openai", "openai", "m2"},
    };
    for (const Case& c : cases) {
        auto got = model_ref_with_default_account(c.reference, c.default_account);
        ASSERT_TRUE(got.has_value()) << c.reference << ": " << got.error().message();
        EXPECT_EQ(state::account_address_text(got->first), c.account) << c.reference;
        EXPECT_EQ(got->second, c.model) << c.reference;
    }
    // The default account is read only when the reference names none.
    EXPECT_TRUE(model_ref_with_default_account("m@deepseek", "not an/account/").has_value());
    // The same malformed default as above, but now the reference names no account, so it has to be
    // parsed and the call fails.
    EXPECT_FALSE(model_ref_with_default_account("m", "not an/account/").has_value());
    // A usable default does not rescue an empty reference.
    EXPECT_FALSE(model_ref_with_default_account("", "anthropic").has_value());
}

// With a recording in place of the network, a role still goes through the usual lookup of account
// and model, then gets the run's recorded answers under its own provider's dialect.
TEST(RoleConnectionParts, RecordedRolesShareTheRunsAnswers)
{
    const accounts::ProviderSpec& deepseek = *accounts::provider_find("deepseek");
    // The text holds two event-stream bodies parted by the "=== next ===" line, recorded for
    // deepseek, which is not the provider the judge asks for.
    const agent::RecordedAnswers answers = read_replay_scenario(deepseek, false, "data: 1\n\n=== next ===\ndata: 2\n\n");
    const ConnectCallback connect = recorded_connect(answers);

    auto judge = connect(role_ref("@anthropic"), role_account("deepseek"));
    ASSERT_TRUE(judge.has_value()) << judge.error().message();
    EXPECT_EQ(role_line(judge), "recorded | claude-opus-5 | anthropic | anthropic | special");
    const auto& recorded = std::get<agent::RecordedAnswers>(judge->connection);
    // The judge takes the dialect of anthropic although the answers were read for deepseek; the
    // state checked next is still the run's.
    EXPECT_EQ(recorded.dialect, ai::WireDialect::AnthropicMessages);
    EXPECT_EQ(recorded.state, answers.state);

    // Antigravity models are asked for by their base name.
    EXPECT_EQ(role_line(connect(role_ref("gemini-3-flash-high@antigravity"), role_account("deepseek"))),
              "recorded | gemini-3-flash | antigravity | antigravity | special");
    // Having recorded answers does not excuse a reference from naming a model or a known provider.
    EXPECT_EQ(role_line(connect(role_ref("@openai"), role_account("deepseek"))),
              "provider openai has no default model: /model NAME@openai");
    EXPECT_FALSE(connect(role_ref("@nosuch"), role_account("deepseek")).has_value());
}

// Text services pass plain strings rather than parsed references, and get back a model name, a
// label and a handle.
TEST_F(RoleConnections, TextServicesGetAModelHandle)
{
    const TextConnect direct = text_connect(source(), std::nullopt);
    auto text = direct("deepseek-flash@deepseek", "anthropic");
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(text->model, "deepseek-flash");
    EXPECT_EQ(text->account_label, "deepseek");
    // Stops the test here, since the next line goes through the pointer.
    ASSERT_NE(text->handle, nullptr);
    EXPECT_EQ(text->handle->wire_dialect(), ai::WireDialect::ChatCompletions);

    // The compactor's form goes through the callback it is given.
    const accounts::ProviderSpec& deepseek = *accounts::provider_find("deepseek");
    // The callback serves recorded answers, so neither a key nor the network is involved. "m"
    // names no account and falls to anthropic/work, which sets both the label and the
    // AnthropicMessages dialect, whatever provider the recording was read for.
    const TextConnect via = text_connect_via(recorded_connect(read_replay_scenario(deepseek, false, "data: 1\n\n")));
    auto compactor = via("m", "anthropic/work");
    ASSERT_TRUE(compactor.has_value()) << compactor.error().message();
    EXPECT_EQ(compactor->account_label, "anthropic/work");
    EXPECT_EQ(compactor->handle->wire_dialect(), ai::WireDialect::AnthropicMessages);

    // With no account in the reference and an empty default there is nothing to connect to, so an
    // error is returned.
    EXPECT_FALSE(direct("m", "").has_value());
}

// Both callbacks get equal environments and no override, so the last argument is the only
// difference. With true a reference is treated as the main model's and the option picker is
// refused; with false it is treated as a checker's, so the picker passes and agy-cli is turned
// away.
TEST_F(RoleConnections, TheRunClientsCallbackChecksForRolesUnlessItRecords)
{
    const ConnectCallback records = run_client_connect(source(), std::nullopt, true);
    const ConnectCallback checks = run_client_connect(source(), std::nullopt, false);
    EXPECT_FALSE(records(role_ref("respan/judge-1@openrouter"), role_account("anthropic")).has_value());
    EXPECT_TRUE(checks(role_ref("respan/judge-1@openrouter"), role_account("anthropic")).has_value());
    EXPECT_EQ(role_line(checks(role_ref("x@agy-cli"), role_account("anthropic"))),
              "agy-cli cannot be used as a permission checker or goal judge");
}

// The text is chosen when the refusal is made, so the strings stay Russian after the language is
// switched back.
TEST_F(RoleConnections, RefusalsWithRussianTwinsFollowTheUiLanguage)
{
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string agy = build("x@agy-cli", "anthropic", std::nullopt, ROLE_CHECK);
    // The override is what brings out this refusal; its account has to match the reference, or it
    // would not apply.
    const std::string interactions = build("gemini-3.5-flash@gemini-interactions", "anthropic",
                                           AddressOverride{role_account("gemini-interactions"), "https://gw.example/v1"},
                                           ROLE_TEXT);
    // The language outlives the test, so English is put back for whichever test runs next.
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(agy, "agy-cli нельзя использовать как проверяющего разрешений или судью цели");
    EXPECT_EQ(interactions, "gemini-interactions использует постоянный адрес Google; замена адреса не допускается");
}

} // namespace
} // namespace quarnel::session
