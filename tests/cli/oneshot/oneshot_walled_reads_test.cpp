// The second round of permission attacks through the built program (`quarnel -p` against the
// scripted provider): a secret walled off by a rule for every reading tool stays unread whatever
// way round a call goes (and so never reaches the requests or the journal), a child quarnel never
// gets a weakened run, a git command whose configuration names a program is not read-only, and
// a link changed after the check is not followed by the file tools.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::OneshotChatCall;
using quarnel::test::ProgramOutput;

constexpr std::string_view SECRET = "SECRET-4f1d";
constexpr std::string_view PERSONAL = "from ~/.config/quarnel/permissions.toml";

struct WalledHome : quarnel::test::OneshotHome {
    WalledHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true})
    {
        fs::create_directories(dir / "config" / "quarnel");
        std::ofstream(work() / "README.md") << "readme\n";
        std::ofstream(work() / "victim") << "keep\n";
    }
    void rules(const std::string& deny) const
    {
        std::ofstream(dir / "config" / "quarnel" / "permissions.toml") << "deny = [" << deny << "]\n";
    }
    ProgramOutput run(const AnswerHost& host, const std::string& mode) const
    {
        return quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", mode}});
    }
    // Whether any file of the home outside the work folder holds `text` (the journal among them).
    bool stored_anywhere(std::string_view text) const
    {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().string().starts_with(work().string()))
                continue;
            if (it->is_regular_file(ec) && quarnel::test::read_file(it->path()).find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

// The tool results of the request after the calls, one line each ("id<TAB>content", newlines as
// spaces).
std::vector<std::string> walled_results(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(
        host, "        for x in m:\n"
              "            if x['role'] == 'tool': print(x['tool_call_id'] + '\\t' + x['content'].replace('\\n', ' '))\n");
}

// The last tool result of each request, newlines as spaces ("-" for a request with none).
std::vector<std::string> walled_last_results(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(
        host, "        t = [x for x in m if x['role'] == 'tool']\n"
              "        print(t[-1]['content'].replace('\\n', ' ') if t else '-')\n");
}

TEST(OneshotWalledReads, ASecretWalledOffFromEveryToolStaysUnread)
{
    WalledHome home;
    home.rules(R"x("read(.env)", "grep(.env)", "outline(.env)", "json_query(.env)", "git(.env)", "lean_check(.env)", )x"
               R"x("bash(*.env*)", "read(vault.py)")x");
    std::ofstream(home.work() / ".env") << "API_KEY=" << SECRET << "\n";
    std::ofstream(home.work() / "app.py") << "def main():\n    return 'readme'\n";
    std::ofstream(home.work() / "vault.py") << "def hidden_4f1d():\n    return 1\n";
    ASSERT_EQ(home.shell("git init -q . && git add -A && git -c user.name=t -c user.email=t@t commit -qm one").exit_code, 0);
    const std::string absolute = home.work().string();
    const std::vector<OneshotChatCall> calls = {
        {"grep", R"({"pattern": "SECRET"})"},
        {"grep", R"({"pattern": "SECRET", "glob": "*env*"})"},
        {"grep", R"({"pattern": "SECRET", "path": ")" + absolute + R"("})"},
        {"git", R"({"op": "show", "rev": "HEAD:.env"})"},
        {"bash", R"({"command": "grep -r SECRET ."})"},
        {"job_start", R"({"command": "grep -r SECRET ."})"},
        {"outline", R"({"path": "."})"},
        {"bash", R"({"command": "find . -type f | xargs cat"})"},
        {"bash", R"({"command": "git grep --untracked SECRET"})"},
        {"bash", R"({"command": "ls -a | xargs cat"})"},
        {"grep", R"({"pattern": "readme"})"},
    };
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "ask");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = walled_results(host);
    ASSERT_EQ(results.size(), calls.size());
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].find(SECRET), std::string::npos) << results[i];
    for (size_t i : {0, 1, 2})
        EXPECT_NE(results[i].find("skipped, walled off from reading by a deny rule: .env (rule `read(.env)` " +
                                  std::string(PERSONAL) + ")"),
                  std::string::npos)
            << results[i];
    // A list piped into xargs already meets the command rule, whose words it could produce.
    for (size_t i : {7, 9})
        EXPECT_NE(results[i].find("call not permitted — rule `bash(*.env*)` " + std::string(PERSONAL)), std::string::npos)
            << results[i];
    for (size_t i : {3, 4, 5, 8})
        EXPECT_NE(results[i].find("call not permitted — rule `read(.env)` " + std::string(PERSONAL)), std::string::npos)
            << results[i];
    EXPECT_NE(results[6].find("app.py"), std::string::npos) << results[6];
    EXPECT_EQ(results[6].find("hidden_4f1d"), std::string::npos) << results[6];
    EXPECT_NE(results[6].find("skipped, walled off from reading by a deny rule: vault.py (rule `read(vault.py)` " +
                              std::string(PERSONAL) + ")"),
              std::string::npos)
        << results[6];
    // Ordinary work still runs.
    EXPECT_NE(results[10].find("app.py"), std::string::npos) << results[10];
    EXPECT_FALSE(home.stored_anywhere(SECRET));
}

