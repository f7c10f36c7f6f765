// Codex accounts as a person uses them, with a stand-in codex program (fake_codex.py) named by
// QUARNEL_CODEX: a turn on the home's saved key or sign-in, `quarnel login codex[/NAME]` filing a
// sign-in in drovik's store, and `quarnel logout codex/NAME`.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "cli/oauth/token_text.h"
#include "tests/cli/oauth_host.h"
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotPlace;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;
using quarnel::test::TempDir;

const std::string FAKE_CODEX = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_codex.py";

struct CodexPlace {
    TempDir tools;
    OneshotHome home;

    CodexPlace() : CodexPlace(std::map<std::string, std::string>{}) {}
    explicit CodexPlace(std::map<std::string, std::string> more)
        : home(place(tools, std::move(more)))
    {
    }

    static OneshotPlace place(const TempDir& tools, std::map<std::string, std::string> more)
    {
        const std::filesystem::path launcher = tools / "codex";
        quarnel::test::oneshot_write_file(launcher,
                                          "#!/bin/sh\nexec " + quarnel::test::python3_path() + " " + FAKE_CODEX + " \"$@\"\n");
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
        more["QUARNEL_CODEX"] = launcher.string();
        more["FAKE_CODEX_LOG"] = (tools / "log").string();
        more["QUARNEL_PERMISSION"] = "yolo";
        return OneshotPlace{std::move(more), {}, false};
    }
    std::filesystem::path user_home() const { return home.dir.path(); }
    std::filesystem::path codex_home() const { return user_home() / ".codex"; }
    std::filesystem::path store() const { return user_home() / ".subs" / "codex"; }
    // The stand-in run as a person runs it (the api-key sign-in and the status check).
    ProgramOutput codex(const std::string& args, const std::string& input = "") const
    {
        return home.shell("printf '%s' '" + input + "' | \"" + (tools / "codex").string() + "\" " + args);
    }
    std::string log() const { return quarnel::test::read_file(tools / "log"); }
};

unsigned mode_of(const std::filesystem::path& path)
{
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0)
        return 0;
    return facts.st_mode & 0777;
}

TEST(OneshotCodex, ATurnOnTheHomesSavedKeySendsItAsBearer)
{
    CodexPlace place;
    ASSERT_EQ(place.codex("login --with-api-key", "sk-codex-home-key-1").exit_code, 0);
    OneshotProvider server("responses", R"([{"text":"from codex"}])");
    const ProgramOutput run =
        place.home.quarnel({"-p", "hi", "--model", "gpt-6-astra@codex", "--url", server.url("/v1/responses")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "from codex\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[r['headers'].get('authorization') for r in lines if r['method'] == 'POST']"),
              "['Bearer sk-codex-home-key-1']\n");
}

// A connection reset in the middle of the answer is tried again, and once the tries are spent the
// turn fails with that error alone: nobody stopped the run, so no interrupt line.
TEST(OneshotCodex, AConnectionResetFailsTheTurnWithItsOwnErrorAlone)
{
    CodexPlace place;
    ASSERT_EQ(place.codex("login --with-api-key", "sk-codex-home-key-1").exit_code, 0);
    OneshotProvider server("responses", R"([{"text":"Hello there","cut":"reset"}])");
    const ProgramOutput run = place.home.quarnel(
        {"-p", "hi", "--model", "gpt-6-astra@codex", "--url", server.url("/v1/responses")}, {}, "", "120");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "error: the provider is unreachable: network: Connection reset by peer\n") << run.out;
}

std::string codex_jwt(const std::string& payload)
{
    return "e30." + quarnel::cli::base64url_encode(payload) + ".sig";
}

