// `quarnel doctor` through the built program: its words and usage, the Antigravity sign-in, the
// Muse key asked of a stand-in, the Claude Code program found on PATH (a script standing in for
// it) with its version, roll-back builds and initialize handshake, and the versions store.
#include <gtest/gtest.h>

#include "accounts/credentials/auth_store.h"
#include "tests/support/model_list_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;

// Compared with the whole standard output, so a changed word, wrap or line order in the program's
// usage has to be changed here too.
const std::string DOCTOR_USAGE =
    "usage: quarnel doctor claude-code [ACCOUNT] [--latest|--update]\n"
    "the person's claude without a model: the program, its version against the\n"
    "one checked, the versions to roll back to, and the handshake — whom it is\n"
    "signed in as; --latest also asks claude.ai for the latest version\n"
    "--update runs `claude update` now and says the version before and after\n"
    "(quarnel runs it itself when the API refuses the version, and once a day\n"
    "at rest: claude_code_update = \"off\" stops that)\n"
    "quarnel doctor muse: Muse Code credentials and endpoint; checks the key\n"
    "online (no quota) and re-mints a rejected one\n"
    "quarnel doctor antigravity: its endpoint and sign-in, nothing started\n"
    "quarnel doctor agy-cli [ACCOUNT]: agy binary, isolated home, token and usage\n"
    "quarnel doctor versions [--prune]: quarnel's installed versions, which are\n"
    "surplus; --prune removes them\n";

// The same thirteen lines as a Russian reader gets them.
const std::string DOCTOR_USAGE_RU =
    "использование: quarnel doctor claude-code [АККАУНТ] [--latest|--update]\n"
    "claude пользователя без модели: программа, её версия в сравнении с проверенной,\n"
    "версии для отката и рукопожатие — под чьим именем выполнен вход;\n"
    "--latest ещё спрашивает у claude.ai последнюю версию\n"
    "--update сразу запускает `claude update` и называет версию до и после\n"
    "(quarnel запускает его сам, когда API отвергает версию, и раз в сутки\n"
    "в покое: claude_code_update = \"off\" это отключает)\n"
    "quarnel doctor muse: учётные данные и адрес Muse Code; проверяет ключ\n"
    "онлайн (без расхода квоты) и заново выпускает отвергнутый\n"
    "quarnel doctor antigravity: его адрес и вход, ничего не запускается\n"
    "quarnel doctor agy-cli [АККАУНТ]: программа agy, отдельный каталог, токен и квота\n"
    "quarnel doctor versions [--prune]: установленные версии quarnel и лишние из них;\n"
    "--prune удаляет лишние\n";

// Runs the built program as a child process in a directory tree of its own. SetUp makes the tree
// anew for each test, store_key fills the account store in it, and run starts `quarnel doctor`
// with an environment that points into it. Tests add their own scripts, versions or logs under
// base before calling run, and then compare the output and exit code.
class DoctorProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resolves links in the temporary path itself: the reports print resolved paths, and the
        // tests compare them as text.
        base = fs::canonical(tmp.path());
        fs::create_directories(base / "home");
        fs::create_directories(base / "bin");
        fs::create_directories(base / "xdg" / "quarnel");
    }
    // Puts `doctor` before args and runs the program with the fixture's environment. Entries of
    // extra win over the defaults set here.
    ProgramOutput run(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        ProgramRun program;
        program.args = {"doctor"};
        program.args.insert(program.args.end(), args.begin(), args.end());
        // The test's bin comes first in PATH, so a claude placed there is found before one
        // installed in the system folders.
        program.env = {{"HOME", (base / "home").string()},       {"XDG_CONFIG_HOME", (base / "xdg").string()},
                       {"XDG_DATA_HOME", (base / "data").string()}, {"QUARNEL_BIN_DIR", (base / "qbin").string()},
                       {"PATH", (base / "bin").string() + ":/usr/bin:/bin"}};
        // Assigned after the defaults, so an entry with the same name replaces the default instead
        // of being dropped, as insert would do.
        for (auto& [name, value] : extra)
            program.env[name] = value;
        // These would let the caller's own language, folders, programs or keys change the report.
        // Some of them also come back through extra, QUARNEL_LANG and ANTHROPIC_API_KEY among
        // them, so the tests depend on env winning over unset in run_quarnel.
        program.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "APPDATA", "LOCALAPPDATA", "QUARNEL_CLAUDE",
                         "QUARNEL_AGY", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "META_API_KEY", "XDG_BIN_HOME"};
        return quarnel::test::run_quarnel(program);
    }
    // Adds or replaces one API key in the auth.json that the program will read. A non-empty url
    // also becomes the account's base address, which is how a test sends the key check to a local
    // host.
    void store_key(const std::string& account, const std::string& key, const std::string& url = "")
    {
        quarnel::accounts::AuthStore store;
        store.path = (base / "xdg" / "quarnel" / "auth.json").string();
        // An existing store is loaded first, so accounts saved by earlier calls are kept. Without
        // a file the store starts empty, with only its path set.
        if (fs::exists(store.path))
            store = *quarnel::accounts::auth_load((base / "xdg" / "quarnel").string());
        quarnel::accounts::auth_put_credential(store, account, quarnel::accounts::ApiKeyCredential{key});
        if (!url.empty())
            quarnel::accounts::auth_set_base(store, quarnel::state::AccountAddress{account, std::nullopt}, url);
        // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
        // runs on.
        ASSERT_TRUE(quarnel::accounts::auth_save(store));
    }

    quarnel::test::TempDir tmp;
    fs::path base;
};

