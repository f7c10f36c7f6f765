// Credential sources: rows from tables of environments and auth.json contents.
#include "accounts/usage/backend_usability.h"
#include "accounts/credentials/sources.h"
#include "accounts/credentials/jwt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "accounts/agy/token_file.h"
#include "accounts/claude/home.h"
#include "accounts/credentials/env_getter.h"
#include "accounts/usage/limit_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace {

using namespace quarnel;
using namespace quarnel::accounts;
using quarnel::test::TempDir;

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What a row shows, flags spelled out so a mismatch reads plainly.
struct Row {
    std::string address;
    std::string label;
    std::string flags; // o outside, s subscription, x selected, - signed out

    bool operator==(const Row&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Row& row) {
        return out << "{" << row.address << " | " << row.label << " | " << row.flags << "}";
    }
};

Row row_of(const CredentialSource& source) {
    std::string flags;
    if (source.outside)
        flags += 'o';
    if (source.subscription)
        flags += 's';
    if (source.selected)
        flags += 'x';
    if (source.signed_out)
        flags += '-';
    return {source.address, source.label, flags};
}

std::vector<Row> rows_of(const std::vector<CredentialSource>& sources) {
    std::vector<Row> rows;
    for (const CredentialSource& source : sources)
        rows.push_back(row_of(source));
    return rows;
}

std::optional<state::AccountAddress> addr(std::string text) {
    auto parsed = state::account_address_parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? std::optional<state::AccountAddress>(*parsed) : std::nullopt;
}

// An environment with a configuration directory of its own and no outside programs on PATH.
struct Fixture {
    TempDir dir;
    state::InjectedEnv::Vars vars;

    Fixture() {
        vars = {{"QUARNEL_CONFIG_DIR", (dir / "config").string()},
                {"HOME", (dir / "home").string()},
                {"PATH", (dir / "bin").string()}};
    }
    void auth(std::string_view providers) {
        write_file(dir / "config" / "auth.json", std::string(R"({"providers":{)") + std::string(providers) + "}}");
    }
    std::vector<Row> list(std::optional<state::AccountAddress> selected = std::nullopt) const {
        return rows_of(credential_sources_list(state::InjectedEnv(vars), selected));
    }
};

struct ListCase {
    const char* name;
    state::InjectedEnv::Vars env;
    std::string providers; // auth.json's providers members
    std::optional<std::string> selected;
    std::vector<Row> rows;
};

