// `quarnel auth`, `quarnel auth use` and `quarnel auth import` through the built program, each in
// fresh HOME and XDG folders with no provider key in the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/credentials/providers.h"
#include "tests/support/read_file.h"
#include "text/base64.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::read_file;
using quarnel::test::TempDir;

struct AuthHome {
    TempDir root;
    std::filesystem::path config() const { return root / "xdg" / "quarnel"; }

    ProgramOutput run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      std::string stdin_text = {}) const
    {
        ProgramRun run;
        run.stdin_text = std::move(stdin_text);
        run.args = std::move(args);
        run.env = std::move(env);
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.env["XDG_DATA_HOME"] = (root / "data").string();
        run.env["XDG_CACHE_HOME"] = (root / "cache").string();
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA",
                     "LINEAR_API_KEY", "QUARNEL_AGY"};
        for (const quarnel::accounts::ProviderSpec& row : quarnel::accounts::PROVIDER_TABLE)
            for (std::string_view name : row.key_vars)
                if (!name.empty() && !run.env.contains(std::string(name)))
                    run.unset.emplace_back(name);
        return quarnel::test::run_quarnel(run);
    }
};

void auth_write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string auth_line_starting(const std::string& out, const std::string& start)
{
    for (const std::string& line : quarnel::test::output_lines(out))
        if (line.starts_with(start))
            return line;
    return {};
}