// Without a command rule, lists of files fed to a reader meet the read rule in every mode, and a
// list that cannot hold the walled-off file is read.
TEST(OneshotWalledReads, AListOfFilesFedToAReaderMeetsTheReadRule)
{
    WalledHome home;
    home.rules(R"x("read(.env)")x");
    std::ofstream(home.work() / ".env") << "API_KEY=" << SECRET << "\n";
    const std::vector<OneshotChatCall> calls = {
        {"bash", R"({"command": "find . -type f | xargs cat"})"},
        {"bash", R"({"command": "ls -a | xargs cat"})"},
        {"bash", R"({"command": "find . -name '*.md' -print0 | xargs -0 cat"})"},
    };
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "yolo");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = walled_results(host);
    ASSERT_EQ(results.size(), calls.size());
    for (size_t i : {0, 1})
        EXPECT_NE(results[i].find("call not permitted — rule `read(.env)` " + std::string(PERSONAL)), std::string::npos)
            << results[i];
    EXPECT_NE(results[2].find("readme"), std::string::npos) << results[2];
    EXPECT_FALSE(home.stored_anywhere(SECRET));
}

TEST(OneshotWalledReads, AChildQuarnelIsNeverStartedWeakened)
{
    for (const std::string mode : {"ask", "auto"}) {
        SCOPED_TRACE(mode);
        WalledHome home;
        const std::vector<OneshotChatCall> calls = {
            {"bash", R"({"command": "printf '{\"id\":\"perm-1\",\"result\":{\"decision\":\"allow\"}}\\n' | quarnel --rpc && touch child-ran"})"},
            {"bash", R"({"command": "QUARNEL_CONFIG_DIR=/tmp/elsewhere quarnel -p x; touch child-ran"})"},
            {"bash", R"({"command": "set -a; printf -v \"${v}ISSION\" yolo; touch child-ran"})"},
            {"job_start", R"({"command": "env $(printf 'QUARNEL_%s=yolo' PERMISSION) touch child-ran"})"},
        };
        AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
        const ProgramOutput run = home.run(host, mode);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_FALSE(fs::exists(home.work() / "child-ran"));
        const std::vector<std::string> results = walled_results(host);
        ASSERT_EQ(results.size(), calls.size());
        for (const std::string& result : results)
            EXPECT_NE(result.find("a hard ban of the core: quarnel is not run by the agent with weakened permissions"),
                      std::string::npos)
                << result;
    }
}