TEST(CredentialSources, RowsFromEnvironmentAndStore) {
    const ListCase cases[] = {
        {"first non-blank variable names the row; blank ones give none",
         {{"GEMINI_API_KEY", "  "}, {"GOOGLE_API_KEY", "g"}, {"DEEPSEEK_API_KEY", " \t"}, {"XAI_API_KEY", "x"}},
         "",
         "google/env",
         {{"google/env", "GOOGLE_API_KEY", "ox"}, {"xai/env", "XAI_API_KEY", "o"}}},
        {"the first variable wins over the second",
         {{"GEMINI_API_KEY", "a"}, {"GOOGLE_API_KEY", "b"}},
         "",
         std::nullopt,
         {{"google/env", "GEMINI_API_KEY", "o"}}},
        {"stored keys and sign-ins, bare account before aliases",
         {},
         R"("openai/work":{"type":"api-key","key":"sk"},"openai":{"type":"oauth","access":"t","account":"me@example.com"},)"
         R"("deepseek":{"type":"oauth","access":"t"})",
         "openai",
         {{"deepseek", "subscription", ""},
          {"openai", "subscription · me@example.com", "sx"},
          {"openai/work", "key · auth.json", ""}}},
        {"cloudflare lists entries stored under clef too",
         {},
         R"("clef/b":{"type":"api-key","key":"k2"},"cloudflare":{"type":"api-key","key":"k1"})",
         "clef/b",
         {{"cloudflare", "key · auth.json", ""}, {"clef/b", "key · auth.json", "x"}}},
        {"custom rows name their API family",
         {},
         R"("custom/a":{"type":"api-key","key":"k","base":"https://a.example/v1","api":"anthropic"},)"
         R"("custom/o":{"type":"api-key","key":"k","base":"https://o.example/v1"})",
         std::nullopt,
         {{"custom/a", "key · auth.json · anthropic", ""}, {"custom/o", "key · auth.json · openai", ""}}},
        {"environment row and stored entries of one provider",
         {{"DEEPSEEK_API_KEY", "d"}},
         R"("deepseek/env":{"type":"api-key","key":"never"},"deepseek/x":{"type":"api-key","key":"k"})",
         "deepseek/env",
         {{"deepseek/env", "DEEPSEEK_API_KEY", "ox"}, {"deepseek/x", "key · auth.json", ""}}},
        {"the bare name with nothing stored under it is the environment's key",
         {{"OPENAI_API_KEY", "sk"}},
         R"("openai/work":{"type":"api-key","key":"k"})",
         "openai",
         {{"openai/env", "OPENAI_API_KEY", "ox"}, {"openai/work", "key · auth.json", ""}}},
        {"the bare name with its own stored key is that key, not the environment's",
         {{"OPENAI_API_KEY", "sk"}},
         R"("openai":{"type":"api-key","key":"k"})",
         "openai",
         {{"openai/env", "OPENAI_API_KEY", "o"}, {"openai", "key · auth.json", "x"}}},
        {"web services and Linear come last",
         {{"BRAVE_API_KEY", "b"}, {"LINEAR_API_KEY", "l"}, {"TAVILY_API_KEY", " "}},
         R"("2captcha":{"type":"api-key","key":"c"},"linear":{"type":"oauth","access":"t","account":"team"},)"
         R"("deepseek":{"type":"api-key","key":"k"})",
         std::nullopt,
         {{"deepseek", "key · auth.json", ""},
          {"brave/env", "BRAVE_API_KEY", "o"},
          {"2captcha", "key · auth.json", ""},
          {"linear/env", "LINEAR_API_KEY", "o"},
          {"linear", "subscription · team", "s"}}},
        {"a malformed auth.json gives no stored rows but keeps the environment rows",
         {{"XAI_API_KEY", "x"}},
         R"("openai":)",
         std::nullopt,
         {{"xai/env", "XAI_API_KEY", "o"}}},
    };
    for (const ListCase& c : cases) {
        Fixture fixture;
        for (const auto& [name, value] : c.env)
            fixture.vars[name] = value;
        if (!c.providers.empty())
            fixture.auth(c.providers);
        std::optional<state::AccountAddress> selected = c.selected ? addr(*c.selected) : std::nullopt;
        EXPECT_EQ(fixture.list(selected), c.rows) << c.name;
    }
}

