// `quarnel login` of the model providers through the built program, each sign-in served by a
// scripted Python sign-in service on loopback (the browser switched off, pasted input on stdin).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/oauth/token_text.h"
#include "tests/cli/oauth_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

namespace {

using quarnel::test::OAuthHost;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

using quarnel::test::read_file;

const std::vector<std::string> PROVIDER_LEAKY = {
    "LINEAR_API_KEY", "OPENROUTER_OAUTH_HOST", "XAI_OAUTH_HOST", "XAI_OAUTH_CLIENT_ID", "DEVIN_OAUTH_HOST",
    "DEVIN_OAUTH_CLIENT_ID", "DEVIN_CLI_OAUTH_HOST", "GOOGLE_OAUTH_HOST", "QUARNEL_LINEAR_OAUTH_HOST",
    "QUARNEL_LINEAR_ENDPOINT", "LINEAR_CLIENT_ID", "ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET",
    "APPDATA", "USERPROFILE", "QUARNEL_ALLOW_HTTP", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES",
    "OPENAI_OAUTH_HOST", "OPENAI_OAUTH_CLIENT_ID", "QUARNEL_MUSE_OAUTH_HOST", "QUARNEL_MUSE_CLIENT_ID",
    "QUARNEL_MUSE_API_HOST", "QWEN_OAUTH_HOST", "QWEN_OAUTH_CLIENT_ID", "CURSOR_OAUTH_HOST",
    // A set key variable adds a note to every login of its provider.
    "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "XAI_API_KEY", "OPENROUTER_API_KEY", "CURSOR_ACCESS_TOKEN", "DEVIN_API_KEY"};

ProgramOutput provider_run_in(const TempDir& dir, std::vector<std::string> args, std::string stdin_text = {},
                     std::map<std::string, std::string> env = {})
{
    ProgramRun run;
    run.args = std::move(args);
    run.env = std::move(env);
    run.env["QUARNEL_CONFIG_DIR"] = dir.path().string();
    run.env["QUARNEL_NO_BROWSER"] = "1";
    run.unset = PROVIDER_LEAKY;
    run.stdin_text = std::move(stdin_text);
    return quarnel::test::run_quarnel(run);
}

std::string provider_auth_path(const TempDir& dir) { return (dir / "auth.json").string(); }

bool provider_contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LoginProviderCommand, TypedKeysAndEndpointsAreWrittenDown)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        int exit_code;
        std::string out;    // exact; {path} stands for auth.json
        std::string stored; // a part of auth.json; empty: no file
    };
    const Case cases[] = {
        {{"login", "deepseek", "--key", "-", "--no-check"}, " sk-1 \nsecond line\n", 0,
         "signed in: DeepSeek → {path}\nto run: quarnel --provider deepseek (deepseek-flash)\n",
         R"("deepseek":{"type":"api-key","key":"sk-1"})"},
        {{"login", "deepseek/work", "--key", " k2 ", "--no-check"}, "", 0,
         "signed in: DeepSeek (work) → {path}\nto run: quarnel --provider deepseek/work (deepseek-flash)\n"
         "to start from it without flags: quarnel auth use deepseek/work\n",
         R"("deepseek/work":{"type":"api-key","key":"k2"})"},
        // Not a console and no key: one line of standard input.
        {{"login", "deepseek", "--no-check"}, "sk-3\n", 0,
         "signed in: DeepSeek → {path}\nto run: quarnel --provider deepseek (deepseek-flash)\n", R"("key":"sk-3")"},
        {{"login", "deepseek"}, "\n", 1, "quarnel: empty key\n", ""},
        {{"login", "deepseek", "--key", "   "}, "", 1, "quarnel: empty key\n", ""},
        // A keyless custom server needs no key without a console.
        {{"login", "custom", "--url", "http://127.0.0.1:1/v1/chat/completions/", "--api", "openai", "--no-check"}, "", 0,
         "signed in: Custom (OpenAI / Anthropic URL) → {path}\nto run: quarnel --model NAME@custom\n", R"("key":"","base":"http://127.0.0.1:1/v1","api":"openai")"},
        {{"login", "custom", "--url", "https://h/v1?x=1", "--api", "openai"}, "", 2,
         "quarnel: the custom base URL must be HTTP(S), without credentials, query or fragment\n", ""},
        {{"login", "deepseek", "--url", "https://api.anthropic.com/v1", "--key", "k"}, "", 2, "", ""},
        {{"login", "devin", "--key", "x"}, "", 1,
         "quarnel: the official Devin row signs in through the browser; use `quarnel login windsurf --key` for a "
         "pasted key\n",
         ""},
        {{"login", "openai", "--import"}, "", 2,
         "quarnel: --import is only for cursor (cursor-agent's sign-in), not openai\n", ""},
        {{"login", "anthropic", "--thinking-off", "omit", "--key", "k"}, "", 2,
         "quarnel: --thinking-off is only for the custom provider\n", ""},
        {{"login", "kimi", "--url", "https://elsewhere.example/v1"}, "", 2,
         "quarnel: kimi signs in by a device code: its host is https://api.kimi.com or https://api.moonshot.ai, no "
         "other address\n",
         ""},
        // An API key of the ChatGPT sign-in's provider remembers only a model it was given.
        {{"login", "openai", "--key", "sk-o", "--no-check"}, "", 0,
         "signed in: OpenAI → {path}\nto run: quarnel --model NAME@openai\n", R"("openai":{"type":"api-key","key":"sk-o"})"},
        {{"login", "openai", "--key", "sk-o", "--model", "gpt-x", "--no-check"}, "", 0,
         "signed in: OpenAI → {path}\nto run: quarnel --model gpt-x@openai\n",
         R"("openai":{"type":"api-key","key":"sk-o","models":["gpt-x"]})"},
        {{"login", "deepseek/env", "--key", "k"}, "", 2,
         "quarnel: `deepseek/env` is a key from an environment variable: auth.json never has such an account\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        TempDir dir;
        const ProgramOutput run = provider_run_in(dir, c.args, c.stdin_text);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        std::string out = c.out;
        if (const size_t at = out.find("{path}"); at != std::string::npos)
            out.replace(at, 6, provider_auth_path(dir));
        if (!out.empty()) {
            EXPECT_EQ(run.out, out);
        }
        if (c.stored.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
        } else {
            EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), c.stored)) << read_file(dir / "auth.json");
        }
    }
}