TEST_F(DoctorProgram, WordsAndUsage)
{
    // Six ways to get the usage: no subcommand, an option in its place, help asked of two
    // subcommands, one account too many, and an address of another provider given to agy-cli. Even
    // a request for help exits with 1.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--latest"}, {"versions", "--help"}, {"claude-code", "a", "b"}, {"agy-cli", "other/x"}, {"muse", "--help"}}) {
        const ProgramOutput out = run(args);
        // The label guards the first case, whose args are empty: args[0] would read past the end
        // there.
        EXPECT_EQ(out.out, DOCTOR_USAGE) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(out.exit_code, 1);
    }
    // Thirteen newlines means thirteen lines, as the last one is terminated too. A line added to
    // the usage must be counted here and given its Russian counterpart.
    EXPECT_EQ(std::ranges::count(DOCTOR_USAGE, '\n'), 13);
    const ProgramOutput russian = run({}, {{"QUARNEL_LANG", "ru"}});
    EXPECT_EQ(russian.out, DOCTOR_USAGE_RU);
    EXPECT_EQ(russian.exit_code, 1);
    // An argument that cannot be read as an address is named on a line of its own before the
    // usage, unlike the cases above, which give the usage alone.
    const ProgramOutput bad = run({"claude-code", "no/t/ok"});
    EXPECT_EQ(bad.out, "no/t/ok: not an address\n" + DOCTOR_USAGE);
    EXPECT_EQ(bad.exit_code, 1);
}

TEST_F(DoctorProgram, Antigravity)
{
    const ProgramOutput out = run({"antigravity"});
    EXPECT_EQ(out.out, "  endpoint   https://cloudcode-pa.googleapis.com\n"
                       "  auth       not signed in (run `quarnel login antigravity`)\n");
    EXPECT_EQ(out.exit_code, 1);
    store_key("antigravity/work", "tok");
    // The key is stored for `antigravity/work` and the argument is `x`, yet the answer is signed
    // in with exit code 0: the argument does not have to name the stored account.
    const ProgramOutput in = run({"antigravity", "x"});
    EXPECT_EQ(in.out, "  endpoint   https://cloudcode-pa.googleapis.com\n"
                      "  auth       quarnel/auth.json: signed in\n");
    EXPECT_EQ(in.exit_code, 0);
}

