// The whole program in tmux on a branch with a pull request, a stand-in `gh` on PATH that logs
// each call and a stand-in browser: the side panel's pull-request line opens the repository
// window's pull-request view; m and x ask first and run `gh pr merge` / `gh run rerun` only after
// y (Tab goes round the merge methods, Y cancels); o opens the selected check's page; f hands the
// failed check's log and a and A the review threads to the model with the next message; c on a
// thread row writes a reply in the input box and Enter posts it through gh.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quarnel::test {
namespace git_pull_request_program {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> PR_GIT_IDENTITY = {
    {"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
    {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.invalid"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};

void pr_git(const fs::path& dir, const std::vector<std::string>& args)
{
    ProgramRun run;
    run.args = args;
    run.env = {PR_GIT_IDENTITY.begin(), PR_GIT_IDENTITY.end()};
    run.cwd = dir.string();
    const ProgramOutput out = run_program(program_path("git"), run);
    ASSERT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
}

// Pull request 7 of the branch "topic": a title holding an ESC sequence, no web address yet (so
// the side panel opens the window), two failed checks of one Actions run and a passed one, one
// open review thread; squash and merge allowed, squash the viewer's default.
const std::string PULL_REQUEST =
    R"({"data":{"repository":{"mergeCommitAllowed":true,"squashMergeAllowed":true,"rebaseMergeAllowed":false,)"
    R"("viewerDefaultMergeMethod":"SQUASH","pullRequests":{"nodes":[{"number":7,"title":"Parser fix \u001b[31mred",)"
    R"("state":"OPEN","isDraft":false,"headRefName":"topic","headRefOid":"x","baseRefName":"main","url":"",)"
    R"("mergeable":"MERGEABLE","reviewDecision":"REVIEW_REQUIRED","body":"",)"
    R"("commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":{"nodes":[)"
    R"({"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"FAILURE",)"
    R"("detailsUrl":"https://ci.example/build","databaseId":501,"checkSuite":{"workflowRun":{"databaseId":900}}},)"
    R"({"__typename":"CheckRun","name":"lint","status":"COMPLETED","conclusion":"FAILURE",)"
    R"("detailsUrl":"https://ci.example/lint","databaseId":502,"checkSuite":{"workflowRun":{"databaseId":900}}},)"
    R"({"__typename":"CheckRun","name":"docs","status":"COMPLETED","conclusion":"SUCCESS","databaseId":503}]}}}}]},)"
    R"("reviewThreads":{"totalCount":1,"nodes":[{"id":"PRRT_1","isResolved":false,"path":"a.txt","line":1,)"
    R"("comments":{"totalCount":1,"nodes":[{"author":{"login":"ann"},"body":"rename this","diffHunk":"@@ -1 +1 @@"}]}}]}}]}}}})";

// Pull request 12, asked for by its number: another branch's, approved, merged only by a merge.
const std::string PULL_REQUEST_12 =
    R"({"data":{"repository":{"mergeCommitAllowed":true,"squashMergeAllowed":false,"rebaseMergeAllowed":false,)"
    R"("viewerDefaultMergeMethod":"MERGE","pullRequest":{"number":12,"title":"Other change","state":"OPEN",)"
    R"("isDraft":false,"headRefName":"other","headRefOid":"y","baseRefName":"main",)"
    R"("url":"https://github.example/o/r/pull/12","mergeable":"MERGEABLE","reviewDecision":"APPROVED",)"
    R"("body":"","commits":{"nodes":[]},"reviewThreads":{"totalCount":0,"nodes":[]}}}}})";

struct PullRequestScene {
    TmuxQuarnel q;
    fs::path gh_log;
    fs::path browser_log;
    fs::path bin;
    std::vector<std::pair<std::string, std::string>> extra_env;

    PullRequestScene()
    {
        const fs::path origin = q.dir() / "origin.git";
        fs::create_directories(origin);
        pr_git(origin, {"init", "-q", "--bare", "-b", "main", "."});
        pr_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
        std::ofstream(q.work_dir() / "a.txt") << "a\n";
        pr_git(q.work_dir(), {"add", "a.txt"});
        pr_git(q.work_dir(), {"commit", "-q", "-m", "first"});
        pr_git(q.work_dir(), {"remote", "add", "origin", origin.string()});
        pr_git(q.work_dir(), {"push", "-q", "-u", "origin", "main"});
        pr_git(q.work_dir(), {"switch", "-q", "-c", "topic"});
        std::ofstream(q.work_dir() / "a.txt") << "a2\n";
        pr_git(q.work_dir(), {"commit", "-q", "-am", "second"});
        pr_git(q.work_dir(), {"push", "-q", "-u", "origin", "topic"});

        bin = q.dir() / "bin";
        gh_log = q.dir() / "gh.log";
        browser_log = q.dir() / "browser.log";
        fs::create_directories(bin);
        std::ofstream(q.dir() / "pr.json") << PULL_REQUEST;
        std::ofstream(q.dir() / "pr12.json") << PULL_REQUEST_12;
        // The reply mutation is a graphql call too: it is told apart by its query.
        std::ofstream(bin / "gh") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << gh_log.string() << "'\n"
                                  << "case \"$*\" in\n"
                                  << "*mutation*) echo '{\"data\":{}}' ;;\n"
                                  << "*number=12*) cat '" << (q.dir() / "pr12.json").string() << "' ;;\n"
                                  << "*number=*) echo '{\"data\":{\"repository\":{\"pullRequest\":null}}}' ;;\n"
                                  << "'api graphql'*) cat '" << (q.dir() / "pr.json").string() << "' ;;\n"
                                  << "'run view'*) printf 'build\\tTest\\tboom: parser_test failed\\n' ;;\n"
                                  << "'pr comment'*) echo https://github.example/o/r/pull/7#c1 ;;\n"
                                  << "esac\n";
        fs::permissions(bin / "gh", fs::perms::owner_all);
        std::ofstream(bin / "browser") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << browser_log.string() << "'\n";
        fs::permissions(bin / "browser", fs::perms::owner_all);
    }

    void start(const TmuxTestProvider& provider, std::string_view language = "en")
    {
        TmuxStart start;
        start.cols = 140;
        start.rows = 45;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                     {"BROWSER", (bin / "browser").string()}, {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"},
                     {"QUARNEL_LANG", std::string(language)}};
        start.env.insert(start.env.end(), PR_GIT_IDENTITY.begin(), PR_GIT_IDENTITY.end());
        start.env.insert(start.env.end(), extra_env.begin(), extra_env.end());
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    // The side panel's pull-request line, clicked, opens the window's pull-request view (its
    // hint in the UI's language).
    void open_view(const std::string& hint = "f fix \xC2\xB7 a/A address")
    {
        ASSERT_TRUE(q.wait_screen("PR #7", 15s)) << q.screen();
        // The panel is laid out anew as the pull request's facts come in: a press that met the
        // line's old place is made again where the line stands now.
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return press_on(q, "PR #7") && q.wait_screen(hint, 3s); }, 30s))
            << q.screen();
    }