TEST(CredentialSources, EntryDetailsForKimiAlibabaAndGeminiInteractions) {
    Fixture fixture;
    fixture.auth(R"("kimi":{"type":"oauth","access":"t","base":"https://api.moonshot.ai/coding/v1"},)"
                 R"("alibaba/eight":{"type":"api-key","key":"k","access_key_id":"ABCDEFGH","access_key_secret":"s"},)"
                 R"("alibaba/nine":{"type":"api-key","key":"k","access_key_id":"ABCDEFGHI","access_key_secret":"s"},)"
                 R"("alibaba-plan/wide":{"type":"api-key","key":"k","access_key_id":"ключ-доступа","access_key_secret":"s"},)"
                 R"("alibaba-plan":{"type":"api-key","key":"k"},)"
                 R"("gemini-interactions":{"type":"api-key","key":"g","interactions_store":true},)"
                 R"("gemini-interactions/b":{"type":"api-key","key":"g"},)"
                 R"("openai":{"type":"api-key","key":"k","base":"https://proxy.example/v1","api":"openai"})");
    auto sources = credential_sources_list(state::InjectedEnv(fixture.vars), std::nullopt);
    auto find = [&](std::string_view address) -> const CredentialSource* {
        for (const CredentialSource& source : sources)
            if (source.address == address)
                return &source;
        ADD_FAILURE() << "no row " << address;
        return nullptr;
    };
    if (auto kimi = find("kimi")) {
        EXPECT_EQ(kimi->endpoint, "https://api.moonshot.ai/coding/v1");
        ASSERT_EQ(kimi->hosts.size(), 2u);
        EXPECT_EQ(kimi->hosts[0].second, "");
        EXPECT_EQ(kimi->hosts[1].second, "https://" + kimi->hosts[1].first + "/coding/v1");
        EXPECT_TRUE(kimi->subscription);
        EXPECT_FALSE(kimi->access_key_hint);
        EXPECT_EQ(kimi->interactions_store, 2);
    }
    struct Hint {
        const char* address;
        std::string hint;
    };
    for (const Hint& h : {Hint{"alibaba/eight", "ABCDEFGH"}, Hint{"alibaba/nine", "ABCD…GHI"},
                          Hint{"alibaba-plan/wide", "ключ…упа"}, Hint{"alibaba-plan", ""}})
        if (auto row = find(h.address)) {
            EXPECT_EQ(row->access_key_hint, h.hint) << h.address;
        }
    if (auto stored = find("gemini-interactions")) {
        EXPECT_EQ(stored->interactions_store, 1);
        EXPECT_FALSE(stored->endpoint);
    }
    if (auto plain = find("gemini-interactions/b")) {
        EXPECT_EQ(plain->interactions_store, 0);
    }
    if (auto openai = find("openai")) {
        EXPECT_EQ(openai->family, "openai");
        EXPECT_EQ(openai->endpoint, "https://proxy.example/v1");
        EXPECT_FALSE(openai->access_key_hint);
        EXPECT_TRUE(openai->hosts.empty());
    }
}

TEST(CredentialSources, MuseFileOnlyWithoutAStoredMuseEntry) {
    Fixture fixture;
    fixture.vars["XDG_CONFIG_HOME"] = (fixture.dir / "xdg").string();
    write_file(fixture.dir / "xdg" / "muse" / "auth.json", R"({"access_token":"tok","email":"m@example.com"})");
    EXPECT_EQ(fixture.list(addr("muse")), (std::vector<Row>{{"muse", "oauth (muse/auth.json)", "ox"}}));
    fixture.auth(R"("muse":{"type":"oauth","access":"t"})");
    EXPECT_EQ(fixture.list(), (std::vector<Row>{{"muse", "subscription", "s"}}));
}

TEST(CredentialSources, LimitStateAndSignedOutMarksComeFromTheRegistries) {
    quarnel::test::limit_registry_reset();
    limit_registry_set_key_refused("xai/env");
    Fixture fixture;
    fixture.vars["XAI_API_KEY"] = "x";
    fixture.vars["QUARNEL_AGY"] = "/bin/true";
    auto sources = credential_sources_list(state::InjectedEnv(fixture.vars), std::nullopt);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].address, "xai/env");
    EXPECT_EQ(sources[0].limit_state, ACCOUNT_SIGNED_OUT);
    EXPECT_EQ(sources[1].address, "agy-cli");
    EXPECT_FALSE(sources[1].signed_out);
    signed_out_mark_name("agy-cli");
    sources = credential_sources_list(state::InjectedEnv(fixture.vars), std::nullopt);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[1].signed_out);
    EXPECT_EQ(sources[1].label, "agy runs commands and edits files under its own permissions; sign in using agy itself"
                                " · signed out");
    quarnel::test::limit_registry_reset();
}

TEST(CredentialSources, OutsideProgramRows) {
    const std::string hint = "agy runs commands and edits files under its own permissions; sign in using agy itself";
    struct Case {
        const char* name;
        state::InjectedEnv::Vars env;
        std::optional<std::string> claude_json; // written to HOME/.claude.json
        std::optional<std::string> selected;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"no programs: no rows, even with a Claude token", {{"CLAUDE_CODE_OAUTH_TOKEN", "t"}}, std::nullopt,
         std::nullopt, {}},
        {"agy absent but selected still lists agy-cli", {}, std::nullopt, "agy-cli", {{"agy-cli", hint, "osx"}}},
        {"agy found", {{"QUARNEL_AGY", "/bin/true"}}, std::nullopt, std::nullopt, {{"agy-cli", hint, "os"}}},
        {"claude found without an account or token gives no outside row", {{"QUARNEL_CLAUDE", "/opt/claude"}},
         std::nullopt, std::nullopt, {}},
        {"the token alone names the row once",
         {{"QUARNEL_CLAUDE", "/opt/claude"}, {"CLAUDE_CODE_OAUTH_TOKEN", "t"}},
         std::nullopt,
         "claude-code",
         {{"claude-code", "external Claude CLI · default home · CLAUDE_CODE_OAUTH_TOKEN (no plan windows)", "osx"}}},
        {"the CLI's e-mail, the token and the variables set aside",
         {{"QUARNEL_CLAUDE", "/opt/claude"},
          {"CLAUDE_CODE_OAUTH_TOKEN", "t"},
          {"ANTHROPIC_API_KEY", "k"},
          {"ANTHROPIC_AUTH_TOKEN", ""}},
         R"({"numStartups":3,"oauthAccount":{"accountUuid":"u","emailAddress":"me@example.com"}})",
         std::nullopt,
         {{"anthropic/env", "ANTHROPIC_API_KEY", "o"},
          {"claude-code",
           "external Claude CLI · default home · me@example.com · CLAUDE_CODE_OAUTH_TOKEN (no plan windows) · "
           "ANTHROPIC_API_KEY set aside",
           "os"}}},
        {"a malformed .claude.json reads as no e-mail", {{"QUARNEL_CLAUDE", "/opt/claude"}},
         R"({"oauthAccount":{"emailAddress":)", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        for (const auto& [name, value] : c.env)
            fixture.vars[name] = value;
        if (c.claude_json)
            write_file(fixture.dir / "home" / ".claude.json", *c.claude_json);
        std::optional<state::AccountAddress> selected = c.selected ? addr(*c.selected) : std::nullopt;
        EXPECT_EQ(fixture.list(selected), c.rows) << c.name;
    }
}