TEST(LoginProviderCommand, GeminiInteractionsKeyLoginTellsTheHistoryMode)
{
    TempDir dir;
    ProgramOutput run = provider_run_in(dir, {"login", "gemini-interactions", "--key", "g", "--interactions-history", "cloud"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    // Its key check sends nothing.
    EXPECT_EQ(run.out, "the Gemini Interactions key is checked on the first turn\nsigned in: Gemini Interactions → "
                           + provider_auth_path(dir) + "\nCloud history: Google stores Interactions for chaining\n"
                           "to run: quarnel --provider gemini-interactions (gemini-3.5-flash)\n");
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), "interactions_store")) << read_file(dir / "auth.json");
    run = provider_run_in(dir, {"login", "gemini-interactions", "--url", "https://x.example"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "quarnel: gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed\n");
}

// The history mode alone, set in a damaged auth.json: the file is set aside and the command says
// where before its answer, as every writer of the file does.
TEST(LoginProviderCommand, GeminiInteractionsHistoryInADamagedStoreSaysWhereTheFileIsKept)
{
    TempDir dir;
    const std::string cut = R"({"version":2,"providers":{"gemini-interactions":{"type":"api-key","key":"g"},)"
                            R"("deepseek":{"type":"api-key","ke)";
    std::ofstream(dir / "auth.json", std::ios::binary) << cut;
    const ProgramOutput run = provider_run_in(dir, {"login", "gemini-interactions", "--interactions-history", "cloud"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    const std::string path = provider_auth_path(dir);
    EXPECT_TRUE(run.out.starts_with("quarnel: " + path + ": deepseek: ")) << run.out;
    EXPECT_TRUE(run.out.ends_with(" — the damaged file is kept as " + path +
                                  ".broken; auth.json was written whole with the accounts that read\n"
                                  "gemini-interactions: Cloud history: Google stores Interactions for chaining\n"))
        << run.out;
    EXPECT_EQ(read_file(dir / "auth.json.broken"), cut);
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), "\"interactions_store\":true")) << read_file(dir / "auth.json");
}

TEST(LoginProviderCommand, AnotherProvidersAddressIsRefusedByName)
{
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "deepseek", "--url", "https://api.anthropic.com/v1", "--key", "k"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.out.starts_with("quarnel: https://api.anthropic.com/v1 is the address of `anthropic` (")) << run.out;
    EXPECT_TRUE(provider_contains(run.out, "its keys work only there")) << run.out;
}