TEST_F(DoctorProgram, MuseKeyAskedOfAStandIn)
{
    const std::string head = "  endpoint   https://api.meta.ai/v1/responses\n";
    // Without a key there is nothing to ask online, so the report has no key line at all, and the
    // exit code is 1.
    const ProgramOutput none = run({"muse"});
    EXPECT_EQ(none.out, head + "  auth       not signed in (run `quarnel login muse`)\n  models     0\n");
    EXPECT_EQ(none.exit_code, 1);
    // Muse's local catalog counts its files' models, not the built-in rows.
    fs::create_directories(base / "xdg" / "muse");
    // Three entries but two distinct ids: `muse-a` is listed twice and counted once, which gives
    // the 2 in the models line below.
    std::ofstream(base / "xdg" / "muse" / "models.json") << R"({"data":[{"id":"muse-a"},{"id":"muse-b"},{"id":"muse-a"}]})";
    const std::string tail = "  models     2\n";
    struct Case {
        int status;
        std::string key_line;
        int code;
    };
    // The host's status decides both the key line and the exit code: 200 gives 0, a rejected key
    // that cannot be renewed gives 4, and an answer that says nothing about the key, such as 503,
    // gives 1.
    const Case cases[] = {
        {200, "valid", 0},
        {401, "rejected, renewal refused — run `quarnel login muse`", 4},
        {503, "unchecked: answer 503", 1},
    };
    for (const Case& c : cases) {
        // Each case starts its own host, so the key is stored again with that host's address
        // before the run. The endpoint line still shows the public address, as head expects.
        quarnel::test::ModelListHost host(c.status, R"({"data":[]})");
        store_key("muse", "mk-1", host.base());
        // The key belongs to `muse` while `muse/team` is asked for, and it still counts as signed
        // in. META_API_KEY is set only to bring out the last line; it does not spoil the exit
        // code, which stays 0 for status 200.
        const ProgramOutput out = run({"muse/team"}, {{"META_API_KEY", "x"}});
        EXPECT_EQ(out.out, head + "  auth       quarnel/auth.json: signed in\n  key        " + c.key_line + "\n" + tail +
                               "  keys       META_API_KEY is set aside (Meta's Model API uses MODEL_API_KEY)\n")
            << c.status << out.err;
        EXPECT_EQ(out.exit_code, c.code) << c.status;
        // One request per run, whatever the status: neither a rejected key nor a 503 is tried
        // again on this host.
        ASSERT_EQ(host.requests().size(), 1u) << c.status;
    }
}

