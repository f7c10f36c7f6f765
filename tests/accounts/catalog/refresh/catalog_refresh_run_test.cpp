// The refresh of one account's model list: where the catalog lives, the fetch's scope, the
// report lines, and a keyed account refreshed against a local model-list server.
#include "accounts/catalog/refresh/refresh_run.h"
#include "accounts/catalog/lookups.h"

#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/catalog/refresh/catalog_scope.h"
#include "state/lang/lang.h"
#include "tests/support/model_list_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;

using quarnel::test::read_file;

// Collects what a command prints, exactly as it was handed over: no line break is added, so each
// "\n" in an expected text comes from the command. The sink captures this, so the object has to
// outlive the command run and must not be moved meanwhile. Writing here cannot report a failure;
// FailedWritesAreReported uses a sink of its own for that.
struct RunLines {
    std::string text;
    CatalogTextSink sink()
    {
        return [this](std::string_view line) -> Result<void> {
            text += line;
            return {};
        };
    }
};

// Loads the store, adds one credential and saves it again, so repeated calls on one directory add
// up, as the Cloudflare test needs. It returns void because the ASSERT macros cannot be used in a
// function that returns a value.
void save_key(const std::filesystem::path& config_dir, std::string_view account, std::string key, std::string base)
{
    std::filesystem::create_directories(config_dir);
    // On the first call the directory is new and holds no store yet, and loading is still expected
    // to succeed.
    Result<AuthStore> loaded = auth_load(config_dir.string());
    ASSERT_TRUE(loaded);
    AuthStore store = std::move(*loaded);
    auth_put_credential(store, account, ApiKeyCredential{std::move(key)});
    // An empty base means that no address is saved, and the account is left with whatever its
    // provider uses. Tests with a local server pass the host's address here.
    if (!base.empty())
        auth_set_base(store, *state::account_address_parse(account), base);
    ASSERT_TRUE(auth_save(store));
}