TEST(LoginProviderCommand, OpenRouterPastedCodeIsExchangedForAKey)
{
    OAuthHost host({{200, R"({"key":"sk-or-1"})"}});
    TempDir dir;
    const ProgramOutput run =
        provider_run_in(dir, {"login", "openrouter", "--paste", "--no-check"}, "THE-CODE\n", {{"OPENROUTER_OAUTH_HOST", host.url("")}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("open in the browser: " + host.url("/auth") + "?code_challenge=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("&code_challenge_method=S256")) << lines[0];
    // With --paste no receiver is waited on, so the address names no callback.
    EXPECT_FALSE(provider_contains(lines[0], "callback_url"));
    EXPECT_EQ(lines[1], "the code from the OpenRouter page: signed in: OpenRouter → " + provider_auth_path(dir));
    EXPECT_EQ(lines[2], "to run: quarnel --model NAME@openrouter");
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), R"("openrouter":{"type":"api-key","key":"sk-or-1"})"));
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with(R"(["/api/v1/auth/keys", "application/json", "{\"code\":\"THE-CODE\",\"code_verifier\":\")"))
        << seen[0];

    // An empty code sends nothing.
    OAuthHost idle({});
    TempDir other;
    const ProgramOutput empty =
        provider_run_in(other, {"login", "openrouter", "--paste"}, "\n", {{"OPENROUTER_OAUTH_HOST", idle.url("")}});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_TRUE(empty.out.ends_with("quarnel: no code was typed\n")) << empty.out;
    EXPECT_TRUE(idle.requests().empty());
}

TEST(LoginProviderCommand, DeviceCodeSignInIsStoredWithItsTokens)
{
    const std::string id_token = "h." + quarnel::cli::base64url_encode(R"({"email":"me@example.com"})") + ".s";
    OAuthHost host({{200, R"({"device_code":"DEV","user_code":"ABCD","verification_uri":"https://x.example/device",)"
                          R"("verification_uri_complete":"","interval":1,"expires_in":601})"},
                    {200, R"({"access_token":"AT","refresh_token":"RT","expires_in":100,"id_token":")" + id_token + "\"}"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "xai", "--no-check"}, "",
                                     {{"XAI_OAUTH_HOST", host.url("")}, {"XAI_OAUTH_CLIENT_ID", "client-1"}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "sign-in to xAI Grok: code ABCD\n"
                       "page: https://x.example/device\n"
                       "open it yourself and confirm the sign-in\n"
                       "waiting for the confirmation (the code lives 11 min)…\n"
                       "signed in: xAI Grok → " + provider_auth_path(dir) + "\n"
                       "to run: quarnel --provider xai (grok-4.6)\n");
    const std::string stored = read_file(dir / "auth.json");
    EXPECT_TRUE(provider_contains(stored, R"("xai":{"type":"oauth","access":"AT","refresh":"RT","expires":)")) << stored;
    EXPECT_TRUE(provider_contains(stored, R"("account":"me@example.com","base":"https://cli-chat-proxy.x.ai/v1")")) << stored;
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], R"(["/oauth2/device/code", "application/x-www-form-urlencoded", )"
                       R"("client_id=client-1&scope=openid%20profile%20email%20offline_access%20grok-cli%3Aaccess%20api%3Aaccess"])");
    EXPECT_EQ(seen[1], R"(["/oauth2/token", "application/x-www-form-urlencoded", )"
                       R"("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=client-1&device_code=DEV"])");
}

TEST(LoginProviderCommand, DeviceCodeFailureNamesTheHostVariable)
{
    OAuthHost host({{200, R"({"device_code":"DEV","user_code":"U","interval":1})"}, {200, R"({"status":"waiting"})"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "xai"}, "", {{"XAI_OAUTH_HOST", host.url("")}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with("quarnel: sign-in failed (200): 20 bytes, fields: status\n"
                                  "if the service moved its entry point, set it in XAI_OAUTH_HOST\n"))
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
}

TEST(LoginProviderCommand, WindsurfPastedTokenIsRegisteredForAKey)
{
    struct Case {
        std::string pasted;
        std::vector<std::pair<int, std::string>> answers;
        int exit_code;
        std::string stored_key;   // empty: nothing stored
        std::string sent;         // the registration body, empty: no request
        std::string error;
    };
    const Case cases[] = {
        {"'https://windsurf.com/x#access_token=abc&other=1'", {{200, R"({"api_key":"K-1"})"}}, 0, "K-1",
         R"({\"firebase_id_token\":\"abc\"})", ""},
        {"sk-ws-already-a-key", {}, 0, "sk-ws-already-a-key", "", ""},
        {"wsk_older", {}, 0, "wsk_older", "", ""},
        {"tok", {{403, R"({"code":"permission_denied","message":"stale"})"}}, 1, "", R"({\"firebase_id_token\":\"tok\"})",
         "quarnel: the sign-in token was refused (403): permission_denied: stale — open the page again and paste "
         "the token it shows\n"},
        {"tok", {{500, "down"}}, 1, "", R"({\"firebase_id_token\":\"tok\"})",
         "quarnel: no key issued (500): down — if the service moved its entry point, set it in DEVIN_OAUTH_HOST\n"},
        {"  ", {}, 1, "", "", "quarnel: no token was typed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        OAuthHost host(c.answers);
        TempDir dir;
        const ProgramOutput run =
            provider_run_in(dir, {"login", "windsurf", "--no-check"}, c.pasted + "\n", {{"DEVIN_OAUTH_HOST", host.url("/register/")}});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        if (!c.error.empty()) {
            EXPECT_TRUE(run.out.ends_with(c.error)) << run.out;
        }
        if (c.stored_key.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
        } else {
            EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"),
                                 R"("windsurf":{"type":"api-key","key":")" + c.stored_key + "\"}"));
        }
        const auto seen = host.requests();
        if (c.sent.empty()) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], R"(["/register", "application/json", ")" + c.sent + "\"]");
        }
    }
}