// A ChatGPT sign-in in the own Codex home whose access token ran out long ago.
void codex_expired_signin_write(const CodexPlace& place, const std::string& tail)
{
    std::filesystem::create_directories(place.codex_home());
    std::filesystem::permissions(place.codex_home(), std::filesystem::perms::owner_all);
    const std::string id = codex_jwt(R"({"email":"me@example.com","chatgpt_account_id":"acct-1"})");
    const std::filesystem::path auth = place.codex_home() / "auth.json";
    quarnel::test::oneshot_write_file(auth, R"({"OPENAI_API_KEY":null,"tokens":{"id_token":")" + id
                                                + R"(","access_token":")" + codex_jwt(R"({"exp":1000})")
                                                + R"(","refresh_token":"R1","account_id":"acct-1","kind":"chatgpt"},)"
                                                  R"("last_refresh":"2020-01-01T00:00:00.000Z")" + tail + "}");
    std::filesystem::permissions(auth, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(OneshotCodex, AnExpiredSignInIsRenewedAndWrittenBackAsCodexReadsIt)
{
    CodexPlace place;
    codex_expired_signin_write(place, R"(,"x":[1, 2])");
    const std::string fresh = codex_jwt(R"({"exp":4102444800})");
    quarnel::test::OAuthHost tokens({{200, R"({"access_token":")" + fresh + R"(","refresh_token":"R2"})"}});
    OneshotProvider server("responses", R"([{"text":"renewed"}])");
    const ProgramOutput run = place.home.quarnel({"-p", "hi", "--model", "gpt-6-astra@codex", "--url", server.url("/v1/responses")},
                                                 {{"OPENAI_OAUTH_HOST", tokens.url("")}, {"OPENAI_OAUTH_CLIENT_ID", "app_test"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "renewed\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[r['headers'].get('authorization') for r in lines if r['method'] == 'POST']"),
              "['Bearer " + fresh + "']\n");
    const std::vector<std::string> asked = tokens.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], R"(["/oauth/token", "application/json", "{\"client_id\":\"app_test\",\"grant_type\":\"refresh_token\",\"refresh_token\":\"R1\"}"])");
    // The file keeps its order and its other members (inside `tokens` too), stays 0600, and the
    // codex program still reads it.
    const std::filesystem::path auth = place.codex_home() / "auth.json";
    const std::string after = quarnel::test::read_file(auth);
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  after, "[(list(l), l['OPENAI_API_KEY'], l['tokens']['access_token'] == '" + fresh
                             + "', l['tokens']['refresh_token'], l['tokens']['account_id'], l['tokens']['kind'], "
                               "l['last_refresh'] > '2025', l['x']) for l in lines]"),
              "[(['OPENAI_API_KEY', 'tokens', 'last_refresh', 'x'], None, True, 'R2', 'acct-1', 'chatgpt', True, [1, 2])]\n");
    EXPECT_NE(after.find(R"("x":[1, 2])"), std::string::npos) << after;
    EXPECT_EQ(mode_of(auth), 0600u);
    EXPECT_EQ(place.codex("login status").exit_code, 0);
    // Renewed once: the next turn finds the fresh token and asks nobody.
    quarnel::test::OAuthHost quiet({{500, "{}"}});
    OneshotProvider second("responses", R"([{"text":"again"}])");
    const ProgramOutput next = place.home.quarnel({"-p", "hi", "--model", "gpt-6-astra@codex", "--url", second.url("/v1/responses")},
                                                  {{"OPENAI_OAUTH_HOST", quiet.url("")}});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(quiet.requests().empty());
}