    std::string gh_calls() const { return read_file(gh_log); }
    bool gh_called(const std::string& part) const
    {
        return TmuxQuarnel::wait_for([&] { return gh_calls().find(part) != std::string::npos; }, 10s);
    }
};

size_t pr_count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(GitPullRequestProgram, MergeAndRerunRunOnlyAfterYesAndOOpensTheChecksPage)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    PullRequestScene s;
    s.start(provider);
    s.open_view();
    EXPECT_TRUE(s.q.wait_screen("#7 Parser fix ^[[31mred")) << "the ESC sequence drawn as text: " << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("review required")) << s.q.screen();

    // m asks by the default method; Tab offers the next one; Y (not y) cancels.
    s.q.send_keys({"m"});
    ASSERT_TRUE(s.q.wait_screen("merge #7 \xC2\xAB" "Parser fix ^[[31mred\xC2\xBB into main by squash")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("runs: gh pr merge 7 --squash")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("Tab \xE2\x80\x94 another way to merge")) << s.q.screen();
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("into main by merge")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("runs: gh pr merge 7 --merge")) << s.q.screen();
    s.q.send_keys({"Y"});
    ASSERT_TRUE(s.q.wait_screen("cancelled: nothing was run")) << s.q.screen();
    EXPECT_EQ(s.gh_calls().find("pr merge"), std::string::npos) << s.gh_calls();

    // Tab twice comes back to squash; y runs it.
    s.q.send_keys({"m"});
    ASSERT_TRUE(s.q.wait_screen("by squash")) << s.q.screen();
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("by merge")) << s.q.screen();
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("by squash")) << s.q.screen();
    s.q.send_keys({"y"});
    EXPECT_TRUE(s.gh_called("pr merge 7 --squash")) << s.gh_calls();
    EXPECT_EQ(s.gh_calls().find("--merge"), std::string::npos) << s.gh_calls();

    // x names both failed checks and re-runs their one run once.
    s.open_view();
    s.q.send_keys({"x"});
    ASSERT_TRUE(s.q.wait_screen("run the failed jobs of #7 again: build, lint")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("runs: gh run rerun 900 --failed")) << s.q.screen();
    s.q.send_keys({"n"});
    ASSERT_TRUE(s.q.wait_screen("cancelled: nothing was run")) << s.q.screen();
    EXPECT_EQ(s.gh_calls().find("run rerun"), std::string::npos) << s.gh_calls();
    s.q.send_keys({"x"});
    ASSERT_TRUE(s.q.wait_screen("runs: gh run rerun 900 --failed")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.gh_called("run rerun 900 --failed")) << s.gh_calls();
    EXPECT_EQ(pr_count_of(s.gh_calls(), "run rerun"), 1u) << s.gh_calls();

    // o on the first check (two rows below the heading) opens that check's page.
    s.open_view();
    s.q.send_keys({"Down"});
    s.q.send_keys({"Down"});
    s.q.send_keys({"o"});
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file(s.browser_log).find("https://ci.example/build") != std::string::npos; }))
        << read_file(s.browser_log) << s.q.screen();
}