// Both failures are found before anything is fetched or stored, and each is told through the sink
// as well as through the outcome.
TEST(CatalogRefreshRun, CatalogHomeAndAddressErrorsAreOneLine)
{
    RunLines nowhere;
    // XDG_CONFIG_HOME is present but empty and HOME is missing. The empty value has to count as
    // unset, or the catalog would be placed under an empty path.
    CatalogRefreshOutcome outcome = catalog_command_run("deepseek", state::InjectedEnv(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", ""}}), nowhere.sink());
    EXPECT_TRUE(outcome.not_refreshed);
    EXPECT_EQ(nowhere.text, "nowhere to keep the catalog: set HOME or XDG_CONFIG_HOME\n");

    quarnel::test::TempDir home;
    RunLines unknown;
    outcome = catalog_command_run("nosuch", state::InjectedEnv(state::InjectedEnv::Vars{{"HOME", home.path().string()}}), unknown.sink());
    EXPECT_TRUE(outcome.not_refreshed);
    // A position of 0 means that the output starts with this text, so nothing was printed ahead of
    // it.
    EXPECT_EQ(unknown.text.find("unknown provider `nosuch`"), 0u) << unknown.text;
    // With HOME alone the directory is .config/quarnel below it, and a mistyped provider must not
    // leave a models.toml there.
    EXPECT_FALSE(std::filesystem::exists(home / ".config/quarnel/models.toml"));
}

TEST(CatalogRefreshRun, FailedWritesAreReported)
{
    const CatalogTextSink failing = [](std::string_view) -> Result<void> {
        return std::unexpected(Error(ErrorKind::Io, "pipe closed"));
    };
    // The empty environment guarantees something to print, since there is nowhere to keep the
    // catalog. That first line meets the failing sink.
    CatalogRefreshOutcome outcome = catalog_command_run("deepseek", state::InjectedEnv{}, failing);
    EXPECT_TRUE(outcome.not_refreshed);
    // The optional has to be filled before its message is read. The text checked next is the
    // sink's own, so the error is passed on and not replaced.
    ASSERT_TRUE(outcome.write_error);
    EXPECT_EQ(outcome.write_error->message(), "pipe closed");
}

// Russian picks the noun by the last digits: 21 takes the form for one, 22 the form for a few and
// 25 the form for many. 12 ends in 2 as well but belongs with the many, which is the case that a
// rule on the last digit alone gets wrong.
TEST(CatalogRefreshRun, ModelCountsInBothLanguages)
{
    EXPECT_EQ(model_count_phrase(1), "1 model");
    EXPECT_EQ(model_count_phrase(0), "0 models");
    EXPECT_EQ(model_count_phrase(3), "3 models");
    // The language is shared by the whole process, so it has to be set back at the end of the
    // test.
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(model_count_phrase(21), "21 модель");
    EXPECT_EQ(model_count_phrase(22), "22 модели");
    EXPECT_EQ(model_count_phrase(12), "12 моделей");
    EXPECT_EQ(model_count_phrase(25), "25 моделей");
    {
        // Forces English until the closing brace while the language set above is still Russian, so
        // 22 gives "22 models" and not "22 модели".
        state::LangEnglishOnlyScope english;
        EXPECT_EQ(model_count_phrase(22), "22 models");
    }
    // The counts above use EXPECT, so this line is reached even when one of them fails and later
    // tests still see English.
    state::set_ui_language(state::UiLanguage::English);
}

TEST(CatalogRefreshRun, RowsWithDatesComeNewestFirst)
{
    auto row = [](std::string name, uint64_t added) {
        CatalogModelRow r;
        r.name = std::move(name);
        r.added = added;
        return r;
    };
    // Has a tie and two rows without a date, where 0 stands for no date. By date the order is c
    // with 30, then b and e with 10, then a and d.
    std::vector<CatalogModelRow> rows = {row("a", 0), row("b", 10), row("c", 30), row("d", 0), row("e", 10)};
    catalog_rows_newest_first(rows);
    std::string order;
    for (const auto& r : rows)
        order += r.name;
    // Shows that the sort is stable: b stays ahead of e and a ahead of d, as they were listed.
    EXPECT_EQ(order, "cbead");

    // The names are in reverse alphabetical order on purpose, so falling back to sorting by name
    // would show.
    std::vector<CatalogModelRow> undated = {row("z", 0), row("a", 0)};
    catalog_rows_newest_first(undated);
    EXPECT_EQ(undated[0].name, "z") << "without dates the server's order stays";
}

// Covers which source answers for each form of address, then the messages for the addresses that
// have no key.
TEST(CatalogRefreshRun, CredentialsComeFromTheEntryThenTheVariables)
{
    quarnel::test::TempDir dir;
    save_key(dir.path(), "deepseek/work", "sk-work", "");
    auto store = auth_load(dir.path().string());
    ASSERT_TRUE(store);
    const ProviderSpec& row = *provider_find("deepseek");
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"DEEPSEEK_API_KEY", "sk-env"}});
    struct Case {
        const char* account;
        std::optional<std::string> key;
    };
    // The plain account has no entry of its own and takes the variable; the saved deepseek/work is
    // not used in its place. "/env" names the variable outright. "deepseek/other" gets nothing
    // even though the variable is set, so a mistyped account name does not quietly use another
    // key.
    const std::vector<Case> cases = {
        {"deepseek", "sk-env"}, {"deepseek/env", "sk-env"}, {"deepseek/work", "sk-work"}, {"deepseek/other", std::nullopt}};
    for (const Case& c : cases) {
        auto credential = catalog_credential_load(row, *state::account_address_parse(c.account), &*store, env);
        // A missing credential becomes nullopt, so that it can be compared with the table without
        // dereferencing it.
        EXPECT_EQ(credential ? std::optional(credential->key) : std::nullopt, c.key) << c.account;
    }
    // The message repeats the full address in the login command and lists the accounts that do
    // exist, here just deepseek/work.
    EXPECT_EQ(account_credential_or_error(row, *state::account_address_parse("deepseek/other"), &*store),
              "there is no account \"deepseek/other\" in auth.json: sign in with `quarnel login deepseek/other`; "
              "deepseek has: deepseek/work");
    // Signing in would not help an "/env" address, so the message names the variable to set
    // instead.
    EXPECT_EQ(account_credential_or_error(row, *state::account_address_parse("deepseek/env"), &*store),
              "there is no key: \"deepseek/env\" takes it only from the environment — set DEEPSEEK_API_KEY");
}

