// The whole program in tmux on a branch with pull request 7 and a stand-in `gh` on PATH: a goal
// tied to the pull request (its journal record names it) is resumed with `/goal resume`, which
// looks at the checks instead of taking a turn; passing checks meet and end the goal, a failed
// check ends the wait and the goal's next turn starts to fix it.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/goal_log_files.h"
#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::test {
namespace goal_pr_checks_program {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the real program against three controlled inputs: a scripted model provider, a local git
// repository with a bare origin, and a canned GraphQL answer served by a shell script.
// GoalChecksScene builds the repository and the script in its constructor, then start() must run
// before goal_tied_to_pull_request(), which needs a live prompt to type at. That step forges the
// wanted goal state by appending an edited copy of a real journal record and resuming the session.
// The tests then compare the provider's request count before and after `/goal resume` to tell
// whether a turn was taken.
const std::vector<std::pair<std::string, std::string>> IDENTITY = {
    {"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
    {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.invalid"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};

// Runs git with the fixed identity and with the global config replaced by /dev/null, so the
// developer's own settings don't change the result. A failing command is only an EXPECT, so the
// output is still returned and may be empty. `args` must not be empty, because the failure message
// reads its front.
std::string git_in(const fs::path& dir, const std::vector<std::string>& args)
{
    ProgramRun run;
    run.args = args;
    run.env = {IDENTITY.begin(), IDENTITY.end()};
    run.cwd = dir.string();
    const ProgramOutput out = run_program(program_path("git"), run);
    EXPECT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
    return out.out;
}

// Pull request 7 of "topic" at the branch's pushed commit, with one check of the given conclusion.
std::string pull_request(std::string_view head, std::string_view conclusion)
{
    // Both values are spliced into the JSON without escaping, so they must hold no quotes,
    // backslashes or line breaks.
    return std::string(R"({"data":{"repository":{"mergeCommitAllowed":true,"squashMergeAllowed":true,)"
                       R"("rebaseMergeAllowed":false,"viewerDefaultMergeMethod":"MERGE","pullRequests":{"nodes":[)"
                       R"({"number":7,"title":"Fix CI","state":"OPEN","isDraft":false,"headRefName":"topic",)"
                       R"("headRefOid":")") +
           std::string(head) +
           R"(","baseRefName":"main","url":"","mergeable":"MERGEABLE","reviewDecision":"","body":"",)"
           R"("commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":{"nodes":[)"
           R"({"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":")" +
           std::string(conclusion) +
           R"(","databaseId":501,"checkSuite":{"workflowRun":{"databaseId":900}}}]}}}}]},)"
           R"("reviewThreads":{"totalCount":0,"nodes":[]}}]}}}})";
}