TEST(AuthAccountsProgram, AnEnvironmentAliasIsNeverStored)
{
    const AuthHome home;
    const ProgramOutput run = home.run({"auth", "use", "openai/env"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "quarnel: `openai/env` is a key from an environment variable: auth.json never has such an "
                       "account\n");
    EXPECT_FALSE(std::filesystem::exists(home.config() / "auth.json"));
}

TEST(AuthAccountsProgram, AStoredKeyBecomesTheDefaultStartAndTheTableMarksIt)
{
    const AuthHome home;
    EXPECT_EQ(home.run({"logout", "--all"}).out, "there were no credentials\n");

    const ProgramOutput login = home.run({"login", "deepseek", "--key", "sk-test-123", "--no-check"});
    ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
    // Said once, on standard error, because the key was typed on the command line.
    EXPECT_EQ(login.err, "quarnel: attention: a key given as `--key KEY` is visible in the process list and stays in "
                         "the shell history; `--key -` reads it from stdin\n");
    EXPECT_EQ((std::filesystem::status(home.config() / "auth.json").permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const ProgramOutput use = home.run({"auth", "use", "deepseek"});
    ASSERT_EQ(use.exit_code, 0) << use.out;
    EXPECT_TRUE(use.out.starts_with("default start: deepseek (")) << use.out;
    EXPECT_EQ(quarnel::test::output_lines(use.out).size(), 1u);
    EXPECT_TRUE(contains(read_file(home.config() / "auth.json"), R"("use":"deepseek")"));

    const ProgramOutput table = home.run({"auth"});
    ASSERT_EQ(table.exit_code, 0) << table.out;
    EXPECT_TRUE(table.out.starts_with("  account              login  source                           model\n"))
        << table.out;
    EXPECT_TRUE(auth_line_starting(table.out, "● deepseek             key    auth.json ").size() > 0) << table.out;
    EXPECT_EQ(auth_line_starting(table.out, "  openai "), "  openai               —      none                             —");
    EXPECT_TRUE(contains(table.out, "\n● — `quarnel` without flags starts from it: a key in the environment as "
                                    "`provider/env`, otherwise `auth use`\n\nstorage: " +
                                        (home.config() / "auth.json").string() + "\n"));

    // A key in the environment wins over the stored default, and `auth use` says so.
    const ProgramOutput with_key = home.run({"auth"}, {{"OPENAI_API_KEY", "sk-env"}});
    EXPECT_TRUE(auth_line_starting(with_key.out, "● openai/env ").starts_with("● openai/env           key    OPENAI_API_KEY"))
        << with_key.out;
    EXPECT_TRUE(auth_line_starting(with_key.out, "  deepseek ").size() > 0);
    const ProgramOutput warned = home.run({"auth", "use", "deepseek"}, {{"OPENAI_API_KEY", "sk-env"}});
    EXPECT_EQ(auth_line_starting(warned.out, "attention:"),
              "attention: OPENAI_API_KEY is set in the environment — while it is there, a run without flags starts "
              "from openai/env");
}

TEST(AuthAccountsProgram, UseRefusesAnAccountThatIsNotStored)
{
    const AuthHome home;
    // A key read from standard input leaves nothing to warn about.
    const ProgramOutput login = home.run({"login", "deepseek", "--key", "-", "--no-check"}, {}, "sk-1\n");
    ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
    EXPECT_EQ(login.err, "");
    const std::string before = read_file(home.config() / "auth.json");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"auth", "use", "deepseek/work"},
         "quarnel: there is no account \"deepseek/work\" in the store: sign in `quarnel login deepseek/work`\n"},
        {{"auth", "use"}, "quarnel: name the account: quarnel auth use provider[/alias]\n"},
    };
    for (const Case& c : cases) {
        const ProgramOutput run = home.run(c.args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(read_file(home.config() / "auth.json"), before);
}

// A sign-in is listed by the label stored with it, else by the e-mail address its access token
// carries; a label that would act on the terminal is shown harmless.
TEST(AuthAccountsProgram, ASignInIsListedByItsLabelElseByItsTokensAddress)
{
    const auto token = [](std::string_view payload) {
        std::string body;
        quarnel::text::base64_encode(body, payload);
        return "eyJhbGciOiJub25lIn0." + body + ".sig";
    };
    const std::string mailed = token(R"({"email":"tok@example.com"})");
    const AuthHome home;
    auth_write(home.config() / "auth.json",
               R"({"providers":{)"
               R"("openai":{"type":"oauth","access":")" + mailed + R"(","refresh":"r"},)"
               R"("openai/work":{"type":"oauth","access":")" + mailed + R"(","refresh":"r","account":"team-label","id":"acct_1"},)"
               R"("openai/bare":{"type":"oauth","access":")" + token(R"({"sub":"12345"})") + R"(","refresh":"r"},)"
               R"("openai/opaque":{"type":"oauth","access":"not-a-token","refresh":"r"},)"
               R"("openai/odd":{"type":"oauth","access":"a","refresh":"r","account":"x[2Jy"},)"
               R"("openai/key":{"key":"sk-1"}}})");
    const ProgramOutput table = home.run({"auth"});
    ASSERT_EQ(table.exit_code, 0) << table.out;
    struct Case {
        std::string account;
        std::string source;
    };
    const Case cases[] = {
        {"openai ", "oauth  auth.json · tok@example.com"},
        {"openai/work ", "oauth  auth.json · team-label"},
        {"openai/bare ", "oauth  auth.json "},
        {"openai/opaque ", "oauth  auth.json "},
        {"openai/odd ", "oauth  auth.json · x^[[2Jy"},
        {"openai/key ", "key    auth.json "},
    };
    for (const Case& c : cases) {
        const std::string row = auth_line_starting(table.out, "  " + c.account);
        ASSERT_FALSE(row.empty()) << c.account << "\n" << table.out;
        EXPECT_EQ(row.substr(23, c.source.size()), c.source) << row;
    }
}

// A default start chosen in a damaged auth.json sets the file aside and says where, as every
// writer of the file does: the account that did not read is only in the copy now.
TEST(AuthAccountsProgram, UseInADamagedStoreSaysWhereTheFileIsKept)
{
    const AuthHome home;
    const std::string cut =
        R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-1"},"deepseek":{"type":"api-key","ke)";
    auth_write(home.config() / "auth.json", cut);
    const ProgramOutput run = home.run({"auth", "use", "openai"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string path = (home.config() / "auth.json").string();
    EXPECT_TRUE(run.out.starts_with("quarnel: " + path + ": deepseek: ")) << run.out;
    EXPECT_TRUE(contains(run.out, " — the damaged file is kept as " + path +
                                      ".broken; auth.json was written whole with the accounts that read\n"
                                      "default start: openai ("))
        << run.out;
    EXPECT_EQ(read_file(home.config() / "auth.json.broken"), cut);
    EXPECT_TRUE(contains(read_file(home.config() / "auth.json"), R"("use":"openai")"));
}

TEST(AuthAccountsProgram, UseOfAnAgyAccountSaysFirstWhatKeepsItFromStarting)
{
    const AuthHome home;
    // A PATH without agy on it, so only QUARNEL_AGY can name the program.
    const std::filesystem::path bare = home.root / "bare-path";
    std::filesystem::create_directories(bare);
    const std::map<std::string, std::string> no_agy = {{"PATH", bare.string()}};
    const std::map<std::string, std::string> agy = {{"PATH", bare.string()}, {"QUARNEL_AGY", "/bin/true"}};
    const std::string advice = "is not stored in auth.json; run `quarnel --model <MODEL>@";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string out;
    };
    const Case cases[] = {
        {{"auth", "use", "agy-cli/one"}, no_agy,
         "quarnel: agy executable not found; install agy or set QUARNEL_AGY to its absolute path\n"},
        {{"auth", "use", "agy-cli"}, no_agy,
         "quarnel: agy executable not found; install agy or set QUARNEL_AGY to its absolute path\n"},
        {{"auth", "use", "agy-cli/one"}, agy,
         "quarnel: there is no agy-cli slot agy-cli/one: run `quarnel login agy-cli/one`, or «+ add an account» in "
         "/accounts\n"},
        {{"auth", "use", "agy-cli"}, agy,
         "quarnel: agy-cli " + advice + "agy-cli` or set `default = \"<MODEL>@agy-cli\"` in settings.toml\n"},
    };
    for (const Case& c : cases) {
        const ProgramOutput run = home.run(c.args, c.env);
        EXPECT_EQ(run.exit_code, 2) << c.args.back();
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_FALSE(std::filesystem::exists(home.config() / "auth.json"));
}

TEST(AuthAccountsProgram, ImportTakesOnlyWhatThisSideLacks)
{
    const AuthHome home;
    const std::filesystem::path empty = home.root / "empty";
    std::filesystem::create_directories(empty);
    const ProgramOutput nothing = home.run({"auth", "import", empty.string()});
    EXPECT_EQ(nothing.exit_code, 2);
    EXPECT_EQ(nothing.out, "quarnel: " + empty.string() + ": no auth.json, models.toml, settings.toml there\n");

    ASSERT_EQ(home.run({"login", "openai", "--key", "sk-mine", "--no-check"}).exit_code, 0);
    const std::filesystem::path there = home.root / "there";
    auth_write(there / "auth.json",
               R"({"version":2,"use":"deepseek","providers":{"deepseek":{"type":"api-key","key":"sk-test-123"},)"
               R"("openai":{"type":"api-key","key":"sk-theirs"}}})");
    auth_write(there / "settings.toml", "advisor = \"deepseek-flash@deepseek\"\n");
    const std::string into = "from " + there.string() + "\ninto " + home.config().string() + "\n";
    const std::string lists = "  accounts   deepseek\n"
                              "  default    deepseek\n"
                              "  settings   advisor = deepseek-flash@deepseek\n"
                              "  kept here  openai\n"
                              "             (another key under the same address: this side's stays)\n";

    const std::string before = read_file(home.config() / "auth.json");
    const ProgramOutput dry = home.run({"auth", "import", there.string(), "--dry-run"});
    ASSERT_EQ(dry.exit_code, 0) << dry.out;
    EXPECT_EQ(dry.out, into + lists + "would take the above; --dry-run: nothing written\n");
    EXPECT_EQ(read_file(home.config() / "auth.json"), before);
    EXPECT_FALSE(std::filesystem::exists(home.config() / "settings.toml"));

    const ProgramOutput taken = home.run({"auth", "import", there.string()});
    ASSERT_EQ(taken.exit_code, 0) << taken.out;
    EXPECT_EQ(taken.out, into + lists + "taken: only what this side lacked\n");
    const std::string auth = read_file(home.config() / "auth.json");
    EXPECT_TRUE(contains(auth, R"("key":"sk-mine")")) << auth;
    EXPECT_TRUE(contains(auth, R"("deepseek":{"type":"api-key","key":"sk-test-123"})")) << auth;
    EXPECT_TRUE(contains(read_file(home.config() / "settings.toml"), "advisor = \"deepseek-flash@deepseek\""));

    const ProgramOutput again = home.run({"auth", "import", there.string()});
    EXPECT_EQ(again.out, into +
                             "  same here  deepseek\n  kept here  openai\n"
                             "             (another key under the same address: this side's stays)\n"
                             "nothing to take: this side has it all\n");
}

// An import into a damaged auth.json sets the file aside as every writer does, and says so once.
TEST(AuthAccountsProgram, ImportIntoADamagedStoreSaysWhereTheFileIsKept)
{
    const AuthHome home;
    const std::string cut = R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-mi)";
    auth_write(home.config() / "auth.json", cut);
    const std::filesystem::path there = home.root / "there";
    auth_write(there / "auth.json", R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-1"}}})");
    const ProgramOutput run = home.run({"auth", "import", there.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string path = (home.config() / "auth.json").string();
    EXPECT_TRUE(run.out.starts_with("quarnel: " + path + ": openai: UnexpectedEnd at byte 30 — the damaged file is kept as " +
                                    path + ".broken; auth.json was written whole with the accounts that read\n"
                                    "from " + there.string() + "\n"))
        << run.out;
    EXPECT_EQ(read_file(home.config() / "auth.json.broken"), cut);
    EXPECT_TRUE(contains(read_file(home.config() / "auth.json"), R"("deepseek":{"type":"api-key","key":"sk-1"})"));
}

TEST(AuthAccountsProgram, ImportRefusesBeforeWritingWhenThisSideHasABrokenFile)
{
    struct Case {
        std::string file;
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"settings.toml", "advisor = \"unclosed\n", "fix the file and try again"},
        {"models.toml", "version = 99\n", "catalog version is unsupported"},
        {"settings.toml", "# caf\xe9\nbell = \"on\"\n", "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const AuthHome home;
        auth_write(home.config() / c.file, c.text);
        const std::filesystem::path there = home.root / "there";
        auth_write(there / "auth.json", R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-1"}}})");
        const ProgramOutput run = home.run({"auth", "import", there.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(run.out.starts_with("quarnel: ") && contains(run.out, c.says)) << run.out;
        EXPECT_FALSE(std::filesystem::exists(home.config() / "auth.json"));
        EXPECT_EQ(read_file(home.config() / c.file), c.text);
    }
}

// A line of settings.toml that the reader does not take (here an account's name longer than a
// name may be) is the person's own, and an import that rewrites the file keeps it.
TEST(AuthAccountsProgram, ImportKeepsTheSettingsLinesItDoesNotRead)
{
    const AuthHome home;
    const std::string names = "[names]\n\"openai\" = \"the production account of the whole team\"\n";
    auth_write(home.config() / "settings.toml", "# mine\n" + names);
    const std::filesystem::path there = home.root / "there";
    auth_write(there / "settings.toml", "advisor = \"deepseek-flash@deepseek\"\n");
    const ProgramOutput run = home.run({"auth", "import", there.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(read_file(home.config() / "settings.toml"), "# mine\nadvisor = \"deepseek-flash@deepseek\"\n" + names);
}

TEST(AuthAccountsProgram, ImportSourcesThisSystemDoesNotHaveAreNamedAsMissing)
{
    const AuthHome home;
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"auth", "import", " wsl "},
         "quarnel: no WSL distribution with ~/.config/quarnel holding those files; name the directory by hand: "
         "`quarnel auth import DIR`\n"},
        {{"auth", "import", "wsl:Ubuntu"},
         "quarnel: no ~/.config/quarnel with those files in the WSL distribution Ubuntu; name the directory by hand: "
         "`quarnel auth import DIR`\n"},
        {{"auth", "import", home.config().string()}, "quarnel: " + home.config().string() + " is this side's own directory\n"},
    };
    for (const Case& c : cases) {
        const ProgramOutput run = home.run(c.args);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_EQ(run.out, c.out);
    }
}

} // namespace
