// The lines that finish a catalog refresh, the storing of a fetched list, the Meta notes, the
// AccessKey offer and the move of old devin credentials.
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/fetch/devin_migration.h"

#include "state/lang/lang.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

struct Lines {
    std::vector<std::string> lines;
    CatalogTextSink sink()
    {
        return [this](std::string_view line) -> Result<void> {
            lines.emplace_back(line);
            return {};
        };
    }
};

CatalogModelRow row(std::string name, uint64_t added = 0)
{
    CatalogModelRow made;
    made.name = std::move(name);
    made.added = added;
    made.in_catalog = true;
    return made;
}

class RussianScope {
public:
    RussianScope() { state::set_ui_language(state::UiLanguage::Russian); }
    ~RussianScope() { state::set_ui_language(state::UiLanguage::English); }
};

TEST(CatalogFetchNotes, RememberedListsReportWhatWasKeptAndTheirDates)
{
    quarnel::test::TempDir dir;
    Lines out;
    catalog_remember_result(dir.path(), {"deepseek", std::nullopt}, {row("deepseek-v4"), row("deepseek-r3")}, out.sink());
    EXPECT_EQ(out.lines, (std::vector<std::string>{"remembered for the /model list: 2 of 2\n",
                                                   "the server named no dates: the order is its own\n"}));
    const auto sections = models_catalog_read_or_empty(dir.path());
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].address, "deepseek");
    EXPECT_EQ(sections[0].models.size(), 2u);
    EXPECT_NE(sections[0].updated, 0u);

    Lines dated;
    catalog_remember_result(dir.path(), {"deepseek", "work"},
                            {row("a", 10), row("b"), row("c", 30), row("d"), row("tts-voice")}, dated.sink());
    EXPECT_EQ(dated.lines, (std::vector<std::string>{"remembered for the /model list: 4 of 5\n",
                                                     "dates on 2 of 5: new ones on top\n"}));

    const RussianScope russian;
    Lines ru;
    catalog_remember_result(dir.path(), {"deepseek", std::nullopt}, {row("x", 5)}, ru.sink());
    EXPECT_EQ(ru.lines, (std::vector<std::string>{"запомнено для списка /model: 1 из 1\n", "даты у 1 из 1: новые сверху\n"}));
    Lines english;
    {
        const state::LangEnglishOnlyScope held;
        catalog_report_line(english.sink(), {"deepseek", std::nullopt}, "3 models");
    }
    EXPECT_EQ(english.lines, std::vector<std::string>{"catalog deepseek: 3 models\n"});
}

TEST(CatalogFetchNotes, AFailedSaveIsOnlyALineAndTheFileStays)
{
    quarnel::test::TempDir dir;
    std::ofstream(dir / "models.toml") << "version = 999\n";
    Lines out;
    catalog_remember_result(dir.path(), {"deepseek", std::nullopt}, {row("m")}, out.sink());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("catalog not remembered: ")) << out.lines[0];
    EXPECT_EQ(quarnel::test::read_file(dir / "models.toml"), "version = 999\n");

    // A sink that fails changes nothing of what was done.
    catalog_remember_result(dir.path(), {"deepseek", std::nullopt}, {row("m")},
                            [](std::string_view) -> Result<void> { return std::unexpected(Error::invalid("closed")); });
}

TEST(CatalogFetchNotes, ReportLinesShowErrorTextsTerminalSafe)
{
    Lines out;
    catalog_report_line(out.sink(), {"cloudflare", "team"}, "bad \x1b]0;title\x07 answer");
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].find('\x1b'), std::string::npos) << out.lines[0];
    EXPECT_TRUE(out.lines[0].starts_with("catalog cloudflare/team: bad ")) << out.lines[0];
    EXPECT_TRUE(out.lines[0].ends_with(" answer\n"));
}

