// The login, logout and auth commands of the built program, each run against a private
// configuration directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

std::string read_text(const std::filesystem::path& path)
{
    // One line of JSON; whether it ends with a line feed is not what these tests look at.
    std::string bytes = quarnel::test::read_file(path);
    while (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    return bytes;
}

void write_text(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The variables that would change what the commands find, removed so that the test's own
// environment does not leak in.
const std::vector<std::string> LEAKY = {"BRAVE_API_KEY", "FIRECRAWL_API_KEY", "EXA_API_KEY", "LINEAR_API_KEY",
                                        "RUCAPTCHA_API_KEY", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES",
                                        "QUARNEL_LINEAR_ENDPOINT", "QUARNEL_LINEAR_OAUTH_HOST"};

ProgramOutput run_in(const TempDir& dir, std::vector<std::string> args, std::string stdin_text = {},
                     std::map<std::string, std::string> env = {})
{
    ProgramRun run;
    run.args = std::move(args);
    run.env = std::move(env);
    run.env["QUARNEL_CONFIG_DIR"] = dir.path().string();
    run.unset = LEAKY;
    run.env["QUARNEL_NO_BROWSER"] = "1";
    run.stdin_text = std::move(stdin_text);
    return quarnel::test::run_quarnel(run);
}

std::string auth_path(const TempDir& dir) { return (dir / "auth.json").string(); }

TEST(LoginCommand, ServiceKeyIsWrittenDownPrivately)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        std::string shown;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {{"login", "brave", "--key", "XYZ"}, "", "brave",
         R"({"version":2,"providers":{"brave":{"type":"api-key","key":"XYZ"}}})"},
        // Only the first line is the key; what follows stays unread.
        {{"login", "brave", "--key", "-"}, "  K-from-stdin \nsecond line\n", "brave",
         R"({"version":2,"providers":{"brave":{"type":"api-key","key":"K-from-stdin"}}})"},
        // Stored under the name as typed, shown under the service's own name.
        {{"login", "2captcha", "--key", "c"}, "", "rucaptcha",
         R"({"version":2,"providers":{"2captcha":{"type":"api-key","key":"c"}}})"},
        {{"login", "exa/work", "--key", " e "}, "", "exa",
         R"({"version":2,"providers":{"exa/work":{"type":"api-key","key":"e"}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TempDir dir;
        const ProgramOutput run = run_in(dir, c.args, c.stdin_text);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "service key written down: " + c.shown + " → " + auth_path(dir) +
                               "\nnothing to check safely; no paid probe was sent\n");
        EXPECT_EQ(read_text(dir / "auth.json"), c.stored);
        EXPECT_EQ(quarnel::platform::file_mode(dir / "auth.json"), std::optional<unsigned>(0600));
    }
}

TEST(LoginCommand, RefusalsStoreNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"login", "brave", "--key", ""}, "", "quarnel: the API key is empty\n"},
        {{"login", "brave", "--key", " \t "}, "", "quarnel: the API key is empty\n"},
        {{"login", "exa", "--key", "-"}, "\nlater\n", "quarnel: the API key is empty\n"},
        {{"login", "exa", "--key", "-"}, "", "quarnel: the API key is empty\n"},
        {{"login", "exa", "--key", "-"}, "\xff\xfe\n",
         "quarnel: --key -: the key was not read from stdin: the bytes are not UTF-8\n"},
        {{"login", "exa"}, "", "exa: pass --key - (the key on stdin) or sign in from a terminal\n"},
        {{"login", "firecrawl", "--model", "x", "--key", "k"}, "",
         "firecrawl: web services accept an API key only, without a chat model\n"},
        {{"login", "brave/env", "--key", "k"}, "",
         "quarnel: `brave/env` is a key from an environment variable: auth.json never has such an account\n"},
        {{"login", "linear/env"}, "",
         "quarnel: `linear/env` is a key from an environment variable: auth.json never has such an account\n"},
        {{"login", "linear", "--model", "m"}, "", "linear: Linear has no chat models\n"},
        {{"auth", "use", "brave"}, "",
         "brave: web-only account; no chat models, session default or balance probe\n"},
        {{"auth", "models", "linear"}, "",
         "linear: issues-only account; no chat models, session default or balance probe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir dir;
        const ProgramOutput run = run_in(dir, c.args, c.stdin_text);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
    }
}