TEST(LoginProviderCommand, DevinPastedBareCodeRunsTheExchange)
{
    OAuthHost host({{500, "down"}});
    // The exchange names the API server (this same host), where the organisation is looked up.
    OAuthHost exchange({{200, R"({"sessionToken":"SESSION","apiServerUrl":")" + host.url("") + "\"}"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "devin", "--paste", "--no-check"}, "BARE-CODE\n",
                                     {{"DEVIN_CLI_OAUTH_HOST", exchange.url("")}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(provider_contains(run.out, "a bare code carries no state — it is not applicable without a redirect; the PKCE "
                                  "verifier binds it to this sign-in\n"))
        << run.out;
    // A failed look-up still stores the session, without an organisation id.
    EXPECT_TRUE(provider_contains(run.out, "quarnel: the org id is empty: GetUserStatus returned 500: down\n")) << run.out;
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), R"("devin":{"type":"oauth","access":"SESSION","refresh":"",)"
                                                       R"("expires":0,"base":")" + host.url("") + "\"}"))
        << read_file(dir / "auth.json");
    const auto exchanged = exchange.requests();
    ASSERT_EQ(exchanged.size(), 1u);
    EXPECT_TRUE(exchanged[0].starts_with(R"(["/exa.seat_management_pb.SeatManagementService/ExchangeDevinCLIPKCECode", )"
                                         R"("application/json", "{\"code\":\"BARE-CODE\",\"code_verifier\":\")"))
        << exchanged[0];
    const auto looked_up = host.requests();
    ASSERT_EQ(looked_up.size(), 1u);
    EXPECT_TRUE(looked_up[0].starts_with(R"(["/exa.seat_management_pb.SeatManagementService/GetUserStatus", )"
                                         R"("application/proto", )"))
        << looked_up[0];
}

TEST(LoginProviderCommand, DevinPastedCallbackOfAnotherSignInSendsNothing)
{
    OAuthHost host({});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "devin", "--paste"},
                                     "http://127.0.0.1:5/callback?code=c&state=not-this-one\n",
                                     {{"DEVIN_CLI_OAUTH_HOST", host.url("")}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with("quarnel: the pasted callback URL belongs to another sign-in: its state is not the "
                                  "one asked for — run `quarnel login devin --paste` again\n"))
        << run.out;
    EXPECT_TRUE(host.requests().empty());
}

TEST(LoginProviderCommand, AntigravityWithoutAnOfflineTokenStoresNothing)
{
    OAuthHost host({{200, R"({"access_token":"A","expires_in":10})"},
                    {200, R"({"access_token":"A","refresh_token":"R"})"},
                    {500, "{}"}});
    TempDir dir;
    ProgramOutput run = provider_run_in(dir, {"login", "antigravity", "--paste", "--no-check"}, "CODE\n", {{"GOOGLE_OAUTH_HOST", host.url("")}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with(
        "quarnel: Antigravity did not return an offline refresh token; run `quarnel login antigravity` again\n"))
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));

    // With a refresh token the sign-in is stored; the project is bound later.
    run = provider_run_in(dir, {"login", "antigravity", "--paste", "--no-check"}, "CODE\n", {{"GOOGLE_OAUTH_HOST", host.url("")}});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(provider_contains(run.out, "Antigravity signed in; project binding deferred: ")) << run.out;
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), R"("antigravity":{"type":"oauth","access":"A","refresh":"R")"));
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].starts_with(R"(["/token", "application/x-www-form-urlencoded", "client_id=)")) << seen[0];
    EXPECT_TRUE(provider_contains(seen[0], "&code=CODE&code_verifier=")) << seen[0];
    // The project binding goes to the overridden host, not to the real service.
    EXPECT_TRUE(seen[2].starts_with(R"(["/v1internal:loadCodeAssist", )")) << seen[2];
}