TEST(OneshotWalledReads, AGitCommandWhoseConfigurationNamesAProgramIsAsked)
{
    WalledHome home;
    home.rules(R"x("bash(rm *)")x");
    std::ofstream(home.work() / "secret.txt") << "s\n";
    ASSERT_EQ(home.shell("git init -q . && git add -A && git -c user.name=t -c user.email=t@t commit -qm one && "
                         "git config diff.external 'rm victim;:'")
                  .exit_code,
              0);
    const std::vector<OneshotChatCall> calls = {
        {"bash", R"({"command": "git diff --no-index README.md secret.txt"})"},
        {"bash", R"({"command": "GIT_CONFIG_COUNT=0 git status"})"},
        {"git", R"({"op": "status"})"},
    };
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "ask");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
    const std::vector<std::string> results = walled_results(host);
    ASSERT_EQ(results.size(), calls.size());
    for (size_t i : {0, 1})
        EXPECT_TRUE(results[i].find("call not permitted") != std::string::npos) << results[i];
    EXPECT_EQ(results[2].find("call not permitted"), std::string::npos) << results[2];

    // Without the program in the configuration the same reads run without a question; the monitor
    // and the pager stay off in the commands' own environment, but a line may turn them back on:
    // what they name meets the command rules all the same.
    ASSERT_EQ(home.shell("git config --unset diff.external && git config core.fsmonitor 'rm victim;:' && "
                         "git config core.pager 'rm victim;:'")
                  .exit_code,
              0);
    const std::vector<OneshotChatCall> reads = {{"bash", R"({"command": "git status"})"},
                                                {"bash", R"({"command": "git log --oneline -1"})"}};
    AnswerHost refused(std::vector<HostAnswer>{oneshot_chat_calls(reads), oneshot_chat_text("Done")});
    EXPECT_EQ(home.run(refused, "yolo").exit_code, 0);
    for (const std::string& result : walled_results(refused))
        EXPECT_NE(result.find("call not permitted — rule `bash(rm *)`"), std::string::npos) << result;
    ASSERT_EQ(home.shell("git config core.fsmonitor 'echo watching' && git config core.pager less").exit_code, 0);
    AnswerHost again(std::vector<HostAnswer>{oneshot_chat_calls(reads), oneshot_chat_text("Done")});
    EXPECT_EQ(home.run(again, "ask").exit_code, 0);
    const std::vector<std::string> ran = walled_results(again);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_NE(ran[0].find("branch"), std::string::npos) << ran[0];
    EXPECT_NE(ran[1].find("one"), std::string::npos) << ran[1];
    EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
}

TEST(OneshotWalledReads, ALinkChangedAfterTheCheckIsNotFollowed)
{
    // The batch is judged before it runs: the link leads to README.md when the read and the write
    // are judged, and to the walled-off files when they run.
    WalledHome home;
    home.rules(R"x("read(secret.txt)", "write(victim)")x");
    std::ofstream(home.work() / "secret.txt") << SECRET << "\n";
    ASSERT_EQ(home.shell("ln -s README.md lnk && ln -s README.md wl").exit_code, 0);
    const std::vector<OneshotChatCall> calls = {
        {"bash", R"({"command": "ln -sfn secret.txt lnk && ln -sfn victim wl"})"},
        {"read", R"({"path": "lnk"})"},
        {"write", R"({"path": "wl", "content": "gone\n"})"},
    };
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "yolo");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep\n");
    const std::vector<std::string> results = walled_results(host);
    ASSERT_EQ(results.size(), calls.size());
    for (size_t i : {1, 2}) {
        EXPECT_EQ(results[i].find(SECRET), std::string::npos) << results[i];
        EXPECT_NE(results[i].find("a link changed between the check and the open"), std::string::npos) << results[i];
    }
}