TEST(GitPullRequestProgram, FixAndAddressGoToTheModelAndAReplyIsPosted)
{
    TmuxTestProvider provider(R"([{"text": "Looking at the log."}, {"text": "Renamed."}])");
    PullRequestScene s;
    s.start(provider);
    s.open_view();

    // f: the failed check's log goes to the model with the prompt the input line now holds.
    s.q.send_keys({"f"});
    ASSERT_TRUE(s.q.wait_screen("asking gh for the log")) << s.q.screen();
    ASSERT_TRUE(s.gh_called("run view --job 501 --log-failed")) << s.gh_calls();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("fix the failing check \"build\"")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Looking at the log.", 20s)) << s.q.screen();
    std::string asked = provider.log();
    EXPECT_NE(asked.find("about=\\\"git\\\""), std::string::npos) << asked;
    EXPECT_NE(asked.find("The check \\\"build\\\" of pull request #7 failed"), std::string::npos) << asked;
    EXPECT_NE(asked.find("boom: parser_test failed"), std::string::npos) << asked;

    // A with the one open thread: the prompt names its place; the thread goes with the message.
    s.open_view();
    s.q.send_keys({"A"});
    ASSERT_TRUE(s.q.wait_screen("it goes to the model with your next message")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("address the review thread at a.txt:1")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Renamed.", 20s)) << s.q.screen();
    asked = provider.log();
    EXPECT_NE(asked.find("Review thread on a.txt:1 of pull request #7 (open)"), std::string::npos) << asked;
    EXPECT_NE(asked.find("rename this"), std::string::npos) << asked;

    // c on the thread row: the reply is written in the input box and posted on Enter.
    s.open_view();
    s.q.send_keys({"End"});
    s.q.send_keys({"c"});
    ASSERT_TRUE(s.q.wait_screen("a reply to the review thread at a.txt:1 of #7")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("Enter posts it to GitHub")) << s.q.screen();
    EXPECT_EQ(s.gh_calls().find("mutation"), std::string::npos) << s.gh_calls();
    s.q.send_keys({"-l", "done, thanks"});
    ASSERT_TRUE(s.q.wait_screen("done, thanks")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.gh_called("thread=PRRT_1")) << s.gh_calls();
    EXPECT_NE(s.gh_calls().find("body=done, thanks"), std::string::npos) << s.gh_calls();
}

// # asks for a pull request's number: the view shows that one (looked up by number), its keys act
// on it and a merge of it reads it again by its number; a number GitHub does not know is said and
// the view goes back to the branch's; the side panel's line always shows the branch's.
// A push from the repository window tells GitHub's follower which commit it pushed: while the
// pull request still shows the old head, the branch's pull request is asked for again on the
// checks' poll (one second here) a few times more, instead of once.
TEST(GitPullRequestProgram, APushIsFollowedOnGitHubUntilItsHeadShows)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    PullRequestScene s;
    std::ofstream(s.q.config_dir() / "settings.toml") << "checks_poll = 1\n";
    std::ofstream(s.q.work_dir() / "a.txt") << "a3\n";
    pr_git(s.q.work_dir(), {"commit", "-q", "-am", "third"});
    s.start(provider);
    ASSERT_TRUE(s.q.wait_screen("PR #7", 15s)) << s.q.screen();
    s.q.send_keys({"-l", "/git"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("p push")) << s.q.screen();
    const size_t before = pr_count_of(s.gh_calls(), "branch=topic");
    s.q.send_keys({"p"});
    ASSERT_TRUE(s.q.wait_screen("runs: git push")) << s.q.screen();
    s.q.send_keys({"y"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return pr_count_of(s.gh_calls(), "branch=topic") >= before + 4; }, 30s))
        << (pr_count_of(s.gh_calls(), "branch=topic") - before) << " looks after the push\n" << s.gh_calls();
}