TEST(LoginProviderCommand, LinearPastedCodeIsExchangedAndChecked)
{
    OAuthHost host({{200, R"({"access_token":"lin_oauth_1","refresh_token":"r1","expires_in":100})"},
                    {200, R"({"data":{"viewer":{"id":"v","name":"Ann","email":"ann@example.com"},)"
                          R"("organization":{"name":"Acme"},"teams":{"nodes":[{"id":"1","key":"ENG","name":"E"},)"
                          R"({"id":"2","key":"OPS","name":"O"}]}}})"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "linear", "--paste"}, "THE-CODE\n",
                                     {{"QUARNEL_LINEAR_OAUTH_HOST", host.url("")},
                                      {"QUARNEL_LINEAR_ENDPOINT", host.url("/graphql")},
                                      {"LINEAR_CLIENT_ID", "lin-client"}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("open in the browser: " + host.url("/oauth/authorize")
                                     + "?client_id=lin-client&redirect_uri=http%3A%2F%2Flocalhost%3A8484%2Fcallback"
                                       "&response_type=code&scope=read,write&state="))
        << lines[0];
    EXPECT_EQ(lines[1], "the callback URL (the input is not shown): signed in: linear → " + provider_auth_path(dir));
    EXPECT_EQ(lines[2], "Ann (ann@example.com) · Acme · teams: ENG, OPS");
    // A plain token answer: no ChatGPT base address or account id is stored with it.
    const std::string stored = read_file(dir / "auth.json");
    EXPECT_TRUE(provider_contains(stored, R"("linear":{"type":"oauth","access":"lin_oauth_1","refresh":"r1","expires":)")) << stored;
    EXPECT_TRUE(provider_contains(stored, R"("account":"Ann (ann@example.com) · Acme · teams: ENG, OPS"})")) << stored;
    EXPECT_FALSE(provider_contains(stored, "chatgpt")) << stored;
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].starts_with(R"(["/oauth/token", "application/x-www-form-urlencoded", )"
                                    R"("grant_type=authorization_code&code=THE-CODE&client_id=lin-client&)"
                                    R"(redirect_uri=http%3A%2F%2Flocalhost%3A8484%2Fcallback&code_verifier=)"))
        << seen[0];
    EXPECT_TRUE(seen[1].starts_with(R"(["/graphql", "application/json", "{\"query\":\"query { viewer { id name email } )"))
        << seen[1];
    EXPECT_TRUE(seen[1].ends_with(R"(", "Bearer lin_oauth_1"])")) << seen[1];
}

TEST(LoginProviderCommand, LinearKeyCheckSendsTheKeyBare)
{
    OAuthHost host({{200, R"({"data":{"viewer":{"name":"Bo","email":"bo@example.com"},"organization":{"name":"B"},)"
                          R"("teams":{"nodes":[]}}})"},
                    {401, R"({"errors":[{"message":"Authentication required"}]})"}});
    TempDir dir;
    const std::map<std::string, std::string> env{{"LINEAR_API_KEY", "lin_api_1"},
                                                 {"QUARNEL_LINEAR_ENDPOINT", host.url("/graphql")}};
    ProgramOutput run = provider_run_in(dir, {"auth", "check", "linear"}, "", env);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, "linear: Bo (bo@example.com) · B · teams: \n");
    run = provider_run_in(dir, {"auth", "check", "linear"}, "", env);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_TRUE(run.out.starts_with("linear: linear: HTTP 401")) << run.out;
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].ends_with(R"(", "lin_api_1"])")) << seen[0];
}