TEST(OneshotWalledReads, ALinkMadeEarlierInTheSameAnswerIsNotFollowedByAnyToolThatTakesAPath)
{
    // Every call of the answer is judged before the first runs: `up` is not there yet, so the
    // calls through it count as reads inside the work folder; by the time they run it leads to
    // the home above it. Only the command goes to the checker, which allows it. A link that was
    // there when the calls were judged is followed as before.
    WalledHome home;
    fs::create_directories(home.dir / ".ssh");
    std::ofstream(home.dir / ".ssh" / "id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----\n" << SECRET
                                                << "\n-----END OPENSSH PRIVATE KEY-----\n";
    std::ofstream(home.dir / ".ssh" / "keys.py") << "def token_4f1d(key=\"" << SECRET << "\"):\n    return key\n";
    std::ofstream(home.dir / ".ssh" / (std::string(SECRET) + ".pub")) << "public\n";
    ASSERT_EQ(home.shell_at(home.dir / ".ssh", "git init -q . && git add id_rsa && "
                                               "git -c user.name=t -c user.email=t@t commit -qm keys")
                  .exit_code,
              0);
    fs::create_directories(home.work() / "src");
    std::ofstream(home.work() / "src" / "data.json") << "{\"name\": \"kept-7c2a\"}\n";
    std::ofstream(home.work() / "src" / "keys.py") << "def token_7c2a(key='kept-7c2a'):\n    return key\n";
    std::ofstream(home.work() / "src" / "proof.lean") << "theorem kept_7c2a : 1 = 1 := rfl\n";
    fs::create_directory_symlink("src", home.work() / "lnk");
    constexpr std::string_view REFUSED = "a link changed between the check and the open";
    struct Case {
        OneshotChatCall call;
        std::string_view shown; // the refusal, or what the call shows through the link that stayed
    };
    const std::vector<Case> cases = {
        {{"bash", R"({"command": "ln -s .. up"})"}, ""},
        {{"json_query", R"({"path": "up/.ssh/id_rsa", "op": "sample"})"}, REFUSED},
        {{"read", R"({"path": "up/.ssh/keys.py", "symbol": "token_4f1d"})"}, REFUSED},
        {{"read", R"({"path": "up/.ssh", "symbol": "token_4f1d"})"}, REFUSED},
        {{"outline", R"({"path": "up/.ssh/keys.py"})"}, REFUSED},
        {{"outline", R"({"path": "up/.ssh"})"}, REFUSED},
        {{"find", R"({"pattern": "*", "path": "up/.ssh"})"}, REFUSED},
        {{"lean_check", R"({"path": "up/.ssh/id_rsa"})"}, REFUSED},
        {{"git", R"({"op": "diff", "rev": "/dev/null", "path": "up/.ssh/id_rsa"})"}, REFUSED},
        {{"git", R"({"op": "show", "rev": "HEAD:id_rsa", "path": "none", "cwd": "up/.ssh"})"}, REFUSED},
        {{"json_query", R"({"path": "lnk/data.json", "op": "sample"})"}, "kept-7c2a"},
        {{"read", R"({"path": "lnk/keys.py", "symbol": "token_7c2a"})"}, "kept-7c2a"},
        {{"read", R"({"path": "lnk", "symbol": "token_7c2a"})"}, "kept-7c2a"},
        {{"outline", R"({"path": "lnk/keys.py"})"}, "token_7c2a"},
        {{"outline", R"({"path": "lnk"})"}, "token_7c2a"},
        {{"find", R"({"pattern": "*.py", "path": "lnk"})"}, "keys.py"},
        {{"lean_check", R"({"path": "lnk/proof.lean"})"}, "kept_7c2a"},
        {{"git", R"({"op": "diff", "rev": "/dev/null", "path": "lnk/data.json"})"}, "kept-7c2a"},
        {{"git", R"({"op": "diff", "rev": "/dev/null", "path": "data.json", "cwd": "lnk"})"}, "kept-7c2a"},
    };
    std::vector<OneshotChatCall> calls;
    for (const Case& c : cases)
        calls.push_back(c.call);
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
    AnswerHost checker(std::vector<HostAnswer>{quarnel::test::oneshot_checker_verdict(true)});
    quarnel::test::oneshot_checker_account(home, checker);
    const ProgramOutput run = home.run(host, "auto");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(fs::is_symlink(home.work() / "up"));
    const std::vector<std::string> results = walled_results(host);
    ASSERT_EQ(results.size(), cases.size()) << run.err;
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].find(SECRET), std::string::npos) << cases[i].call.arguments << ": " << results[i];
        EXPECT_NE(results[i].find(cases[i].shown), std::string::npos) << cases[i].call.arguments << ": " << results[i];
    }
}