// The protocol, the kind of authentication and the credential mode are derived from the provider
// together with the credential, so each case fixes all three.
TEST(CatalogRefreshRun, ScopesNameTheConnection)
{
    struct Case {
        const char* account;
        std::optional<CatalogCredential> credential;
        cap::ConnectionProtocol protocol;
        cap::ConnectionAuth auth;
        cap::CredentialMode mode;
    };
    // The four credentials differ in what decides the result: a key, no key, a sign-in marked by
    // the last flag, and a key with an address of its own.
    CatalogCredential key{"sk-1", "", "", "", false};
    CatalogCredential keyless{"", "", "", "", false};
    CatalogCredential sign_in{"token", "", "", "", true};
    // The trailing slash is part of the case: the address must still be taken as the official one,
    // and the protocol stays OpenAiResponses.
    CatalogCredential official_base{"sk-1", "https://api.openai.com/v1/", "", "", false};
    // Authentication and mode do not move together. A Cursor account with a key is OAuth by
    // authentication but ApiKey by mode, while a signed-in OpenAI account is OAuth and Account. A
    // missing key gives Anonymous and Keyless instead of an error.
    const std::vector<Case> cases = {
        {"deepseek", key, cap::ConnectionProtocol::OpenAiChat, cap::ConnectionAuth::Keyed, cap::CredentialMode::ApiKey},
        {"deepseek", keyless, cap::ConnectionProtocol::OpenAiChat, cap::ConnectionAuth::Anonymous, cap::CredentialMode::Keyless},
        {"openai", sign_in, cap::ConnectionProtocol::OpenAiResponses, cap::ConnectionAuth::OAuth, cap::CredentialMode::Account},
        {"cursor", key, cap::ConnectionProtocol::Cursor, cap::ConnectionAuth::OAuth, cap::CredentialMode::ApiKey},
        {"openai", official_base, cap::ConnectionProtocol::OpenAiResponses, cap::ConnectionAuth::Keyed, cap::CredentialMode::ApiKey},
        // Only providers named xai and openai are compared with the official addresses.
        {"custom", CatalogCredential{"sk-1", "https://api.openai.com/v1", "openai", "", false},
         cap::ConnectionProtocol::OpenAiChat, cap::ConnectionAuth::Keyed, cap::CredentialMode::ApiKey},
        {"custom", CatalogCredential{"sk-1", "https://gateway.example/v1", "anthropic", "", false},
         cap::ConnectionProtocol::Anthropic, cap::ConnectionAuth::Keyed, cap::CredentialMode::ApiKey},
    };
    for (const Case& c : cases) {
        const state::AccountAddress address = *state::account_address_parse(c.account);
        // Built twice from the same input so that the identities can be compared further down.
        auto first = catalog_scope_build(address, *provider_find(c.account), c.credential, "m-1");
        auto second = catalog_scope_build(address, *provider_find(c.account), c.credential, "m-1");
        // Both results are dereferenced below, so a refusal of either has to stop the test.
        ASSERT_TRUE(first && second) << c.account;
        EXPECT_EQ(first->protocol, c.protocol) << c.account;
        EXPECT_EQ(first->auth, c.auth) << c.account;
        EXPECT_EQ(first->credential_mode, c.mode) << c.account;
        EXPECT_EQ(first->provider, c.account);
        EXPECT_NE(first->identity_a, second->identity_a) << "every fetch has its own identities";
    }
    // A custom account without an API type cannot name its protocol.
    auto untyped = catalog_scope_build(*state::account_address_parse("custom"), *provider_find("custom"),
                                       CatalogCredential{"sk-1", "https://gateway.example/v1", "", "", false}, "m-1");
    ASSERT_FALSE(untyped);
    EXPECT_EQ(untyped.error().message, "invalid catalog connection");
    // One name is too long at 257 characters and the other holds a space. The same account and key
    // with the model "m-1" is accepted above, so it is the model name that is refused.
    for (std::string model : {std::string(257, 'm'), std::string("m 1")}) {
        auto scope = catalog_scope_build(*state::account_address_parse("deepseek"), *provider_find("deepseek"), key, model);
        ASSERT_FALSE(scope);
        EXPECT_EQ(scope.error().message, "invalid catalog scope");
    }
}

// A service of this kind offers its configured default as the one row, marked as deciding, with a
// note that says so.
TEST(CatalogRefreshRun, DecisionOnlyServiceListsItsDefault)
{
    const ProviderSpec* row = provider_find("typesafe");
    ASSERT_NE(row, nullptr);
    auto catalog = catalog_fetch_by_kind(*state::account_address_parse("typesafe"), *row, CatalogCredential{"k", "", "", "", false},
                                         state::InjectedEnv{}, "catalog");
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ(catalog->notes, std::vector<std::string>{std::string(NOTE_DECISION_ONLY)});
    EXPECT_EQ(catalog->confirmation, 2);
    // The provider's table entry may have no default model, and then there is no row to check.
    if (!row->default_model.empty()) {
        ASSERT_EQ(catalog->rows.size(), 1u);
        EXPECT_TRUE(catalog->rows[0].decides);
    }
}