TEST_F(DoctorProgram, ClaudeCodeProgramVersionAndRollback)
{
    // claude on PATH is a link into a folder of versions, as its installer leaves it.
    const fs::path versions = base / "share" / "claude" / "versions";
    fs::create_directories(versions);
    // Each script prints its own file name as its version, so the version in the report shows
    // which of the three was run.
    for (const std::string name : {"2.1.270", "2.1.281", "2.1.283"}) {
        std::ofstream(versions / name) << "#!/bin/sh\necho '" << name << " (Claude Code)'\n";
        fs::permissions(versions / name, fs::perms::owner_all);
    }
    // The link leads to the newest of the three. The report prints both ends of it, and the other
    // files beside its target become the roll-back list.
    fs::create_symlink(versions / "2.1.283", base / "bin" / "claude");
    // ANTHROPIC_AUTH_TOKEN is set but empty, and the keys line below does not name it: an empty
    // variable counts as not set.
    ProgramOutput out = run({"claude-code"}, {{"ANTHROPIC_API_KEY", "sk-x"}, {"ANTHROPIC_AUTH_TOKEN", ""}});
    // This script knows no handshake: the line says why it failed, and the verdict counts it.
    const size_t handshake = out.out.find("  handshake  ");
    ASSERT_NE(handshake, std::string::npos) << out.out;
    const size_t handshake_end = out.out.find('\n', handshake);
    EXPECT_EQ(out.out.find("signed in as", handshake), std::string::npos) << out.out;
    // Cuts the handshake line together with its newline, hence the + 1. The rest can then be
    // compared whole without fixing the wording of this failure.
    out.out.erase(handshake, handshake_end + 1 - handshake);
    const std::string update =
        "  update     auto — quarnel runs `claude update` itself when the API refuses the version, and once a day at "
        "rest (claude_code_update = \"off\" stops it) · now: `quarnel doctor claude-code --update`\n";
    // The roll-back line lists the versions other than the running one. 2.1.270 is listed although
    // it lies below the floor of 2.1.277, while the suggested setting takes the newest of them,
    // 2.1.281.
    EXPECT_EQ(out.out, "claude-code\n"
                       "  program    claude → " + (base / "bin" / "claude").string() + " → " + (versions / "2.1.283").string() + "\n"
                       "  version    2.1.283 — the one checked (floor 2.1.277)\n"
                       "  rollback   2.1.270, 2.1.281 · for quarnel alone: claude_code_program = \"" +
                           (versions / "2.1.281").string() + "\"\n"
                       "  keys       ANTHROPIC_API_KEY is set aside: claude-code pays by the subscription\n" +
                           update + "verdict: something is to be done\n")
        << out.err;
    EXPECT_EQ(out.exit_code, 1);

    // The link has to go first: opening it for writing would follow it and overwrite the 2.1.283
    // script in the versions folder.
    fs::remove(base / "bin" / "claude");
    // The same number in another word order. The version is not picked out of the middle of the
    // line: the whole answer is quoted instead.
    std::ofstream(base / "bin" / "claude") << "#!/bin/sh\necho 'Claude Code 2.1.283'\n";
    fs::permissions(base / "bin" / "claude", fs::perms::owner_all);
    const ProgramOutput odd = run({"claude-code"});
    EXPECT_NE(odd.out.find("  version    `claude --version` said Claude Code 2.1.283\n"), std::string::npos) << odd.out;

    // Rewriting the file keeps its permissions, so it stays executable. The doubled backslashes
    // reach the shell as \033 and \007, and its printf turns them into real ESC and BEL bytes.
    std::ofstream(base / "bin" / "claude") << "#!/bin/sh\nprintf 'Claude Code \\033[2J\\033]0;x\\007 2.1.283\\n'\n";
    const ProgramOutput steering = run({"claude-code"});
    // Control bytes are shown in caret notation, the byte plus 0x40: ESC 0x1B becomes ^[ and BEL
    // 0x07 becomes ^G. The printable rest of each sequence stays as it is.
    EXPECT_NE(steering.out.find("  version    `claude --version` said Claude Code ^[[2J^[]0;x^G 2.1.283\n"),
              std::string::npos)
        << steering.out;
    EXPECT_EQ(steering.out.find('\x1b'), std::string::npos) << steering.out;
}

// The handshake asks a stand-in claude to initialize (no model request): whom it is signed in as
// decides the line and the verdict.
TEST_F(DoctorProgram, ClaudeCodeHandshake)
{
    // Named by its absolute path, the stand-in is that file: never searched for on PATH.
    const std::string fake = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
    // A program named by its path is printed alone, without the arrows of a PATH search, and no
    // roll-back line follows the version.
    const std::string head = "claude-code\n  program    " + fake + "\n"
                             "  version    2.1.283 — the one checked (floor 2.1.277)\n";
    const std::string update =
        "  update     auto — quarnel runs `claude update` itself when the API refuses the version, and once a day at "
        "rest (claude_code_update = \"off\" stops it) · now: `quarnel doctor claude-code --update`\n";
    struct Case {
        std::string account; // the initialize answer's account member
        std::string handshake;
        std::string verdict;
        int code;
    };
    // Members missing from the account are left out of the line, except the address, whose absence
    // is said in words. In the third case the JSON escapes decode to control characters; the
    // carriage return 0x0D comes out as ^M. The last case has an email and still fails, because an
    // API key as the source means the subscription would not pay. Exit code 4 is kept for a
    // missing sign-in, 1 for other trouble.
    const Case cases[] = {
        {R"({"email":"person@example.org","subscriptionType":"max","organization":"Home","tokenSource":"claude.ai"})",
         "signed in as person@example.org · max · Home · 1 models", "ok", 0},
        {R"({"tokenSource":"claude.ai","subscriptionType":"pro"})", "signed in as (no address named) · pro · 1 models",
         "ok", 0},
        // What claude answers is shown, never obeyed by the terminal.
        {R"({"email":"p\u001b[2J@example.org","subscriptionType":"max\u001b]0;x\u0007","organization":"Home\r"})",
         "signed in as p^[[2J@example.org · max^[]0;x^G · Home^M · 1 models", "ok", 0},
        {R"({"tokenSource":"none"})", "claude: Not logged in · Please run /login", "a sign-in is needed", 4},
        {R"({"email":"person@example.org","apiKeySource":"ANTHROPIC_API_KEY"})",
         "claude would bill ANTHROPIC_API_KEY, not the subscription: unset it for claude-code",
         "something is to be done", 1},
    };
    for (const Case& c : cases) {
        const fs::path script = base / "script.json";
        // Opening the file again empties it, so each case replaces the script of the one before.
        std::ofstream(script) << R"({"version":"2.1.283","account":)" << c.account << "}";
        const ProgramOutput out = run({"claude-code"}, {{"QUARNEL_CLAUDE", fake}, {"FAKE_CLAUDE_SCRIPT", script.string()}});
        // The whole output is compared, so this also shows that a report without trouble has no
        // keys line and no roll-back line.
        EXPECT_EQ(out.out, head + "  handshake  " + c.handshake + "\n" + update + "verdict: " + c.verdict + "\n")
            << c.account << "\n" << out.err;
        EXPECT_EQ(out.exit_code, c.code) << c.account;
    }
}