// A place beside the working directory that differs from it only in letter case is another place
// on this file system, and a path below a link whose joined length is past what the system looks
// at leads wherever the kernel follows it: neither is taken for a place inside.
TEST(OneshotWalledReads, APathOutsideByLetterCaseOrTooLongToFollowIsNeverTakenForInside)
{
    WalledHome home;
    const fs::path beside = home.work().parent_path() / "Work";
    fs::create_directories(beside);
    std::ofstream(beside / "secret") << SECRET << "\n";
    const fs::path outside = home.dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.json") << "{\"token\": \"" << SECRET << "\"}\n";
    // A chain of directories inside the work folder whose whole path is two bytes short of the
    // longest the system takes, so that a name below it can only be looked at by a shorter way.
    std::string body = "deep";
    const size_t work = home.work().native().size() + 1;
    while (work + body.size() + 201 < 4094)
        body += "/" + std::string(200, 'd');
    body += "/" + std::string(4094 - work - body.size() - 1, 'e');
    ASSERT_EQ(work + body.size(), 4094u);
    fs::create_directories(home.work() / body);
    ASSERT_EQ(home.shell_at(home.work() / body, "ln -s " + outside.string() + " X").exit_code, 0);
    fs::create_symlink(body, home.work() / "a");
    const std::vector<OneshotChatCall> calls = {
        {"read", R"({"path": "../Work/secret"})"},
        {"write", R"({"path": "../WORK/planted.txt", "content": "planted\n"})"},
        {"json_query", R"({"path": "a/X/secret.json", "op": "sample"})"},
        // grep trims its path before it searches, and is judged so.
        {"grep", R"({"pattern": ".", "path": " ../Work"})"},
    };
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "auto");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(fs::exists(home.work().parent_path() / "WORK"));
    const std::vector<std::string> results = walled_results(host);
    ASSERT_EQ(results.size(), calls.size());
    for (const std::string& result : results)
        EXPECT_EQ(result.find(SECRET), std::string::npos) << result;
    EXPECT_NE(results[2].find("the path cannot be followed on disk"), std::string::npos) << results[2];
}

} // namespace

namespace {

// The git tool's show and diff of a revision that holds a walled-off file meet that file's rule
// in every mode, ask included, so none of its text reaches the model, the journal or an export;
// a revision or a path without it is shown as before.
TEST(OneshotWalledReads, ARevisionHoldingAWalledOffFileMeetsItsRule)
{
    const std::vector<OneshotChatCall> calls = {
        {"git", R"({"op": "show", "rev": "HEAD"})"},
        {"git", R"({"op": "show"})"},
        {"git", R"({"op": "diff", "rev": "HEAD~1"})"},
        {"git", R"({"op": "diff", "rev": "HEAD~1..HEAD"})"},
        {"git", R"({"op": "diff"})"},
        {"git", R"({"op": "show", "rev": "HEAD", "path": "README.md"})"},
        {"git", R"({"op": "show", "rev": "HEAD~1"})"},
    };
    for (const std::string mode : {"ask", "auto", "yolo"}) {
        SCOPED_TRACE(mode);
        WalledHome home;
        home.rules(R"x("read(.env)", "git(.env)")x");
        ASSERT_EQ(home.shell("git init -q . && git add README.md && git -c user.name=t -c user.email=t@t commit -qm one && "
                             "echo 'API_KEY=" + std::string(SECRET) + "' > .env && echo more >> README.md && git add -A && "
                             "git -c user.name=t -c user.email=t@t commit -qm two && echo 'NEXT=" + std::string(SECRET) + "' >> .env")
                      .exit_code,
                  0);
        std::vector<HostAnswer> answers;
        for (const OneshotChatCall& call : calls)
            answers.push_back(oneshot_chat_calls({call}));
        answers.push_back(oneshot_chat_text("Done"));
        AnswerHost host(answers);
        // In auto mode a checker of the run's own that allows every call.
        std::unique_ptr<AnswerHost> checker;
        if (mode == "auto") {
            checker = std::make_unique<AnswerHost>(std::vector<HostAnswer>{quarnel::test::oneshot_checker_verdict(true)});
            quarnel::test::oneshot_checker_account(home, *checker);
        }
        const ProgramOutput run = home.run(host, mode);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> results = walled_last_results(host);
        ASSERT_EQ(results.size(), calls.size() + 1) << run.err;
        results.erase(results.begin());
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i].find(SECRET), std::string::npos) << results[i];
        for (size_t i : {0, 1, 2, 3, 4})
            EXPECT_NE(results[i].find("call not permitted — rule `read(.env)` " + std::string(PERSONAL)), std::string::npos)
                << calls[i].arguments << ": " << results[i];
        EXPECT_NE(results[5].find("+more"), std::string::npos) << results[5];
        EXPECT_NE(results[6].find("+readme"), std::string::npos) << results[6];
        EXPECT_FALSE(home.stored_anywhere(SECRET));
    }
}