TEST(OneshotCodex, ARenewalThatCannotBeWrittenBackSaysSoAndTheTurnGoesOn)
{
    CodexPlace place;
    // A member codex's reader would choke on: the rewrite is refused, the file stays as it was.
    codex_expired_signin_write(place, R"(,"x":[1,)");
    const std::filesystem::path auth = place.codex_home() / "auth.json";
    const std::string before = quarnel::test::read_file(auth);
    const std::string fresh = codex_jwt(R"({"exp":4102444800})");
    quarnel::test::OAuthHost tokens({{200, R"({"access_token":")" + fresh + R"(","refresh_token":"R2"})"}});
    OneshotProvider server("responses", R"([{"text":"still"}])");
    const ProgramOutput run = place.home.quarnel({"-p", "hi", "--model", "gpt-6-astra@codex", "--url", server.url("/v1/responses")},
                                                 {{"OPENAI_OAUTH_HOST", tokens.url("")}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "still\n");
    EXPECT_NE(run.err.find("codex: the renewed sign-in was not written into " + auth.string()
                           + " (its auth.json is unreadable) — Codex CLI will ask you to sign in again\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(quarnel::test::read_file(auth), before);
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[r['headers'].get('authorization') for r in lines if r['method'] == 'POST']"),
              "['Bearer " + fresh + "']\n");
}

TEST(OneshotCodex, TheHomesContextWindowFromConfigTomlDecidesWhenTheHistoryFolds)
{
    const std::string script = R"([{"tool":"bash","args":{"command":"echo counted"}},{"text":"Finished"}])";
    // No file, the plain file, and the file as an editor saves it with a byte order mark and
    // CR LF line ends.
    const std::optional<std::string> files[] = {
        std::nullopt, "model_context_window = 20 # tiny\n[profiles.x]\nmodel_context_window = 1000000\n",
        "\xEF\xBB\xBFmodel_context_window = 20 # tiny\r\n[profiles.x]\r\nmodel_context_window = 1000000\r\n"};
    for (const std::optional<std::string>& file : files) {
        const bool small_window = file.has_value();
        SCOPED_TRACE(file.value_or("no config.toml"));
        CodexPlace place;
        ASSERT_EQ(place.codex("login --with-api-key", "sk-codex-home-key-1").exit_code, 0);
        place.home.settings("compact_at = 50\n");
        if (file)
            quarnel::test::oneshot_write_file(place.codex_home() / "config.toml", *file);
        OneshotProvider server("responses", script);
        // A model the built-in tables do not describe: a documented window would be the record's,
        // and a record's window governs the fold.
        const ProgramOutput run = place.home.quarnel(
            {"-p", "count once", "--model", "gpt-4.1@codex", "--url", server.url("/v1/responses")});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // 20 tokens of window: the first answer's usage already fills it past the 50% mark.
        EXPECT_EQ(run.err.find("the context was 60% full mid-turn") != std::string::npos, small_window)
            << run.err;
    }
}

TEST(OneshotCodex, LoginOfTheBareAccountRunsCodexLoginInTheOwnHome)
{
    CodexPlace place(std::map<std::string, std::string>{
        {"FAKE_CODEX_EMAIL", "me@example.com"}, {"OPENAI_API_KEY", "sk-kept"}, {"ANTHROPIC_API_KEY", "sk-gone"}});
    const ProgramOutput run = place.home.quarnel({"login", "codex"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("signed in: codex → me@example.com"), std::string::npos) << run.out;
    EXPECT_EQ(place.codex("login status").exit_code, 0);
    // codex keeps OPENAI_API_KEY only of the provider keys, and runs in the person's own home.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(place.log(), "[(l['argv'], l['env'], l['home'].endswith('/.codex')) for l in lines[:1]]"),
              "[(['login'], ['CODEX_HOME', 'OPENAI_API_KEY'], True)]\n");
}

TEST(OneshotCodex, ANamedLoginFilesAProfileAndASecondNameRenewsIt)
{
    CodexPlace place(std::map<std::string, std::string>{{"FAKE_CODEX_EMAIL", "work@example.com"}});
    const ProgramOutput first = place.home.quarnel({"login", "codex/work"});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("signed in as work@example.com → codex/work filed\n"), std::string::npos) << first.out;
    const std::filesystem::path profile = place.store() / "profiles" / "1";
    EXPECT_EQ(mode_of(profile / "auth.json"), 0600u);
    EXPECT_EQ(mode_of(profile), 0700u);
    const std::string index = quarnel::test::read_file(place.store() / "profiles.json");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(index, "[(k, v['alias'], v['disabled'], 'awaiting_login' in v) "
                                                          "for k, v in lines[0]['profiles'].items()]"),
              "[('1', 'work', False, False)]\n");
    // The staging home is gone once the sign-in is filed.
    for (const auto& entry : std::filesystem::directory_iterator(place.user_home() / "config" / "quarnel"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".codex-sign-in-")) << entry.path();

    const ProgramOutput again = place.home.quarnel({"login", "codex/other"});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("→ codex/work renewed; codex/other was not filed\n"), std::string::npos) << again.out;

    OneshotProvider server("responses", R"([{"text":"from work"}])");
    const ProgramOutput turn =
        place.home.quarnel({"-p", "hi", "--model", "gpt-6-astra@codex/work", "--url", server.url("/v1/responses")});
    ASSERT_EQ(turn.exit_code, 0) << turn.err;
    EXPECT_EQ(turn.out, "from work\n");

    const ProgramOutput out = place.home.quarnel({"logout", "codex/work"});
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_NE(out.out.find("signed out: codex/work (profile 1)"), std::string::npos) << out.out;
    EXPECT_FALSE(std::filesystem::exists(profile));
}