// In a Russian UI the claude-code report is Russian line by line: the roll-back hint, the keys
// set aside, whom the handshake found signed in and how many models it names.
TEST_F(DoctorProgram, ClaudeCodeReportIsRussianInTheRussianUi)
{
    const fs::path versions = base / "share" / "claude" / "versions";
    fs::create_directories(versions);
    // With only two versions installed, one remains to roll back to, so the list and the suggested
    // setting both name 2.1.270.
    for (const std::string name : {"2.1.270", "2.1.283"}) {
        std::ofstream(versions / name) << "#!/bin/sh\necho '" << name << " (Claude Code)'\n";
        fs::permissions(versions / name, fs::perms::owner_all);
    }
    fs::create_symlink(versions / "2.1.283", base / "bin" / "claude");
    const std::string update = "  обновление  авто — quarnel сам запускает `claude update`, когда API отвергает версию, и "
                               "раз в сутки в покое (claude_code_update = \"off\" это отключает) · сейчас: "
                               "`quarnel doctor claude-code --update`\n";
    ProgramOutput out = run({"claude-code"}, {{"QUARNEL_LANG", "ru"}, {"ANTHROPIC_API_KEY", "sk-x"}});
    // This script knows no handshake; what it says of that is the bridge's own text.
    const size_t handshake = out.out.find("  рукопожатие ");
    ASSERT_NE(handshake, std::string::npos) << out.out;
    // Removed with its newline, as in the English test, so that the remaining lines can be
    // compared whole.
    out.out.erase(handshake, out.out.find('\n', handshake) + 1 - handshake);
    EXPECT_EQ(out.out, "claude-code\n"
                       "  программа   claude → " + (base / "bin" / "claude").string() + " → " +
                           (versions / "2.1.283").string() + "\n"
                       "  версия      2.1.283 — проверенная (нижняя граница 2.1.277)\n"
                       "  откат       2.1.270 · только для quarnel: claude_code_program = \"" +
                           (versions / "2.1.270").string() + "\"\n"
                       "  ключи       ANTHROPIC_API_KEY отложен: claude-code платит подпиской\n" +
                           update + "итог: нужно что-то исправить\n")
        << out.err;

    const std::string fake = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
    const fs::path script = base / "script.json";
    std::ofstream(script) << R"({"version":"2.1.283","account":{"email":"person@example.org","subscriptionType":"max"}})";
    const ProgramOutput signed_in =
        run({"claude-code"}, {{"QUARNEL_LANG", "ru"}, {"QUARNEL_CLAUDE", fake}, {"FAKE_CLAUDE_SCRIPT", script.string()}});
    // The newlines at both ends make this a match of one complete line, so neither a prefix nor an
    // extra part could slip in.
    EXPECT_NE(signed_in.out.find("\n  рукопожатие вход выполнен как person@example.org · max · моделей: 1\n"),
              std::string::npos)
        << signed_in.out << signed_in.err;
    EXPECT_EQ(signed_in.exit_code, 0);
}