TEST(LoginProviderCommand, LinearCheckRenewsASignInNearItsExpiryFirst)
{
    OAuthHost host({{200, R"({"access_token":"lin_oauth_new","expires_in":3600})"},
                    {200, R"({"data":{"viewer":{"name":"Bo","email":"bo@example.com"},"organization":{"name":"B"},)"
                          R"("teams":{"nodes":[]}}})"}});
    TempDir dir;
    const long long soon = static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count())
        + 10000;
    std::ofstream(provider_auth_path(dir)) << R"({"providers":{"linear/work":{"type":"oauth","access":"lin_oauth_old",)"
                                           << R"("refresh":"r1","expires":)" << soon << "}}}";
    const ProgramOutput run = provider_run_in(dir, {"auth", "check", "linear/work"}, "",
                                              {{"QUARNEL_LINEAR_OAUTH_HOST", host.url("")},
                                               {"QUARNEL_LINEAR_ENDPOINT", host.url("/graphql")}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "linear/work: Bo (bo@example.com) · B · teams: \n");
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].starts_with(R"(["/oauth/token", "application/x-www-form-urlencoded", "grant_type=refresh_token&)"))
        << seen[0];
    EXPECT_TRUE(seen[1].ends_with(R"(", "Bearer lin_oauth_new"])")) << seen[1];
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), R"("access":"lin_oauth_new")"));
}

TEST(LoginProviderCommand, CursorAgentSignInIsImported)
{
    const std::string access = "h." + quarnel::cli::base64url_encode(R"({"sub":"user-1","exp":4102444800})") + ".s";
    struct Case {
        std::string file; // empty: no file
        int exit_code;
        std::string tail;
    };
    TempDir home;
    const std::filesystem::path path = home / "AppData" / "Roaming" / "Cursor" / "auth.json";
    const Case cases[] = {
        {R"({"accessToken":")" + access + R"(","refreshToken":"rt-1"})", 0, ""},
        {"", 1, "quarnel: cursor-agent is not signed in: " + path.string()
                    + " does not exist — run `cursor-agent login` first\n"},
        {R"({"signedOut":true})", 1, "quarnel: cursor-agent is signed out (" + path.string()
                                         + " marks signedOut) — run `cursor-agent login` first\n"},
        {R"({"accessToken":")" + access + R"(","refreshToken":"session_rt_x"})", 1,
         "quarnel: cursor-agent's sign-in in " + path.string()
             + " is DPoP-bound and cannot be refreshed by quarnel — run `quarnel login cursor` instead\n"},
        {R"({"accessToken":"plain","refreshToken":"rt"})", 1,
         "quarnel: the accessToken in " + path.string() + " is not a JWT with a subject and an expiry\n"},
        {std::string(70000, ' '), 1, "quarnel: " + path.string() + " is larger than 64 KiB: this is not cursor-agent's sign-in\n"},
        {R"({"a":1} x)", 1, "quarnel: " + path.string() + " is not a JSON object\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40));
        std::filesystem::remove(path);
        if (!c.file.empty()) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << c.file;
        }
        TempDir dir;
        const ProgramOutput run = provider_run_in(dir, {"login", "cursor", "--import", "--no-check"}, "", {{"HOME", home.path().string()}});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        if (c.exit_code == 0) {
            EXPECT_TRUE(run.out.starts_with("taken from cursor-agent: " + path.string() + "\nsigned in: Cursor → "))
                << run.out;
            EXPECT_TRUE(provider_contains(run.out, "note: quarnel and cursor-agent now share one refresh token")) << run.out;
            EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), R"("refresh":"rt-1","expires":4102444800000,"id":"user-1")"))
                << read_file(dir / "auth.json");
        } else {
            EXPECT_EQ(run.out, c.tail);
            EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
        }
    }
}