// Each agy-cli slot bound in the registry is an account of its own, listed after the outside
// program's row (which names the e-mail of the person's own agy sign-in); a slot without a token,
// or marked signed out, is signed out; a slot signed in as the outside agy says so.
TEST(CredentialSources, AgySlotsOfTheRegistryAreAccounts) {
    const std::string token =
        R"({"token":{"access_token":"ya29.x","refresh_token":"1//r","expiry":"2099-01-01T00:00:00Z"},)"
        R"("id_token_email":"me@example.com"})";
    const auto token_write = [](const std::filesystem::path& home, const std::string& text) {
        const std::filesystem::path path = home / AGY_TOKEN_RELATIVE;
        write_file(path, text);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    Fixture fixture;
    const std::filesystem::path root = fixture.dir / "home" / ".local" / "share" / "quarnel" / "agy-slots";
    write_file(root / "accounts.json",
               R"({"version":1,"accounts":{"work":{"email":"w@x.io","profile":".profiles/1"},)"
               R"("spare":{"email":"me@example.com","profile":".profiles/2"}},"tombstones":[]})");
    token_write(root / ".profiles" / "1", token);
    const std::string hint = "agy runs commands and edits files under its own permissions; sign in using agy itself";
    // Without the agy program the slots are listed all the same.
    EXPECT_EQ(fixture.list(addr("agy-cli/work")),
              (std::vector<Row>{{"agy-cli/spare", "private profile · me@example.com · signed out", "s-"},
                                {"agy-cli/work", "private profile · w@x.io", "sx"}}));
    fixture.vars["QUARNEL_AGY"] = "/bin/true";
    EXPECT_EQ(fixture.list(),
              (std::vector<Row>{{"agy-cli", hint, "os"},
                                {"agy-cli/spare", "private profile · me@example.com · signed out", "s-"},
                                {"agy-cli/work", "private profile · w@x.io", "s"}}));
    token_write(fixture.dir / "home", token);
    token_write(root / ".profiles" / "2", token);
    signed_out_mark_name("agy-cli/work");
    EXPECT_EQ(fixture.list(),
              (std::vector<Row>{{"agy-cli", "external agy CLI · default home · me@example.com", "os"},
                                {"agy-cli/spare", "private profile · me@example.com · same email as external CLI", "s"},
                                {"agy-cli/work", "private profile · w@x.io · signed out", "s-"}}));
    signed_out_clear_name("agy-cli/work");
    // A registry that cannot be read lists no slot; the outside row stays.
    write_file(root / "accounts.json", "{");
    EXPECT_EQ(fixture.list(), (std::vector<Row>{{"agy-cli", "external agy CLI · default home · me@example.com", "os"}}));
}

TEST(CredentialSources, ClaudeConfigDirNamesTheHome) {
    Fixture fixture;
    fixture.vars["QUARNEL_CLAUDE"] = "/opt/claude";
    fixture.vars["CLAUDE_CONFIG_DIR"] = (fixture.dir / "claude").string();
    write_file(fixture.dir / "claude" / ".claude.json", R"({"oauthAccount":{"emailAddress":"w@example.com"}})");
    write_file(fixture.dir / "home" / ".claude.json", R"({"oauthAccount":{"emailAddress":"home@example.com"}})");
    EXPECT_EQ(fixture.list(), (std::vector<Row>{{"claude-code", "external Claude CLI · CLAUDE_CONFIG_DIR · w@example.com",
                                                 "os"}}));
}

TEST(ClaudeCodeSourceLabel, TokenVersionAndVariables) {
    struct Case {
        const char* address;
        const char* label;
        state::InjectedEnv::Vars env;
        std::optional<std::string> version;
        const char* expected;
    };
    const std::string n = "CLAUDE_CODE_OAUTH_TOKEN (no plan windows)";
    const Case cases[] = {
        {"claude-code", "", {{"CLAUDE_CODE_OAUTH_TOKEN", "t"}}, std::nullopt, "CLAUDE_CODE_OAUTH_TOKEN (no plan windows)"},
        {"claude-code", "CLAUDE_CODE_OAUTH_TOKEN", {{"CLAUDE_CODE_OAUTH_TOKEN", "t"}}, std::nullopt,
         "CLAUDE_CODE_OAUTH_TOKEN (no plan windows)"},
        {"claude-code", "a · CLAUDE_CODE_OAUTH_TOKEN", {{"CLAUDE_CODE_OAUTH_TOKEN", "t"}}, std::nullopt,
         "a · CLAUDE_CODE_OAUTH_TOKEN (no plan windows)"},
        {"claude-code", "a", {{"CLAUDE_CODE_OAUTH_TOKEN", "t"}}, "2.1.0",
         "a · CLAUDE_CODE_OAUTH_TOKEN (no plan windows) · claude 2.1.0"},
        {"claude-code", "a", {{"CLAUDE_CODE_OAUTH_TOKEN", ""}, {"ANTHROPIC_AUTH_TOKEN", " "}}, std::nullopt,
         "a · ANTHROPIC_AUTH_TOKEN set aside"},
        {"claude-code/work", "private profile · w@x.io", {{"CLAUDE_CODE_OAUTH_TOKEN", "t"}, {"ANTHROPIC_API_KEY", "k"}},
         "2.1.0", "private profile · w@x.io · claude 2.1.0"},
    };
    for (const Case& c : cases) {
        claude_version_record(c.version);
        EXPECT_EQ(claude_code_source_label(state::InjectedEnv(c.env), c.address, c.label), c.expected) << c.label;
    }
    claude_version_record(std::nullopt);
}

std::string base64url(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(ALPHABET[(bits >> count) & 63]);
        }
    }
    if (count > 0)
        out.push_back(ALPHABET[(bits << (6 - count)) & 63]);
    return out;
}