// The name is returned when the document lists the model. An array where an object is expected,
// and a "result" that is text instead of a list, both give no identity and no failure.
TEST(CatalogRefreshRun, CloudflareNamesTheModel)
{
    const std::string document =
        R"({"result":[{"name":"@cf/meta/x","task":{"name":"Text Generation"},"properties":[{"property_id":"function_calling","value":"true"}]}]})";
    EXPECT_EQ(cloudflare_model_identity(document, "@cf/meta/x"), "@cf/meta/x");
    EXPECT_EQ(cloudflare_model_identity("[]", "cf/meta/x"), std::nullopt);
    EXPECT_EQ(cloudflare_model_identity(R"({"result":"none"})", "cf/meta/x"), std::nullopt);
}

// The creation times are out of order: the second model is the newest and the last one the oldest.
// A list stored in the order it was served would put m-1.5 before m-2.0, so the position check in
// the next test can tell the difference.
const std::string MODEL_LIST =
    R"({"object":"list","data":[{"id":"m-1.5","object":"model","created":1700000000},)"
    R"({"id":"m-2.0","object":"model","created":1710000000},{"id":"tts-1","object":"model","created":1690000000}]})";

// The full successful path: saved key and address, request, report line and stored list.
TEST(CatalogRefreshRun, KeyedAccountIsFetchedAndRemembered)
{
    quarnel::test::ModelListHost host(200, MODEL_LIST);
    quarnel::test::TempDir home;
    const std::filesystem::path config = home / "quarnel";
    // The saved base sends the request to the local server in place of the provider's own address.
    save_key(config, "deepseek", "sk-local", host.base());
    RunLines lines;
    CatalogRefreshOutcome outcome =
        catalog_command_run("deepseek", state::InjectedEnv(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}}), lines.sink());
    EXPECT_FALSE(outcome.not_refreshed) << lines.text;
    // All three rows are counted, tts-1 among them.
    EXPECT_NE(lines.text.find("catalog deepseek: 3 models\n"), std::string::npos) << lines.text;
    const std::vector<std::string> requests = host.requests();
    // One request is enough for the whole list, and the size is checked before the first entry is
    // read.
    ASSERT_EQ(requests.size(), 1u);
    // The host records the path together with the authorization, so one comparison shows that both
    // the saved address and the saved key were used.
    EXPECT_EQ(requests[0], "/models Bearer sk-local");
    const std::string toml = read_file(config / "models.toml");
    const size_t newer = toml.find("\"m-2.0\"");
    const size_t older = toml.find("\"m-1.5\"");
    ASSERT_NE(newer, std::string::npos) << toml;
    // A smaller offset means an earlier place in the file: m-2.0, created at 1710000000, comes
    // before m-1.5 from 1700000000.
    EXPECT_LT(newer, older) << toml;
}

// A server error must not cost the user the list from the last good refresh.
TEST(CatalogRefreshRun, FailedFetchKeepsTheStoredList)
{
    quarnel::test::ModelListHost host(500, R"({"error":{"message":"down"}})");
    quarnel::test::TempDir home;
    const std::filesystem::path config = home / "quarnel";
    save_key(config, "deepseek", "sk-local", host.base());
    const std::string stored = "version = 1\n\n[\"deepseek\"]\nupdated = 5\nmodels = [\n    \"m-0.9\",\n]\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command opens it.
    std::ofstream(config / "models.toml", std::ios::binary) << stored;
    RunLines lines;
    CatalogRefreshOutcome outcome =
        catalog_command_run("deepseek", state::InjectedEnv(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}}), lines.sink());
    EXPECT_TRUE(outcome.not_refreshed);
    // The failure line starts with the account, so a run over several accounts shows which of them
    // failed.
    EXPECT_EQ(lines.text.find("deepseek: "), 0u) << lines.text;
    // The whole text is compared, so even "updated = 5" must stay: a failed attempt does not count
    // as an update.
    EXPECT_EQ(read_file(config / "models.toml"), stored);
}