// A claude that cannot be started: the handshake line says so in the UI language, as the rest of
// the report does.
TEST_F(DoctorProgram, ClaudeCodeHandshakeOfAClaudeThatDoesNotStart)
{
    // This path is never created, so starting it fails in the system itself.
    const std::string missing = (base / "no-claude").string();
    struct Case {
        std::string lang;
        std::string line;
    };
    // Only quarnel's own words change with the language. The system's reason in brackets is the
    // same English text in both.
    const Case cases[] = {
        {"en", "  handshake  `" + missing + "` did not start (No such file or directory): Claude Code is to be "
               "installed and signed in — run `claude` and `/login` there\n"},
        {"ru", "  рукопожатие `" + missing + "` не запустился (No such file or directory): нужно установить "
               "Claude Code и войти в него — запустите `claude` и выполните там `/login`\n"},
    };
    for (const Case& c : cases) {
        const ProgramOutput out = run({"claude-code"}, {{"QUARNEL_CLAUDE", missing}, {"QUARNEL_LANG", c.lang}});
        // Only the handshake line is sought here; the other lines of this report are not pinned.
        EXPECT_NE(out.out.find(c.line), std::string::npos) << c.lang << "\n" << out.out << out.err;
        EXPECT_EQ(out.exit_code, 1) << c.lang;
    }
}

// Every way the handshake can fail in quarnel's own words is told in Russian in a Russian UI:
// a key that would bill, a claude that ends without a word, a claude that never answers.
TEST_F(DoctorProgram, ClaudeCodeHandshakeFailuresAreRussianInTheRussianUi)
{
    const std::string fake = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
    const fs::path ends = base / "ending-claude";
    // Answers --version properly and exits with 3 on any other call, so the version can be read
    // and only the handshake fails.
    std::ofstream(ends) << "#!/bin/sh\ncase \"$1\" in --version) echo '2.1.283 (Claude Code)';; *) exit 3;; esac\n";
    fs::permissions(ends, fs::perms::owner_all);
    struct Case {
        std::string program;
        std::string script; // the stand-in's script, when the program is the stand-in
        std::string line;
    };
    // The first case is signed in but would bill an API key, the second ends with code 3, and the
    // third stays silent on initialize. The expected line of the third quotes the limit of 20
    // seconds, so a change of that limit has to be made here as well.
    const Case cases[] = {
        {fake, R"({"version":"2.1.283","account":{"email":"person@example.org","apiKeySource":"ANTHROPIC_API_KEY"}})",
         "claude списывал бы оплату с ANTHROPIC_API_KEY, а не с подписки: уберите его для claude-code"},
        {ends.string(), "", "claude завершился (код выхода: 3): выполнен ли вход? запустите `claude`"},
        {fake, R"({"version":"2.1.283","silent_init":true})", "claude ничего не ответил на `initialize` за 20 с"},
    };
    for (const Case& c : cases) {
        const fs::path script = base / "script.json";
        std::ofstream(script) << c.script;
        std::map<std::string, std::string> env = {{"QUARNEL_LANG", "ru"}, {"QUARNEL_CLAUDE", c.program}};
        // The shell script of the second case reads no script file. An empty file is still written
        // for it, but the variable naming it is left out.
        if (!c.script.empty())
            env["FAKE_CLAUDE_SCRIPT"] = script.string();
        const ProgramOutput out = run({"claude-code"}, env);
        EXPECT_NE(out.out.find("\n  рукопожатие " + c.line + "\n"), std::string::npos) << out.out << out.err;
        EXPECT_EQ(out.exit_code, 1) << c.line;
    }
}