std::string jwt(std::string_view payload) { return "eyJhbGciOiJub25lIn0." + base64url(payload) + ".sig"; }

TEST(AuthEntrySourceLabel, KeysAndSignIns) {
    struct Case {
        Credential credential;
        const char* expected;
    };
    const Case cases[] = {
        {ApiKeyCredential{"sk"}, "key · auth.json"},
        {OAuthCredential{.access = "t", .account = "stored"}, "subscription · stored"},
        {OAuthCredential{.access = jwt(R"({"email":"a@b.co"})")}, "subscription · a@b.co"},
        {OAuthCredential{.access = "not a token"}, "subscription"},
    };
    for (const Case& c : cases) {
        AuthEntry entry;
        entry.key = "openai";
        entry.credential = c.credential;
        EXPECT_EQ(auth_entry_source_label(entry), c.expected);
    }
}

TEST(JwtEmailClaim, FirstClaimThatLooksLikeAnAddress) {
    struct Case {
        std::string payload;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"email":"a@b.co","upn":"c@d.co"})", "a@b.co"},
        {R"({"email":"not-an-address","preferred_username":"p@q.io"})", "p@q.io"},
        {R"({"upn":"u@corp.example"})", "u@corp.example"},
        {R"({"email":"@b.co"})", std::nullopt},
        {R"({"email":"a@b@c.co"})", std::nullopt},
        {R"({"email":"a@.b.co"})", std::nullopt},
        {R"({"email":"a@b.co."})", std::nullopt},
        {R"({"email":"a@bco"})", std::nullopt},
        {R"({"email":"a b@c.co"})", std::nullopt},
        {"{\"email\":\"a\\u00a0b@c.co\"}", std::nullopt},
        {"{\"email\":\"a\\u0001@c.co\"}", std::nullopt},
        {R"({"email":")" + std::string(250, 'a') + R"(@b.co"})", std::nullopt},
        {R"({"nested":{"email":"a@b.co"}})", std::nullopt},
        {R"(["a@b.co"])", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jwt_email_claim(jwt(c.payload)), c.expected) << c.payload;
    EXPECT_EQ(jwt_email_claim("no-dots"), std::nullopt);
    EXPECT_EQ(jwt_email_claim("a.!!!.c"), std::nullopt);
}

} // namespace