// The three accounts run one after another on the same models.toml, so each check looks for its
// own account's text and not for an empty or missing file.
TEST(CatalogRefreshRun, AccountsThatAskNoServer)
{
    quarnel::test::TempDir home;
    const std::filesystem::path config = home / "quarnel";
    save_key(config, "meta", "sk-meta", "");
    // HOME points into the temporary directory too, so files looked up through it do not come from
    // the home of whoever runs the tests.
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}});

    // Meta without an endpoint of its own: the local picker names, with the note saying so.
    RunLines meta;
    CatalogRefreshOutcome outcome = catalog_command_run("meta", env, meta.sink());
    // Falling back to local names counts as a refresh: the run succeeds and the list is stored.
    EXPECT_FALSE(outcome.not_refreshed) << meta.text;
    EXPECT_EQ(meta.text.find("Meta: default catalog uses local Muse/legacy picker names"), 0u) << meta.text;
    EXPECT_NE(meta.text.find("catalog meta: "), std::string::npos) << meta.text;
    EXPECT_NE(read_file(config / "models.toml").find("[\"meta\"]"), std::string::npos);

    // Muse without a sign-in and without local files has no catalog; nothing is stored.
    RunLines muse;
    outcome = catalog_command_run("muse", env, muse.sink());
    EXPECT_TRUE(outcome.not_refreshed);
    EXPECT_EQ(muse.text, "muse: Muse model catalog is unavailable\n");
    // The file exists by now because of the meta run, so the missing section is what shows that
    // nothing was stored for muse.
    EXPECT_EQ(read_file(config / "models.toml").find("[\"muse\"]"), std::string::npos);

    // The agy-cli list comes from the agy program, which this machine lacks: nothing is stored.
    RunLines agy;
    outcome = catalog_command_run("agy-cli", env, agy.sink());
    EXPECT_TRUE(outcome.not_refreshed);
    EXPECT_EQ(agy.text, "agy-cli: agy executable not found; install agy or set QUARNEL_AGY to its absolute path\n");
    EXPECT_EQ(read_file(config / "models.toml").find("agy-cli"), std::string::npos);
}

// Differs from the meta run above in that the account has an address of its own, so the server is
// tried first and its failure leads to the local names.
TEST(CatalogRefreshRun, MetaWithAFailingEndpointFallsBackToThePickerNames)
{
    quarnel::test::ModelListHost host(500, R"({"error":{"message":"down"}})");
    quarnel::test::TempDir home;
    const std::filesystem::path config = home / "quarnel";
    save_key(config, "meta", "sk-meta", host.base());
    RunLines lines;
    const CatalogRefreshOutcome outcome = catalog_command_run(
        "meta", state::InjectedEnv(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}}),
        lines.sink());
    EXPECT_FALSE(outcome.not_refreshed) << lines.text;
    // The 500 is not retried.
    EXPECT_EQ(host.requests().size(), 1u) << "the account's own endpoint is asked once";
    EXPECT_EQ(lines.text.find("Meta: API catalog unavailable; using local Muse/legacy picker names"), 0u) << lines.text;
    // The leading line break matters: it matches a line that begins with "meta: " and passes over
    // the expected "catalog meta: " line.
    EXPECT_EQ(lines.text.find("\nmeta: "), std::string::npos) << "the failure is not reported as such: " << lines.text;
    EXPECT_NE(lines.text.find("\ncatalog meta: 4 models\n"), std::string::npos) << lines.text;
    const std::string toml = read_file(config / "models.toml");
    EXPECT_NE(toml.find("[\"meta\"]"), std::string::npos) << toml;
    // The server returned no models at all, so a name beginning with "muse-" can have come from
    // the local names alone.
    EXPECT_NE(toml.find("muse-"), std::string::npos) << toml;
}

// The address that holds the account id is saved for one case alone: a Cloudflare account with an
// entry in the store. The others succeed without writing it.
TEST(CatalogRefreshRun, CloudflareAccountIsRememberedOnce)
{
    quarnel::test::TempDir dir;
    save_key(dir.path(), "cloudflare", "cf-key", "");
    save_key(dir.path(), "deepseek", "sk", "");
    const std::string base = "https://api.cloudflare.com/client/v4/accounts/0123456789abcdef0123456789abcdef";
    const CatalogCredential credential{"cf-key", base, "", "", false};
    struct Case {
        const char* account;
        const char* provider;
        std::string base_after;
    };
    // The order matters, since all cases share one store. Once the last case has saved the
    // address, the "cloudflare/env" case that expects "" could no longer pass.
    const std::vector<Case> cases = {
        {"deepseek", "deepseek", ""},
        {"cloudflare/env", "cloudflare", ""},
        {"cloudflare", "cloudflare", base},
    };
    for (const Case& c : cases) {
        const state::AccountAddress address = *state::account_address_parse(c.account);
        ASSERT_TRUE(cloudflare_account_remember(*provider_find(c.provider), address, credential, dir.path())) << c.account;
        // Loaded anew each time, because the function works on the directory and not on a store
        // held here.
        auto store = auth_load(dir.path().string());
        ASSERT_TRUE(store);
        // Looks up the plain provider and not the account of the case. For "cloudflare/env" this
        // shows that the address did not slip into the saved cloudflare entry, which does exist.
        EXPECT_EQ(auth_base_of(*store, *state::account_address_parse(c.provider)), c.base_after) << c.account;
    }
}

} // namespace
} // namespace quarnel::accounts