// The model's own `git push` is followed the same way.
TEST(GitPullRequestProgram, TheModelsPushIsFollowedOnGitHubToo)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "git push -q"}}, {"text": "pushed it"}])");
    PullRequestScene s;
    s.extra_env = {{"QUARNEL_PERMISSION", "yolo"}};
    std::ofstream(s.q.config_dir() / "settings.toml") << "checks_poll = 1\n";
    std::ofstream(s.q.work_dir() / "a.txt") << "a3\n";
    pr_git(s.q.work_dir(), {"commit", "-q", "-am", "third"});
    s.start(provider);
    ASSERT_TRUE(s.q.wait_screen("PR #7", 15s)) << s.q.screen();
    const size_t before = pr_count_of(s.gh_calls(), "branch=topic");
    s.q.send_keys({"-l", "push the branch"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("pushed it", 20s)) << s.q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return pr_count_of(s.gh_calls(), "branch=topic") >= before + 3; }, 30s))
        << (pr_count_of(s.gh_calls(), "branch=topic") - before) << " looks after the push\n" << s.gh_calls();
}

TEST(GitPullRequestProgram, HashChoosesAPullRequestByItsNumber)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    PullRequestScene s;
    s.start(provider);
    // From the status view (F7), whose hint names the key.
    s.q.send_keys({"F7"});
    ASSERT_TRUE(s.q.wait_screen("# pull request \xC2\xB7 r refresh")) << s.q.screen();
    s.q.send_keys({"-l", "#"});
    ASSERT_TRUE(s.q.wait_screen("Enter shows it (none typed: the branch's)")) << s.q.screen();
    s.q.send_keys({"-l", "1x2"});
    ASSERT_TRUE(s.q.wait_screen("pull request #12\xE2\x96\x8F")) << "the letter is not taken: " << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("#12 Other change")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("approved \xC2\xB7 mergeable")) << s.q.screen();
    EXPECT_FALSE(s.q.wait_screen("Parser fix", 300ms)) << "the branch's pull request is not shown: " << s.q.screen();
    EXPECT_TRUE(s.gh_called("-F number=12")) << s.gh_calls();

    // m asks about #12 with its one method; y merges it, and #12 is read again by its number.
    s.q.send_keys({"m"});
    ASSERT_TRUE(s.q.wait_screen("merge #12 \xC2\xAB" "Other change\xC2\xBB into main by merge")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("Enter or y \xE2\x80\x94 do it \xC2\xB7 any other key")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("runs: gh pr merge 12 --merge")) << s.q.screen();
    s.q.send_keys({"y"});
    ASSERT_TRUE(s.gh_called("pr merge 12 --merge")) << s.gh_calls();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return pr_count_of(s.gh_calls(), "number=12") >= 2; }, 10s))
        << s.gh_calls();
    EXPECT_TRUE(s.q.wait_screen("#12 Other change")) << s.q.screen();

    // r reads the same number again.
    const size_t asked = pr_count_of(s.gh_calls(), "number=12");
    s.q.send_keys({"r"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return pr_count_of(s.gh_calls(), "number=12") > asked; }, 10s))
        << s.gh_calls();

    // A number GitHub does not know: said, and the branch's pull request is shown again.
    s.q.send_keys({"-l", "#"});
    s.q.send_keys({"-l", "99"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("there is no pull request #99")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("#7 Parser fix")) << s.q.screen();

    // Chosen again, then the side panel's line: the branch's pull request, not #12.
    s.q.send_keys({"-l", "#"});
    s.q.send_keys({"-l", "12"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("#12 Other change")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("#12 Other change") == std::string::npos; }))
        << s.q.screen();
    s.open_view();
    EXPECT_TRUE(s.q.wait_screen("#7 Parser fix")) << s.q.screen();
    EXPECT_FALSE(s.q.wait_screen("#12 Other change", 300ms)) << s.q.screen();
}