// Another sign-in files codex/work for the same e-mail while this one runs `codex login`: this
// one renews it, and its line says so without calling codex/work unfiled.
TEST(OneshotCodex, ANameFiledMeanwhileIsTheOneRenewed)
{
    CodexPlace place(std::map<std::string, std::string>{{"FAKE_CODEX_EMAIL", "work@example.com"}});
    const std::filesystem::path racing = place.tools / "codex-racing";
    quarnel::test::oneshot_write_file(
        racing, "#!/bin/sh\nif [ \"$1\" = login ] && [ ! -e \"$MARK\" ]; then : > \"$MARK\"; "
                "QUARNEL_CODEX=\"$PLAIN\" \"$Q\" login codex/work </dev/null >/dev/null 2>&1; fi\nexec \"$PLAIN\" \"$@\"\n");
    std::filesystem::permissions(racing, std::filesystem::perms::owner_all);
    const ProgramOutput run = place.home.quarnel(
        {"login", "codex/work"},
        {{"QUARNEL_CODEX", racing.string()}, {"PLAIN", (place.tools / "codex").string()}, {"MARK", (place.tools / "mark").string()}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("signed in as work@example.com → codex/work renewed\n"), std::string::npos) << run.out;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(quarnel::test::read_file(place.store() / "profiles.json"),
                                                  "sorted((k, v['alias']) for k, v in lines[0]['profiles'].items())"),
              "[('1', 'work')]\n");
}

TEST(OneshotCodex, AFailedOrEmailLessSignInFilesNothingAndLeavesNoTokens)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
    };
    const Case cases[] = {
        {{{"FAKE_CODEX_FAIL", "1"}}, "codex/x: `codex login` ended with 3"},
        {{{"FAKE_CODEX_EMAIL", ""}}, "codex/x: codex named no email for the sign-in: nothing was changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CodexPlace place(c.env);
        const ProgramOutput run = place.home.quarnel({"login", "codex/x"});
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.out.find(c.line + "\n"), std::string::npos) << run.out << run.err;
        EXPECT_FALSE(std::filesystem::exists(place.store() / "profiles.json"));
        for (const auto& entry : std::filesystem::directory_iterator(place.user_home() / "config" / "quarnel"))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".codex-sign-in-")) << entry.path();
    }
}

TEST(OneshotCodex, LogoutOfTheBareAccountPointsToCodexAndRunsNothing)
{
    CodexPlace place;
    const ProgramOutput run = place.home.quarnel({"logout", "codex"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.out.find("the bare codex is your own `codex`: `codex logout`"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(place.tools / "log"));
}

// Both sign-ins are accounts `quarnel auth` lists: the codex program's own home and the profile
// a named login filed; a home whose file others can read is said to be so, at login and in the list.
TEST(OneshotCodex, TheAccountListShowsBothSignInsAndWhatIsWrongWithAFile)
{
    CodexPlace place(std::map<std::string, std::string>{{"FAKE_CODEX_EMAIL", "me@example.com"}});
    ASSERT_EQ(place.home.quarnel({"login", "codex"}).exit_code, 0);
    ASSERT_EQ(place.home.quarnel({"login", "codex/work"}).exit_code, 0);
    const ProgramOutput listed = place.home.quarnel({"auth"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("  codex                oauth  external Codex CLI · default home · me@example.com —\n"
                              "  codex/work           oauth  drovik profile work · me@example.com —\n"),
              std::string::npos)
        << listed.out;

    std::filesystem::permissions(place.codex_home() / "auth.json", std::filesystem::perms(0644));
    const ProgramOutput open = place.home.quarnel({"auth"});
    const std::string said = "codex: " + (place.codex_home() / "auth.json").string() +
                             ": readable by other users; not read (chmod 600 it)\n";
    EXPECT_NE(open.out.find("  " + said), std::string::npos) << open.out;
    EXPECT_EQ(open.out.find("external Codex CLI"), std::string::npos) << open.out;

    const ProgramOutput login = place.home.quarnel({"login", "codex"}, {{"FAKE_CODEX_MODE", "644"}});
    EXPECT_NE(login.exit_code, 0);
    EXPECT_NE(login.out.find(said), std::string::npos) << login.out << login.err;
    EXPECT_EQ(login.out.find("nobody is signed in"), std::string::npos) << login.out;
}

} // namespace