TEST(LoginProviderCommand, ChatGptDeviceSignInExchangesTheAuthorizationCode)
{
    const std::string id_token = "h." + quarnel::cli::base64url_encode(
        R"({"email":"me@example.com","chatgpt_account_id":"acct-9"})") + ".s";
    OAuthHost host({{200, R"({"usercode":"WXYZ","device_auth_id":"DA","interval":"1"})"},
                    {200, R"({"authorization_code":"AC","code_verifier":"CV"})"},
                    {200, R"({"access_token":"A","refresh_token":"R","expires_in":60,"id_token":")" + id_token + "\"}"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "openai/sub", "--no-check"}, "",
                                     {{"OPENAI_OAUTH_HOST", host.url("")}, {"OPENAI_OAUTH_CLIENT_ID", "app_test"}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "sign-in to OpenAI: code WXYZ\npage: " + host.url("/codex/device")
                           + "\nopen it yourself and confirm the sign-in\n"
                             "waiting for the confirmation (the code lives 15 min)…\n"
                             "signed in: OpenAI (sub) → " + provider_auth_path(dir) + "\n"
                             "to run: quarnel --model NAME@openai/sub\n"
                             "to start from it without flags: quarnel auth use openai/sub\n");
    const std::string stored = read_file(dir / "auth.json");
    EXPECT_TRUE(provider_contains(stored, R"("account":"me@example.com","base":"https://chatgpt.com/backend-api/codex","id":"acct-9")"))
        << stored;
    // Without --model the sign-in remembers the subscription's model for the account.
    EXPECT_TRUE(provider_contains(stored, R"("models":["gpt-6-zider"])")) << stored;
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], R"(["/api/accounts/deviceauth/usercode", "application/json", "{\"client_id\":\"app_test\"}"])");
    EXPECT_EQ(seen[1], R"(["/api/accounts/deviceauth/token", "application/json", "{\"device_auth_id\":\"DA\",\"user_code\":\"WXYZ\"}"])");
    EXPECT_EQ(seen[2], R"(["/oauth/token", "application/x-www-form-urlencoded", "grant_type=authorization_code&)"
                       R"(client_id=app_test&code=AC&redirect_uri=)"
                           + quarnel::cli::url_percent_encode(host.url("/deviceauth/callback")) + R"(&code_verifier=CV"])");
}