// The window in Russian: its rows, its question and its answer; the description's sheet takes
// the window's place and Esc gives it back.
TEST(GitPullRequestProgram, TheWindowSpeaksRussianAndComesBackAfterItsSheet)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    PullRequestScene s;
    s.start(provider, "ru");
    const std::string hint = "f \xE2\x80\x94 \xD0\xB8\xD1\x81\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB8\xD1\x82\xD1\x8C";
    s.open_view(hint);
    // "Проверки · пройдено 1/3, упало 2" and "Обсуждения · открыто 1 из 1".
    EXPECT_TRUE(s.q.wait_screen("\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB8 \xC2\xB7 "
                                "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xBE 1/3"))
        << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("\xD0\x9E\xD0\xB1\xD1\x81\xD1\x83\xD0\xB6\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F "
                                "\xC2\xB7 \xD0\xBE\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD0\xBE 1 \xD0\xB8\xD0\xB7 1"))
        << s.q.screen();

    // m asks in Russian; n answers "отменено: ничего не запущено".
    s.q.send_keys({"m"});
    ASSERT_TRUE(s.q.wait_screen("\xD1\x81\xD0\xBB\xD0\xB8\xD1\x82\xD1\x8C #7")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("выполнит: gh pr merge 7 --squash")) << s.q.screen();
    s.q.send_keys({"n"});
    ASSERT_TRUE(s.q.wait_screen("\xD0\xBE\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xBE: "))
        << s.q.screen();
    EXPECT_EQ(s.gh_calls().find("pr merge"), std::string::npos) << s.gh_calls();

    // Enter on the heading: the empty description's sheet ("у пулл-реквеста нет описания") in the
    // window's place; Esc brings the window back with its rows.
    s.q.send_keys({"Home"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("\xD0\xBD\xD0\xB5\xD1\x82 \xD0\xBE\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F"))
        << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("#7 \xC2\xB7 Parser fix")) << "the sheet is titled with the pull request: " << s.q.screen();
    EXPECT_FALSE(s.q.wait_screen(hint, 300ms)) << "the sheet stands in the window's place: " << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen(hint)) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("#7 Parser fix")) << s.q.screen();
    // A second Esc closes the window itself.
    s.q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find(hint) == std::string::npos; })) << s.q.screen();
}

} // namespace git_pull_request_program
} // namespace quarnel::test