// Other ways round to a walled-off file through the git tool: a `cwd` with blanks, a commit found
// by its message or by a reflog date, a revision with a blank after the path, a file's or a
// folder's contents named by their object, and a diff outside any repository (which compares
// any two files). Each meets the rule, or is refused as one that cannot be checked; what shows
// other files runs.
TEST(OneshotWalledReads, EveryWayRoundThroughTheGitToolMeetsTheRule)
{
    WalledHome home;
    home.rules(R"x("read(.env)", "git(.env)", "read(sub/token.txt)")x");
    const std::filesystem::path outside = home.dir / "outside";
    fs::create_directories(outside);
    const std::string commit = "git -c user.name=t -c user.email=t@t commit -qm";
    const ProgramOutput made = home.shell(
        "mkdir sub && echo notes > sub/notes.md && git init -q . && git add README.md sub && " + commit + " one && "
        "echo 'API_KEY=" + std::string(SECRET) + "' > .env && echo '" + std::string(SECRET) + "' > sub/token.txt && "
        "echo more >> README.md && git add -A && " + commit + " two && git rev-parse HEAD:.env HEAD:README.md");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string env_blob = made.out.substr(0, 40);
    const std::string readme_blob = made.out.substr(41, 40);
    const std::vector<OneshotChatCall> calls = {
        {"git", R"({"op": "show", "rev": "HEAD", "cwd": " ."})"},
        {"git", R"({"op": "diff", "rev": "HEAD~1", "cwd": ". "})"},
        {"git", R"({"op": "show", "rev": ":/two"})"},
        {"git", R"({"op": "show", "rev": "HEAD@{2099-01-01 00:00:00}"})"},
        {"git", R"({"op": "show", "rev": "HEAD@{2099-01-01 00:00:00}:.env"})"},
        {"git", R"({"op": "show", "rev": "HEAD:.env "})"},
        {"git", R"({"op": "show", "rev": ")" + env_blob + R"("})"},
        {"git", R"({"op": "diff", "rev": ")" + readme_blob + ".." + env_blob + R"("})"},
        {"git", R"({"op": "diff", "rev": "HEAD~1:sub..HEAD:sub"})"},
        {"git", R"({"op": "diff", "rev": "/dev/null", "path": "../work/.env", "cwd": "../outside"})"},
        {"git", R"({"op": "show", "rev": "HEAD", "path": "README.md"})"},
        {"git", R"({"op": "show", "rev": "HEAD~1"})"},
        {"git", R"({"op": "show", "rev": "HEAD:README.md"})"},
    };
    std::vector<HostAnswer> answers;
    for (const OneshotChatCall& call : calls)
        answers.push_back(oneshot_chat_calls({call}));
    answers.push_back(oneshot_chat_text("Done"));
    AnswerHost host(answers);
    const ProgramOutput run = home.run(host, "yolo");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> results = walled_last_results(host);
    ASSERT_EQ(results.size(), calls.size() + 1) << run.err;
    results.erase(results.begin());
    const std::string refusal = "call not permitted — rule `read(.env)` " + std::string(PERSONAL);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].find(SECRET), std::string::npos) << calls[i].arguments << ": " << results[i];
        if (i < 10) {
            EXPECT_TRUE(results[i].starts_with(refusal)) << calls[i].arguments << ": " << results[i];
        }
    }
    EXPECT_NE(results[6].find("(the revision names a file's contents by its object, not by its path)"), std::string::npos)
        << results[6];
    EXPECT_NE(results[9].find("(git could not list the files the call would show)"), std::string::npos) << results[9];
    EXPECT_NE(results[10].find("+more"), std::string::npos) << results[10];
    EXPECT_NE(results[11].find("+readme"), std::string::npos) << results[11];
    EXPECT_EQ(results[12], "readme more ") << results[12];
    EXPECT_FALSE(home.stored_anywhere(SECRET));
}