TEST(LoginCommand, CheckOfAServiceSendsNothingAndSaysWhetherAKeyIsThere)
{
    const std::string stored = R"({"version":2,"providers":{"firecrawl/work":{"type":"api-key","key":"f"}}})";
    struct Case {
        std::string account;
        std::map<std::string, std::string> env;
        bool stored_entry;
        int code;
    };
    const std::vector<Case> cases = {
        {"brave", {{"BRAVE_API_KEY", "b"}}, false, 0},
        {"brave/env", {{"BRAVE_API_KEY", "b"}}, false, 0},
        {"brave/work", {{"BRAVE_API_KEY", "b"}}, false, 1},
        {"brave", {{"BRAVE_API_KEY", "  "}}, false, 1},
        {"brave", {}, false, 1},
        {"firecrawl/work", {}, true, 0},
        // The env alias counts only the variable, never a stored entry.
        {"firecrawl/env", {}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        TempDir dir;
        if (c.stored_entry)
            write_text(dir / "auth.json", stored);
        const ProgramOutput run = run_in(dir, {"auth", "check", c.account}, "", c.env);
        EXPECT_EQ(run.exit_code, c.code) << run.err;
        EXPECT_EQ(run.out, c.account + (c.code == 0 ? ": nothing to check safely; no paid probe was sent\n"
                                                    : ": no key; add one with quarnel login\n"));
    }
}

TEST(LoginCommand, LinearWithAnUnreachableServiceSaysSo)
{
    TempDir dir;
    // Nothing listens on port 1: every request of these commands fails at once.
    const std::map<std::string, std::string> dead{{"QUARNEL_LINEAR_ENDPOINT", "http://127.0.0.1:1/graphql"},
                                                  {"QUARNEL_LINEAR_OAUTH_HOST", "http://127.0.0.1:1"}};
    ProgramOutput run = run_in(dir, {"auth", "check", "linear"}, "", dead);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "linear: no key; add one with quarnel login linear\n");

    std::map<std::string, std::string> keyed = dead;
    keyed["LINEAR_API_KEY"] = "lin";
    run = run_in(dir, {"auth", "check", "linear"}, "", keyed);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "linear: linear: request failed (network, cancellation or deadline)\n");

    run = run_in(dir, {"login", "linear", "--paste"}, "", dead);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with("quarnel: nothing was pasted — the code or the callback URL is needed\n")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));

    // A typed key is kept; the check that could not run is only a warning.
    run = run_in(dir, {"login", "linear/team", "--key", "lin_k"}, "", dead);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "service key written down: linear → " + auth_path(dir) +
                           "\nattention: linear: request failed (network, cancellation or deadline)\n");
    EXPECT_NE(read_text(dir / "auth.json").find(R"("linear/team":{"type":"api-key","key":"lin_k"})"),
              std::string::npos);
}