void command(TmuxQuarnel& q, const std::string& text)
{
    // `-l` makes tmux type the text literally instead of looking for key names in it; Enter has to
    // go in a separate call because it is a key name.
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

// Changes the first match only. It returns void because ASSERT_NE needs that, and a missing `from`
// fails the test instead of leaving the text silently unedited.
void replace_once(std::string& text, std::string_view from, std::string_view to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << text;
    text.replace(at, from.size(), to);
}

struct GoalChecksScene {
    TmuxQuarnel q;
    fs::path bin;

    // `conclusion`: what GitHub says of the one check of #7.
    explicit GoalChecksScene(std::string_view conclusion)
    {
        const fs::path origin = q.dir() / "origin.git";
        fs::create_directories(origin);
        git_in(origin, {"init", "-q", "--bare", "-b", "main", "."});
        git_in(q.work_dir(), {"init", "-q", "-b", "main", "."});
        // The temporary stream closes at the end of the statement, so the contents are on disk
        // before `git add` reads them.
        std::ofstream(q.work_dir() / "a.txt") << "a\n";
        git_in(q.work_dir(), {"add", "a.txt"});
        git_in(q.work_dir(), {"commit", "-q", "-m", "first"});
        git_in(q.work_dir(), {"remote", "add", "origin", origin.string()});
        git_in(q.work_dir(), {"push", "-q", "-u", "origin", "main"});
        git_in(q.work_dir(), {"switch", "-q", "-c", "topic"});
        std::ofstream(q.work_dir() / "a.txt") << "a2\n";
        git_in(q.work_dir(), {"commit", "-q", "-am", "second"});
        git_in(q.work_dir(), {"push", "-q", "-u", "origin", "topic"});
        std::string head = git_in(q.work_dir(), {"rev-parse", "HEAD"});
        // `rev-parse` ends its output with a line break, which would make the JSON string it goes
        // into invalid.
        while (!head.empty() && (head.back() == '\n' || head.back() == '\r'))
            head.pop_back();

        bin = q.dir() / "bin";
        fs::create_directories(bin);
        std::ofstream(q.dir() / "pr.json") << pull_request(head, conclusion);
        // Answers any call that starts with `api graphql` from pr.json; other calls match no case,
        // print nothing and exit 0.
        std::ofstream(bin / "gh") << "#!/bin/sh\n"
                                  << "case \"$*\" in\n"
                                  << "'api graphql'*) cat '" << (q.dir() / "pr.json").string() << "' ;;\n"
                                  << "esac\n";
        fs::permissions(bin / "gh", fs::perms::owner_all);
    }

    void start(const TmuxTestProvider& provider)
    {
        TmuxStart start;
        start.cols = 140;
        start.rows = 45;
        start.args = {"--model", "test-model@openai", "--yolo"};
        // The scene's bin folder comes first in PATH so its `gh` is found before an installed one,
        // and the language is fixed because the tests look for English text.
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_DATA_HOME", (q.dir() / "data").string()},
                     {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"}, {"QUARNEL_LANG", "en"}};
        start.env.insert(start.env.end(), IDENTITY.begin(), IDENTITY.end());
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    // A goal of one turn stops at its ceiling; its journal record, paused and tied to #7 without
    // a ceiling, is what the session resumed next holds.
    void goal_tied_to_pull_request()
    {
        command(q, "/goal limit 1 turns");
        ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
        // The check `false` can't pass, so the single allowed turn ends with the goal stopped
        // rather than met.
        command(q, "/goal --check \"false\" the checks of the pull request pass");
        fs::path journal;
        std::string text;
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] {
                // The goal log can be found before the journal exists, so an absent journal reads
                // as empty and polling goes on. The last poll leaves `journal` and `text` filled
                // for the code below.
                const std::optional<fs::path> log = goal_log_under(q.dir() / "data");
                if (!log)
                    return false;
                journal = journal_beside_goal_log(*log);
                text = fs::exists(journal) ? read_file(journal) : std::string();
                return text.find("\"status\":\"stopped\"") != std::string::npos;
            },
            60s))
            << q.screen();
        const size_t kind = text.rfind("\"kind\":\"goal\"");
        ASSERT_NE(kind, std::string::npos) << text;
        // With no line break before the record, rfind gives npos and adding 1 wraps to 0, the
        // start of the text.
        const size_t at = text.rfind('\n', kind) + 1;
        std::string record = text.substr(at, text.find('\n', at) - at);
        // The copy follows the record it copies in the journal's tree.
        const std::string id = record.substr(6, record.find(',') - 6);
        replace_once(record, record.substr(0, record.find(",\"time\"")), "{\"id\":99,\"parent\":" + id);
        replace_once(record, "\"turns\":1,", "\"turns\":0,\"pr\":7,");
        replace_once(record, "\"status\":\"stopped\"", "\"status\":\"paused\"");
        replace_once(record, "\"why\":\"turns\"", "\"why\":\"asked\"");
        const std::string name = journal.stem().string();
        // The session is left before its journal is edited, and the record is appended before
        // `/resume` reads that file back.
        command(q, "/new");
        ASSERT_TRUE(q.wait_screen("started afresh")) << q.screen();
        std::ofstream(journal, std::ios::app) << record << "\n";
        command(q, "/resume " + name);
        // These words come from the edited status and reason, so seeing them shows that the
        // appended copy was the record taken up.
        ASSERT_TRUE(q.wait_screen("paused \xC2\xB7 asked")) << q.screen() << record;
    }
};

// The setup turn uses up the first answer; the second is there for the turn that follows a failed
// check.
constexpr const char* ONE_TURN = R"([{"text": "Looked.\nHYPOTHESIS: x\nRESULT: y"},)"
                                 R"( {"text": "Fixed the build.\nHYPOTHESIS: z\nRESULT: w"}])";

// Counts line breaks, as the provider's log has one line per request.
size_t requests(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    return size_t(std::count(log.begin(), log.end(), '\n'));
}

TEST(GoalPrChecksProgram, PassingChecksMeetTheGoalWithoutAnotherTurn)
{
    TmuxTestProvider provider{ONE_TURN};
    GoalChecksScene s("SUCCESS");
    s.start(provider);
    s.goal_tied_to_pull_request();
    // Taken after the setup, so the request of the setup's own turn is already in the count.
    const size_t before = requests(provider);
    command(s.q, "/goal resume");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x88\x9A checks \xC2\xB7 every check of #7 passed: 1/1", 30s)) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("\xE2\x97\x8E goal met")) << s.q.screen();
    EXPECT_EQ(requests(provider), before) << "the checks decide: no turn ran";
    // The goal's sheet names the pull request's checks and the last reading of them.
    command(s.q, "/goal");
    // The "last: " prefix tells the sheet's row from the earlier result line, which may still be
    // on screen.
    EXPECT_TRUE(s.q.wait_screen("last: \xE2\x88\x9A checks \xC2\xB7 every check of #7 passed: 1/1")) << s.q.screen();
}

TEST(GoalPrChecksProgram, AFailedCheckEndsTheWaitAndTheNextTurnFixesIt)
{
    TmuxTestProvider provider{ONE_TURN};
    GoalChecksScene s("FAILURE");
    s.start(provider);
    s.goal_tied_to_pull_request();
    const size_t before = requests(provider);
    command(s.q, "/goal resume");
    ASSERT_TRUE(s.q.wait_screen("\xC3\x97 checks \xC2\xB7 1 of 1 checks of #7 failed: build", 30s)) << s.q.screen();
    // One request beyond the earlier count shows that the next turn has begun; its answer is not
    // waited for.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return requests(provider) > before; }, 30s)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("goal met"), std::string::npos) << s.q.screen();
}

} // namespace goal_pr_checks_program
} // namespace quarnel::test