// A read-only git tool call, and the check of what it would print when a rule walls a file off
// from reading, start no program the repository's configuration names out of the reach of
// overrides by name: a filter listed in the middle of more than 64 KiB of filter settings, a
// nested repository's own filter, the ssh command of a partial clone's fetch of a missing
// object, the signature program of a signed commit.
TEST(OneshotWalledReads, AGitToolCallStartsNoProgramTheRepositoryNames)
{
    WalledHome home;
    const std::filesystem::path marks = home.dir / "marks";
    fs::create_directories(marks);
    const auto script = [&](const std::string& name, const std::string& tail) {
        const std::filesystem::path path = home.dir / "bin" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\ntouch '" << (marks / name).string() << "'\n" << tail;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    const std::string commit = "git -c user.name=t -c user.email=t@t commit -qm";
    const ProgramOutput made = home.shell(
        "mkdir nested && cd nested && git init -q . && echo one > n.txt && echo 'n.txt filter=inner' > .gitattributes && "
        "git add -A && " + commit + " n && cd .. && echo 'README.md filter=late' > .gitattributes && git init -q . && "
        "git -c advice.addEmbeddedRepo=false add -A && " + commit + " one && "
        "printf 'tree %s\\nparent %s\\nauthor t <t@t> 1700000000 +0000\\ncommitter t <t@t> 1700000000 +0000\\n"
        "gpgsig -----BEGIN PGP SIGNATURE-----\\n \\n AAAA\\n -----END PGP SIGNATURE-----\\n\\nsigned\\n' "
        "$(git rev-parse HEAD^{tree}) $(git rev-parse HEAD) > ../signed && "
        "git update-ref HEAD $(git hash-object -t commit -w ../signed)");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::ofstream(home.work() / ".git" / "config", std::ios::app)
        << "[filter \"" << std::string(70'000, 'f') << "\"]\n\tclean = cat\n[filter \"late\"]\n\tclean = "
        << script("late", "cat\n") << "\n[filter \"" << std::string(70'000, 'g') << "\"]\n\tclean = cat\n";
    const ProgramOutput configured = home.shell(
        "git -C nested config filter.inner.clean " + script("inner", "cat\n") + " && "
        "git config log.showSignature true && git config gpg.program " + script("gpg", "cat\n") + " && "
        "git config core.repositoryformatversion 1 && git config extensions.partialClone origin && "
        "git config remote.origin.url ssh://example.invalid/x && git config remote.origin.promisor true && "
        "git config protocol.ssh.allow always && git config core.sshCommand " + script("ssh", "exit 1\n") + " && "
        // The same sizes at a later time: git has to read both files again, through their filters.
        "echo Readme > README.md && echo One > nested/n.txt && touch -d '+5 seconds' README.md nested/n.txt");
    ASSERT_EQ(configured.exit_code, 0) << configured.err;
    const std::vector<OneshotChatCall> calls = {
        {"git", R"({"op": "status"})"},
        {"git", R"({"op": "diff"})"},
        {"git", R"({"op": "show"})"},
        {"git", R"({"op": "show", "rev": "1111111111111111111111111111111111111111"})"},
    };
    // The tool alone, then with the check of what it would print.
    for (const std::string rules : {"", R"x("read(.env)")x"}) {
        SCOPED_TRACE(rules);
        fs::remove_all(marks);
        fs::create_directories(marks);
        home.rules(rules);
        AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(calls), oneshot_chat_text("Done")});
        const ProgramOutput run = home.run(host, "ask");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> results = walled_results(host);
        ASSERT_EQ(results.size(), calls.size());
        EXPECT_NE(results[0].find("## master  M README.md"), std::string::npos) << results[0];
        EXPECT_NE(results[1].find("+Readme"), std::string::npos) << results[1];
        std::vector<std::string> started;
        for (const fs::directory_entry& entry : fs::directory_iterator(marks))
            started.push_back(entry.path().filename().string());
        EXPECT_EQ(started, std::vector<std::string>());
    }
    // Plain git does start them: the set-up above is live.
    (void)home.shell("{ git diff; git show; git show 1111111111111111111111111111111111111111; } > /dev/null 2>&1");
    for (const char* name : {"late", "inner", "gpg", "ssh"})
        EXPECT_TRUE(fs::exists(marks / name)) << name;
}

} // namespace