// A token about to expire is refreshed before the handshake: a first claude is asked for its usage
// (and so refreshes the home's credentials), a second one answers the handshake.
TEST_F(DoctorProgram, ClaudeCodeHandshakeRefreshesATokenAboutToExpire)
{
    const std::string fake = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
    // Lies under the HOME that run sets, so the credentials of whoever runs the tests are never
    // touched.
    const fs::path home = base / "home" / ".claude";
    const fs::path log = base / "log";
    fs::create_directories(home);
    fs::create_directories(log);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // expiresAt is in milliseconds since the epoch. 60000 of them put the end one minute ahead:
    // the token is still valid, but too close to its end to be used without a refresh.
    std::ofstream(home / ".credentials.json")
        << R"({"claudeAiOauth":{"accessToken":"old","refreshToken":"r","expiresAt":)" << (now.count() + 60000) << "}}";
    const fs::path script = base / "script.json";
    std::ofstream(script) << R"({"version":"2.1.283","refresh_writes":true})";
    const ProgramOutput out = run({"claude-code"}, {{"QUARNEL_CLAUDE", fake},
                                                   {"FAKE_CLAUDE_SCRIPT", script.string()},
                                                   {"FAKE_CLAUDE_LOG", log.string()}});
    // The refresh must not show as an error: the handshake that follows it still succeeds.
    EXPECT_NE(out.out.find("  handshake  signed in as person@example.org"), std::string::npos) << out.out << out.err;
    std::ifstream events(log / "events.jsonl");
    const std::string seen((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
    const size_t usage = seen.find("\"get_usage\"");
    ASSERT_NE(usage, std::string::npos) << seen;
    // Positions in the log stand for the order of events: the first get_usage must come before the
    // first initialize. The other way round, the handshake would have started with the old token.
    EXPECT_LT(usage, seen.find("\"initialize\"")) << seen;
    std::ifstream credentials(home / ".credentials.json");
    const std::string now_held((std::istreambuf_iterator<char>(credentials)), std::istreambuf_iterator<char>());
    // The file was written with the token `old`. Finding `new` shows that the refresh reached the
    // disk and not just the first process.
    EXPECT_NE(now_held.find("\"new\""), std::string::npos) << now_held;
}

// `doctor claude-code --update` runs the stand-in's `update` now and says the version before and
// after; the daily stamp is written only after a run that succeeded, and a claude that does not
// start is never asked to update.
TEST_F(DoctorProgram, ClaudeCodeUpdateNow)
{
    const std::string fake = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";
    // Under the XDG_DATA_HOME that run sets. Whether this file exists is what tells a successful
    // update from a failed one.
    const fs::path stamp = base / "data" / "quarnel" / "claude-code" / "updated";
    struct Case {
        std::string name;
        std::string update_to; // empty: the update fails
        std::string lang;
        std::string line;
        int code;
    };
    // An update that finds nothing newer is a success too, with the same version on both sides of
    // the arrow. On failure the text printed by `update` is passed on; that text and `exit code:
    // 1` stay English in the Russian line.
    const Case cases[] = {
        {"newer", "2.1.290", "", "claude 2.1.283 → 2.1.290: `" + fake + " update` ran", 0},
        {"current", "2.1.283", "", "claude 2.1.283 → 2.1.283: `" + fake + " update` ran, there is nothing newer", 0},
        {"failed", "", "",
         "claude was not updated: claude 2.1.283: `" + fake + " update` ended with exit code: 1: update failed: no network",
         1},
        {"current, Russian", "2.1.283", "ru", "claude 2.1.283 → 2.1.283: `" + fake + " update` выполнен, новее версии нет",
         0},
        {"failed, Russian", "", "ru",
         "claude не обновлён: claude 2.1.283: `" + fake + " update` завершился: exit code: 1: update failed: no network", 1},
    };
    for (const Case& c : cases) {
        fs::remove_all(base / "log");
        fs::create_directories(base / "log");
        // A stamp left by a successful case would make the failing case after it look as if it had
        // written one. Removing a file that does not exist is no error, so the first case passes
        // here too.
        fs::remove(stamp);
        const fs::path script = base / "script.json";
        std::ofstream(script) << R"({"version":"2.1.283")"
                              << (c.update_to.empty() ? "" : R"(,"update_to":")" + c.update_to + "\"") << "}";
        std::map<std::string, std::string> env = {{"QUARNEL_CLAUDE", fake},
                                                  {"FAKE_CLAUDE_SCRIPT", script.string()},
                                                  {"FAKE_CLAUDE_LOG", (base / "log").string()}};
        if (!c.lang.empty())
            env["QUARNEL_LANG"] = c.lang;
        // --latest does not turn the update into the probe.
        const ProgramOutput out = run({"claude-code", "--latest", "--update"}, env);
        // One line is the whole output: an update prints none of the report's other lines.
        EXPECT_EQ(out.out, c.line + "\n") << c.name << "\n" << out.err;
        EXPECT_EQ(out.exit_code, c.code) << c.name;
        // The stamp must exist exactly when the exit code is 0, so a failed update does not count
        // as the day's run.
        EXPECT_EQ(fs::exists(stamp), c.code == 0) << c.name;
    }

    // The error names the `--version` call: the version is asked before the update, and the
    // command stops there. The last case of the loop failed and left no stamp, so the check below
    // speaks of this run alone.
    const ProgramOutput missing = run({"claude-code", "--update"}, {{"QUARNEL_CLAUDE", (base / "no-claude").string()}});
    EXPECT_EQ(missing.out, "claude was not updated: `" + (base / "no-claude").string() +
                               " --version` did not start: No such file or directory\n")
        << missing.err;
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_FALSE(fs::exists(stamp));
}

TEST_F(DoctorProgram, VersionsStore)
{
    // Small stand-ins for stamped builds, each in the folder its stamp names.
    const fs::path store = base / "data" / "quarnel" / "versions";
    std::vector<std::string> names;
    // Raised by 100 before each INSTALLED file is written, so the three builds get 1796000100,
    // 1796000200 and 1796000300: the higher the version, the later it was installed.
    uint64_t installed = 1'796'000'000;
    for (const std::string version : {"1.0.0", "1.1.0", "1.2.0"}) {
        const std::string name = version + "-abcdef0-20261203.1859";
        names.push_back(name);
        fs::create_directories(store / name);
        // The explicit length 15 is needed because the marker starts with a NUL, where a string
        // built from a plain literal would end at once: 1 + 13 + 1 bytes. The version, the commit
        // and the time in the JSON have to agree with the folder name; `d` holds the name's minute
        // as Unix seconds in UTC.
        std::ofstream(store / name / "quarnel", std::ios::binary)
            << "#!/bin/sh\n" << std::string("\0QUARNEL-STAMP\0", 15) << "{\"v\":\"" << version
            << "\",\"c\":\"abcdef0\",\"d\":1796324346,\"ch\":\"stable\"}\n";
        std::ofstream(store / name / "INSTALLED") << (installed += 100);
    }
    fs::create_directories(base / "qbin");
    // Puts the newest build where QUARNEL_BIN_DIR points, as the installed program. It is a copy
    // and not a link, so its path does not lead back to the store.
    fs::copy_file(store / names[2] / "quarnel", base / "qbin" / "quarnel");
    // Listing comes first and must delete nothing: the prune after it still has to find all three
    // builds.
    const ProgramOutput listed = run({"versions"});
    EXPECT_EQ(listed.exit_code, 0);
    // --verbose is accepted beside --prune and adds nothing to the output compared below.
    const ProgramOutput pruned = run({"versions", "--prune", "--verbose"});
    EXPECT_EQ(pruned.exit_code, 0);
    // Newest first. Of the three builds, 1.2.0 is the current one, 1.1.0 is kept to roll back to,
    // and only 1.0.0 is surplus.
    const std::string lines = "  " + names[2] + "  current\n  " + names[1] +
                              "  kept: to roll back to, or your own build\n  " + names[0] + "  surplus\n";
    EXPECT_EQ(listed.out, lines + "1 surplus: quarnel doctor versions --prune removes them\n");
    // The list printed by a prune shows the store as it was before the removal, so the removed
    // build is still in it as surplus.
    EXPECT_EQ(pruned.out, lines + "removed: " + names[0] + "\n");
    EXPECT_FALSE(fs::exists(store / names[0]));
    // A fresh run reads the store again: the two builds left keep their places, and the kept one
    // does not become surplus in its turn.
    EXPECT_EQ(run({"versions"}).out, "  " + names[2] + "  current\n  " + names[1] +
                                         "  kept: to roll back to, or your own build\nnothing surplus\n");
}

} // namespace