TEST(CatalogFetchNotes, MetaFallbackSaysWhyAndGivesTheLocalNames)
{
    quarnel::test::TempDir dir;
    const state::InjectedEnv bare(state::InjectedEnv::Vars{{"HOME", (dir / "nobody").string()}});
    Lines out;
    const std::vector<CatalogModelRow> failed = meta_catalog_fallback_note(bare, out.sink(), MetaCatalogCause::RequestFailed);
    const std::vector<CatalogModelRow> fallback = meta_catalog_fallback_note(bare, out.sink(), MetaCatalogCause::DefaultCatalog);
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "Meta: API catalog unavailable; using local Muse/legacy picker names, not API capability metadata; "
                  "check /accounts and retry /models\n",
                  "Meta: default catalog uses local Muse/legacy picker names; no API catalog request was made and no "
                  "API capabilities inferred; set an explicit connection in /accounts to query its catalog\n"}));
    // Without a local Muse catalog: the four built-in rows, both times.
    EXPECT_EQ(failed.size(), 4u);
    EXPECT_EQ(failed, fallback);

    // A local Muse catalog gives its own rows.
    std::filesystem::create_directories(dir / "cache/muse");
    std::ofstream(dir / "cache/muse/models.json") << R"({"data":[{"id":"muse-local-2"}]})";
    const state::InjectedEnv local(state::InjectedEnv::Vars{{"XDG_CACHE_HOME", (dir / "cache").string()}});
    Lines quiet;
    const std::vector<CatalogModelRow> rows = meta_catalog_fallback_note(local, quiet.sink(), MetaCatalogCause::DefaultCatalog);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "muse-local-2");
}

TEST(CatalogFetchNotes, AccessKeysAreAskedOnlyWhenNothingGivesThem)
{
    struct Case {
        const char* provider;
        bool may_ask;
        bool stored;
        bool in_env;
        bool asked;
    };
    const Case cases[] = {
        {"alibaba", true, false, false, true},      {"alibaba-plan", true, false, false, true},
        {"alibaba", false, false, false, false},    {"alibaba", true, true, false, false},
        {"alibaba", true, false, true, false},      {"qwen", true, false, false, false},
    };
    for (const Case& c : cases) {
        AuthStore store;
        const state::AccountAddress address{c.provider, std::nullopt};
        auth_put_credential(store, c.provider, ApiKeyCredential{"k"});
        if (c.stored)
            auth_set_access_key(store, address, AccessKeyPair{"id", "secret"});
        state::InjectedEnv::Vars vars;
        if (c.in_env)
            vars = {{"ALIBABA_CLOUD_ACCESS_KEY_ID", " id "}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "s"}};
        int prompts = 0;
        std::vector<AccessKeyPair> saved;
        const AccessKeyConsole console{[&]() -> std::optional<AccessKeyPair> {
                                           ++prompts;
                                           return AccessKeyPair{"LTAI", "secret"};
                                       },
                                       [&](const state::AccountAddress&, const AccessKeyPair& pair) { saved.push_back(pair); }};
        alibaba_accesskey_offer(c.provider, address, store, {c.may_ask, true}, state::InjectedEnv(vars), console);
        EXPECT_EQ(prompts, c.asked ? 1 : 0) << c.provider << c.may_ask << c.stored << c.in_env;
        EXPECT_EQ(saved.size(), c.asked ? 1u : 0u);
    }
}

AuthStore store_with(std::vector<std::pair<std::string, Credential>> entries)
{
    AuthStore store;
    for (auto& [key, credential] : entries)
        auth_put_credential(store, key, std::move(credential));
    return store;
}

OAuthCredential sign_in(std::string access)
{
    OAuthCredential oauth;
    oauth.access = std::move(access);
    oauth.refresh = "r";
    oauth.expires = 42;
    oauth.account = "me@example.com";
    return oauth;
}

const std::string DEVIN_TOKEN = "aaaaaaaaaaaa.bbbbbbbbbbbbbbbbbbbb.ccccc"; // 39 characters, two dots