TEST(LoginCommand, LogoutForgetsAndPromotes)
{
    TempDir dir;
    const auto store = [&](std::string_view providers) {
        write_text(dir / "auth.json", R"({"version":2,"providers":{)" + std::string(providers) + "}}");
    };
    const std::string k = R"({"type":"api-key","key":"k"})";

    store(R"("openai":)" + k + R"(,"openai/work":)" + k + R"(,"openai/home":)" + k);
    ProgramOutput run = run_in(dir, {"logout", "openai"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "quarnel: openai has several accounts: openai, openai/work, openai/home — name one, "
                       "`logout openai --primary` or `logout openai --all`\n");

    run = run_in(dir, {"logout", "openai", "--primary"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "forgotten: openai; openai/work became the primary one\n");
    EXPECT_EQ(read_text(dir / "auth.json"),
              R"({"version":2,"providers":{"openai":)" + k + R"(,"openai/home":)" + k + "}}");

    run = run_in(dir, {"logout", "openai/work"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "quarnel: `openai/work` was not saved anyway; openai has: openai, openai/home\n");

    run = run_in(dir, {"logout", "openai/work", "--all"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "quarnel: --all forgets every account of a provider: `logout openai --all`\n");

    run = run_in(dir, {"logout", "openai", "--all"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "forgotten: openai, openai/home\n");

    run = run_in(dir, {"logout", "--all"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "there were no credentials\n");

    run = run_in(dir, {"login", "brave", "--key", "b"});
    ASSERT_EQ(run.exit_code, 0);
    run = run_in(dir, {"logout", "brave"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "forgotten: brave\n");
}

TEST(LoginCommand, PickerWithoutAConsoleNamesEveryChoice)
{
    TempDir dir;
    const ProgramOutput run = run_in(dir, {"login"});
    EXPECT_EQ(run.exit_code, 2);
    ASSERT_TRUE(run.out.starts_with("quarnel: name the provider: ")) << run.out;
    EXPECT_TRUE(run.out.ends_with(", firecrawl, brave, tavily, exa, onion, context.dev, rucaptcha, linear\n"))
        << run.out;
    EXPECT_NE(run.out.find("deepseek, "), std::string::npos);
}

TEST(LoginCommand, DirectoryStoreAndHandOverFailures)
{
    TempDir dir;
    {
        ProgramRun bare;
        bare.args = {"login", "brave", "--key", "k"};
        bare.unset = {"QUARNEL_CONFIG_DIR", "XDG_CONFIG_HOME", "APPDATA", "HOME"};
        const ProgramOutput run = quarnel::test::run_quarnel(bare);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "quarnel: nowhere to keep the credentials: set HOME or XDG_CONFIG_HOME\n");
    }
    // A damaged auth.json is set aside, named once, and a whole one written with what read.
    write_text(dir / "auth.json", "{\"version\":2,");
    ProgramOutput run = run_in(dir, {"login", "brave", "--key", "k"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.out.starts_with("quarnel: " + auth_path(dir) + ": UnexpectedEnd at byte 13 — the damaged file is kept as " +
                                    auth_path(dir) + ".broken; auth.json was written whole with the accounts that read\n"
                                    "service key written down: brave → " + auth_path(dir) + "\n"))
        << run.out;
    EXPECT_EQ(read_text(dir / "auth.json.broken"), "{\"version\":2,");
    EXPECT_EQ(read_text(dir / "auth.json"), "{\"version\":2,\"providers\":{\"brave\":{\"type\":\"api-key\",\"key\":\"k\"}}}");

    std::filesystem::remove(dir / "auth.json");
    // A claude-code slot signs in through claude, which this place does not have.
    run = run_in(dir, {"login", "claude-code/a"}, {},
                 {{"QUARNEL_CLAUDE", (dir / "no-claude").string()}, {"XDG_DATA_HOME", (dir / "data").string()}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Claude Code: `claude auth login --claudeai`\n"
                       "Claude Code did not start (No such file or directory); install the official Claude CLI\n");
    // agy keeps the person's own sign-in: only a slot signs out here.
    run = run_in(dir, {"logout", "agy-cli"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "agy-cli manages its own sign-in outside auth.json; sign out using agy itself\n");
    // codex signs in through the codex program, which this place does not have.
    run = run_in(dir, {"login", "codex"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "`codex` is not on PATH: `npm install -g @openai/codex`\n");
    // A model provider's account goes on to the provider verbs: here it has no key to check.
    run = run_in(dir, {"auth", "check", "deepseek"}, {}, {{"DEEPSEEK_API_KEY", ""}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "deepseek             no key\n");
    EXPECT_EQ(run.err, "");
}

// The views of the accounts name a damaged auth.json before what did read, and leave the file
// as it is: only a command that writes sets it aside.
TEST(LoginCommand, ViewsOfADamagedStoreNameTheDamage)
{
    TempDir dir;
    const std::string cut = R"({"version":2,"providers":{"brave":{"type":"api-key","key":"b1"},"deepseek":{"type":"api-key","key":"sk-cu)";
    write_text(dir / "auth.json", cut);
    const std::string damage = "quarnel: " + auth_path(dir) + ": deepseek: UnexpectedEnd at byte 30\n";
    struct Case {
        std::vector<std::string> args;
        std::string then; // the line after the damage's
        int exit_code;
    };
    const Case cases[] = {
        {{"auth"}, "  account              login  source                           model\n", 0},
        {{"auth", "check"}, "brave                nothing to check safely; no paid probe was sent\n", 0},
        {{"auth", "check", "deepseek"}, "deepseek             no key\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProgramOutput run = run_in(dir, c.args, {}, {{"DEEPSEEK_API_KEY", ""}});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(damage + c.then)) << run.out;
        EXPECT_EQ(read_text(dir / "auth.json"), cut);
        EXPECT_FALSE(std::filesystem::exists(dir / "auth.json.broken"));
    }
}

TEST(LoginCommand, HistoryModeNeedsASavedKey)
{
    TempDir dir;
    ProgramOutput run = run_in(dir, {"login", "gemini-interactions", "--interactions-history", "cloud"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "quarnel: history mode requires a saved gemini-interactions API key; add one with "
                       "`quarnel login gemini-interactions[/alias]`\n");

    // A key of blanks is no key to keep a mode for: the file stays as it is.
    const std::string blank = R"({"version":2,"providers":{"gemini-interactions":{"type":"api-key","key":"  "}}})";
    write_text(dir / "auth.json", blank);
    run = run_in(dir, {"login", "gemini-interactions", "--interactions-history", "cloud"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.out.starts_with("quarnel: history mode requires a saved gemini-interactions API key")) << run.out;
    EXPECT_EQ(read_text(dir / "auth.json"), blank);

    write_text(dir / "auth.json",
               R"({"version":2,"providers":{"gemini-interactions":{"type":"api-key","key":"g"}}})");
    run = run_in(dir, {"login", "gemini-interactions", "--interactions-history", "cloud"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "gemini-interactions: Cloud history: Google stores Interactions for chaining\n");
    EXPECT_NE(read_text(dir / "auth.json").find("interactions_store"), std::string::npos);
}

// Another writer holding auth.json.lock makes the login wait its full time and then refuse
// with the lock's message, leaving the file untouched.
TEST(LoginCommand, HeldLockRefusesAfterTheWait)
{
    TempDir dir;
    ProgramRun run;
    run.args = {"-c", "exec 8>>\"$1/auth.json.lock\" && flock -x 8 && \"$2\" login brave --key k 8>&-",
                "sh", dir.path().string(), quarnel::test::quarnel_path()};
    run.env["QUARNEL_CONFIG_DIR"] = dir.path().string();
    run.unset = LEAKY;
    const ProgramOutput out = quarnel::test::run_program("/bin/sh", run);
    EXPECT_EQ(out.exit_code, 1) << out.err;
    EXPECT_NE(out.out.find("is being written by another quarnel"), std::string::npos) << out.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
}

} // namespace