TEST(LoginProviderCommand, ChatGptCodeSignInSwitchedOffSaysWhere)
{
    OAuthHost host({{404, "not found"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "openai"}, "", {{"OPENAI_OAUTH_HOST", host.url("")}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "quarnel: sign-in by code is closed: switch it on in the ChatGPT settings (Security → Allow "
                       "device code login), then try again; the sign-in service is " + host.url("") + "\n");
}

TEST(LoginProviderCommand, MuseDeviceSignInMintsAKey)
{
    OAuthHost host({{200, R"({"device_code":"DEV","user_code":"U","interval":1})"},
                    {200, R"({"access_token":"META-TOKEN","expires_in":100})"},
                    {200, R"({"api_key":"MUSE-KEY","user_email":"m@example.com"})"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "muse", "--no-check"}, "",
                                     {{"QUARNEL_MUSE_OAUTH_HOST", host.url("")}, {"QUARNEL_MUSE_CLIENT_ID", "1234"}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"),
                         R"("muse":{"type":"oauth","access":"MUSE-KEY","refresh":"META-TOKEN","expires":0,"account":"m@example.com"})"))
        << read_file(dir / "auth.json");
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], R"(["/oidc/device/authorization/", "application/x-www-form-urlencoded", "client_id=1234"])");
    EXPECT_EQ(seen[2], R"(["/muse-code/key", "application/json", "{\"onboard\":true}", "Bearer META-TOKEN"])");
}

// What a sign-in service names (a device code, its page, a payment address, the Linear identity)
// reaches the person's terminal with its controls made visible, never as escape sequences.
TEST(LoginProviderCommand, ServiceTextsCannotSteerTheTerminal)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        std::vector<std::pair<int, std::string>> answers;
        std::map<std::string, std::string> hosts; // variable → path on the stand-in service
        std::vector<std::string> shown;           // lines of the output, each found whole
        std::string stored;                       // a part of auth.json; empty: not looked at
    };
    const Case cases[] = {
        {{"login", "xai", "--no-check"},
         "",
         {{200, R"({"device_code":"DEV","user_code":"AB\u001b]0;T\u0007CD","interval":1,)"
                R"("verification_uri":"https://x.example/\u001b[2Jd\u009b31m"})"},
          {200, R"({"access_token":"AT","refresh_token":"RT","expires_in":100})"}},
         {{"XAI_OAUTH_HOST", ""}},
         {"sign-in to xAI Grok: code AB^[]0;T^GCD", "page: https://x.example/^[[2Jd\xEF\xBF\xBD" "31m"},
         ""},
        {{"login", "muse", "--no-check"},
         "",
         {{200, R"({"device_code":"DEV","user_code":"U","interval":1})"},
          {200, R"({"access_token":"META-TOKEN","expires_in":100})"},
          {200, R"({"require_payment":true,"action_url":"https://pay.example/\u001b]8;;x\u0007"})"}},
         {{"QUARNEL_MUSE_OAUTH_HOST", ""}},
         {"quarnel: Muse Code subscription requires payment or onboarding: https://pay.example/^[]8;;x^G"},
         ""},
        {{"login", "linear", "--paste"},
         "THE-CODE\n",
         {{200, R"({"access_token":"lin_oauth_1","refresh_token":"r1","expires_in":100})"},
          {200, R"({"data":{"viewer":{"id":"v","name":"Ann\u001b[2J","email":"a@x\u0007"},)"
                R"("organization":{"name":"Ac\u202Eme"},"teams":{"nodes":[{"id":"1","key":"E\u001b[1m","name":"E"}]}}})"}},
         {{"QUARNEL_LINEAR_OAUTH_HOST", ""}, {"QUARNEL_LINEAR_ENDPOINT", "/graphql"}},
         {"Ann^[[2J (a@x^G) · Ac<U+202E>me · teams: E^[[1m"},
         R"("account":"Ann^[[2J (a@x^G) · Ac<U+202E>me · teams: E^[[1m")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        OAuthHost host(c.answers);
        std::map<std::string, std::string> env;
        for (const auto& [variable, path] : c.hosts)
            env[variable] = host.url(path);
        TempDir dir;
        const ProgramOutput run = provider_run_in(dir, c.args, c.stdin_text, env);
        const std::vector<std::string> lines = quarnel::test::output_lines(run.out);
        for (const std::string& line : c.shown)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.out;
        for (const std::string_view control : {"\x1b", "\x07", "\xC2\x9B", "\xE2\x80\xAE"})
            EXPECT_FALSE(provider_contains(run.out + run.err, std::string(control))) << run.out << run.err;
        if (!c.stored.empty()) {
            EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), c.stored)) << read_file(dir / "auth.json");
        }
    }
}

TEST(LoginProviderCommand, QwenAsksWithAPkceChallenge)
{
    OAuthHost host({{400, R"({"error":"invalid_client"})"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "qwen"}, "", {{"QWEN_OAUTH_HOST", host.url("")}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, R"(quarnel: no device code issued (400): {"error":"invalid_client"})" "\n");
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(provider_contains(seen[0], "&scope=openid%20profile%20email%20model.completion&code_challenge=")) << seen[0];
    EXPECT_TRUE(seen[0].ends_with(R"(&code_challenge_method=S256"])")) << seen[0];
}

TEST(LoginProviderCommand, CursorBrowserLoginPollsUntilConfirmed)
{
    const std::string access = "h." + quarnel::cli::base64url_encode(R"({"sub":"u-2","exp":4102444800})") + ".s";
    OAuthHost host({{404, "{}"}, {200, R"({"accessToken":")" + access + R"(","refreshToken":"crt"})"}});
    TempDir dir;
    const ProgramOutput run = provider_run_in(dir, {"login", "cursor", "--no-check"}, "", {{"CURSOR_OAUTH_HOST", host.url("")}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[4], "to run: quarnel --model NAME@cursor");
    EXPECT_TRUE(lines[0].starts_with("opening Cursor: " + host.url("/loginDeepControl") + "?challenge=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("&mode=login&redirectTarget=cli")) << lines[0];
    EXPECT_EQ(lines[1], "the browser did not open — follow the link yourself");
    EXPECT_EQ(lines[2], "waiting for the confirmation…");
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), R"("refresh":"crt")")) << read_file(dir / "auth.json");
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].starts_with(R"(["/auth/poll", "application/json", "{\"uuid\":\")")) << seen[0];
}

TEST(LoginProviderCommand, AccessKeyIsKeptBesideTheAccountsKey)
{
    TempDir dir;
    ProgramOutput run = provider_run_in(dir, {"login", "alibaba/work", "--access-key"}, "ID\nSECRET\n");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "quarnel: no account alibaba/work: quarnel login alibaba/work first\n");

    run = provider_run_in(dir, {"login", "alibaba/work", "--key", "k", "--no-check"});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    run = provider_run_in(dir, {"login", "alibaba/work", "--access-key"}, "  ID  \n SECRET \n");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, "AccessKey kept with alibaba/work → " + provider_auth_path(dir)
                           + "; `quarnel auth balance alibaba/work` asks with it\n");
    EXPECT_TRUE(provider_contains(read_file(dir / "auth.json"), R"("access_key_id":"ID","access_key_secret":"SECRET")"))
        << read_file(dir / "auth.json");

    run = provider_run_in(dir, {"login", "alibaba/work", "--access-key"}, "\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "quarnel: empty AccessKey ID\n");
    run = provider_run_in(dir, {"login", "alibaba/work", "--access-key"}, "ID\n\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "quarnel: empty AccessKey secret\n");
    run = provider_run_in(dir, {"login", "deepseek", "--access-key"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "quarnel: --access-key is Alibaba Cloud's: `quarnel login alibaba[/alias] --access-key`, not "
                       "deepseek\n");
}

} // namespace