TEST(CatalogFetchNotes, OldDevinCredentialsMoveToWindsurf)
{
    AuthStore store = store_with({{"devin", ApiKeyCredential{"ws-key"}},
                                  {"devin/team", sign_in("plain-token")},
                                  {"devin/real", sign_in(DEVIN_TOKEN)},
                                  {"devin/prefixed", sign_in("devin-session-token$" + DEVIN_TOKEN)}});
    store.entries[0].models = {"m3", "m2", "m1"};
    store.entries[0].api = "anthropic";
    store.entries[0].thinking_off = "none";
    store.entries[0].base = " https://ws.example ";
    Lines out;
    EXPECT_FALSE(devin_credentials_migrate(store, {"windsurf", "other"}, out.sink()));

    const AuthEntry* moved = auth_entry_of(store, {"windsurf", std::nullopt});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->credential, Credential(ApiKeyCredential{"ws-key"}));
    EXPECT_EQ(moved->models, (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(moved->api, "anthropic");
    EXPECT_EQ(moved->thinking_off, "none");
    EXPECT_EQ(moved->base, "https://ws.example");
    const AuthEntry* team = auth_entry_of(store, {"windsurf", "team"});
    ASSERT_TRUE(team);
    EXPECT_EQ(team->credential, Credential(sign_in("plain-token")));
    EXPECT_FALSE(auth_entry_of(store, {"devin", std::nullopt}));
    EXPECT_FALSE(auth_entry_of(store, {"devin", "team"}));
    EXPECT_TRUE(auth_entry_of(store, {"devin", "real"}));
    EXPECT_TRUE(auth_entry_of(store, {"devin", "prefixed"}));
    EXPECT_EQ(out.lines.size(), 2u);
    EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), "quarnel: the old devin credential devin was moved to windsurf\n"),
              out.lines.end());
}

TEST(CatalogFetchNotes, DevinCredentialsStayWhereTheirNewAddressIsTaken)
{
    OAuthCredential named_base = sign_in("plain");
    named_base.base = "https://x";
    AuthStore store = store_with({{"devin/a", ApiKeyCredential{"k1"}},
                                  {"windsurf/a", ApiKeyCredential{"existing"}},
                                  {"devin/b", ApiKeyCredential{"k2"}},
                                  {"devin/c", named_base}});
    store.entries[0].api = "gemini";
    Lines out;
    EXPECT_TRUE(devin_credentials_migrate(store, {"windsurf", "b"}, out.sink()));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"quarnel: the old devin credential stays at devin/b: windsurf/b is taken\n",
                                                   "quarnel: the old devin credential stays at devin/a: windsurf/a is taken\n"}));
    EXPECT_EQ(auth_entry_of(store, {"windsurf", "a"})->credential, Credential(ApiKeyCredential{"existing"}));
    EXPECT_TRUE(auth_entry_of(store, {"devin", "a"}));
    EXPECT_TRUE(auth_entry_of(store, {"devin", "c"}));
    EXPECT_FALSE(auth_entry_of(store, {"windsurf", "c"}));

    const RussianScope russian;
    Lines ru;
    AuthStore again = store_with({{"devin/x", ApiKeyCredential{"k"}}});
    devin_credentials_migrate(again, {"windsurf", std::nullopt}, ru.sink());
    EXPECT_EQ(ru.lines, std::vector<std::string>{"quarnel: старые учётные данные devin devin/x перенесены в windsurf/x\n"});
    EXPECT_EQ(auth_entry_of(again, {"windsurf", "x"})->api, "");
}

TEST(CatalogFetchNotes, DevinSessionTokensAreRecognisedByShape)
{
    struct Case {
        std::string token;
        bool session;
    };
    const Case cases[] = {
        {DEVIN_TOKEN, true},
        {"devin-session-token$" + DEVIN_TOKEN, true},
        {"a.b.c", false},
        {std::string(40, 'x'), false},
        {"aaaaaaaaaaaa.bbbbbbbbbbbb.cccccccc.dddd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(devin_session_token_shaped(c.token), c.session) << c.token;
}

} // namespace
} // namespace quarnel::accounts
