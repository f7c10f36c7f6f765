// The autopilot's queue (order by blocks, repeats, cycles, skips, requests, status), the checklist
// ticks, the payloads, and its requests against the Linear stand-in in a real git repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/linear_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "state/lang/lang.h"
#include "tools/linear/autopilot.h"
#include "tools/linear/autopilot_queue.h"
#include "tools/linear/request.h"
#include "tools/linear/roadmap.h"

namespace quarnel::tools::linear {
namespace {

// Only the identifier, a title made from it and the two block lists are set; the other fields keep
// their defaults. The tests lean on the fixed title: ENG-1 gets "Title of ENG-1", which comes back
// in the report line.
LinearIssue issue_of(std::string id, std::vector<std::string> blocks = {}, std::vector<std::string> blocked_by = {})
{
    LinearIssue issue;
    issue.identifier = std::move(id);
    // Reads issue.identifier and not id, because id was moved from on the line before.
    issue.title = "Title of " + issue.identifier;
    issue.blocks = std::move(blocks);
    issue.blocked_by = std::move(blocked_by);
    return issue;
}

// Flattens the queue to its identifiers, so a test can check the whole order with one comparison.
std::vector<std::string> order_of(const Autopilot& autopilot)
{
    std::vector<std::string> out;
    for (const AutopilotEntry& entry : autopilot.entries)
        out.push_back(entry.issue.identifier);
    return out;
}

TEST(AutopilotQueue, OrderRepeatsAndCycles)
{
    AutopilotPlan plan;
    plan.base = "main";
    // Three spellings of one key. Letter case and outer spaces do not make a new issue, so one
    // entry is left.
    plan.issues = {issue_of("ENG-1"), issue_of("eng-1"), issue_of(" ENG-1")};
    EXPECT_EQ(order_of(*autopilot_queue_build(plan)), std::vector<std::string>{"ENG-1"});

    // ENG-2 blocks "eng-1", which matches ENG-1 in spite of its case. The blocker has to run
    // first, so the given order is turned round.
    plan.issues = {issue_of("ENG-1"), issue_of("ENG-2", {"eng-1"})};
    EXPECT_EQ(order_of(*autopilot_queue_build(plan)), (std::vector<std::string>{"ENG-2", "ENG-1"}));
    // The same kind of edge told from the other side: ENG-1 waits for ENG-3. ENG-2 and ENG-3 wait
    // for nothing and keep their given order, then ENG-1 follows.
    plan.issues = {issue_of("ENG-1", {}, {"ENG-3"}), issue_of("ENG-2"), issue_of("ENG-3")};
    EXPECT_EQ(order_of(*autopilot_queue_build(plan)), (std::vector<std::string>{"ENG-2", "ENG-3", "ENG-1"}));
    // A and B each block the other, so neither can come first. C is free, and the message leaves
    // it out.
    plan.issues = {issue_of("A", {"B"}), issue_of("B", {"A"}), issue_of("C")};
    EXPECT_EQ(autopilot_queue_build(plan).error().message(), "autopilot queue has a dependency cycle involving: A, B");
    // An empty plan is an error, not a queue with no entries, so a caller must check the result
    // before using it.
    plan.issues.clear();
    EXPECT_EQ(autopilot_queue_build(plan).error().message(), "autopilot queue is empty");
}

TEST(AutopilotQueue, BranchesBasesRequestsAndSkips)
{
    AutopilotPlan plan;
    plan.base = "main";
    // A chain, ENG-1 before ENG-2 before ENG-3, with ENG-4 outside it. The failure of ENG-2
    // further down has to reach ENG-3 and leave ENG-4 alone.
    plan.issues = {issue_of("ENG-1", {"ENG-2"}), issue_of("ENG-2", {"ENG-3"}), issue_of("ENG-3"), issue_of("ENG-4")};
    // The key "eng-1" is matched to ENG-1 without regard to case, and its branch is trimmed. The
    // empty name for ENG-2 counts as none, so the branch becomes "linear/" and the identifier in
    // lower case.
    plan.branch_names = {{"eng-1", " ann/eng-1-fix "}, {"ENG-2", ""}};
    Autopilot run = *autopilot_queue_build(plan);
    EXPECT_EQ(run.entries[0].branch, "ann/eng-1-fix");
    EXPECT_EQ(run.entries[1].branch, "linear/eng-2");

    // Starting marks the entry as the running one, which the calls below work on, and returns the
    // request line to send. Positions count from 1, and an entry with no blocker starts from the
    // plan's base.
    EXPECT_EQ(autopilot_start_next(run),
              R"(autopilot-begin {"id":"ENG-1","branch":"ann/eng-1-fix","base":"main","pos":1,"total":4})");
    // The outcome line is built from the running entry and does not end it. With true it is a
    // report, where a missing description is sent as an empty string; quotes in the summary are
    // escaped for JSON.
    EXPECT_EQ(autopilot_outcome_request(run, true, "made \"it\"", std::nullopt),
              R"(autopilot-report {"id":"ENG-1","title":"Title of ENG-1","branch":"ann/eng-1-fix","summary":"made \"it\"","expected_description":""})");
    // With false the line is a blocked one. The description "d" is passed in but does not appear,
    // since a blocked line has no such field.
    EXPECT_EQ(autopilot_outcome_request(run, false, "stalled", std::string("d")),
              R"(autopilot-blocked {"id":"ENG-1","title":"Title of ENG-1","branch":"ann/eng-1-fix","summary":"stalled"})");
    // No id is set in this result. It is recorded on the running entry, which is why ENG-1 shows
    // as done in the status below.
    AutopilotStepResult step;
    step.branch = "ann/eng-1-fix";
    // State, branch and commit are kept with the entry and come back in its status line as "[In
    // Review] (ann/eng-1-fix @ abc1234)".
    step.state = "In Review";
    step.commit = "abc1234";
    step.done = true;
    autopilot_record_done(run, step);
    // The one whose blocker is done starts from that blocker's branch.
    EXPECT_EQ(autopilot_start_next(run),
              R"(autopilot-begin {"id":"ENG-2","branch":"linear/eng-2","base":"ann/eng-1-fix","pos":2,"total":4})");
    // Failing the running entry also skips what waits on it, and the result names both. ENG-3
    // needs ENG-2, so it can no longer run.
    const std::optional<AutopilotFailed> failed = autopilot_fail_current(run, "no luck");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->identifier, "ENG-2");
    EXPECT_EQ(failed->skipped, std::vector<std::string>{"ENG-3"});
    // The position is the place in the whole queue, not a count of those run: ENG-3 was skipped
    // but keeps place 3, so ENG-4 is 4 of 4. ENG-4 has no blocker and starts from main again.
    EXPECT_EQ(autopilot_start_next(run),
              R"(autopilot-begin {"id":"ENG-4","branch":"linear/eng-4","base":"main","pos":4,"total":4})");
    // Each state has its own line form: done with branch and commit, failed with the reason,
    // skipped with the blocker. The head line counts done, failed and skipped; the running ENG-4
    // is in none of these counts, so they add up to 3 of 4.
    EXPECT_EQ(autopilot_status_text(run.entries),
              "Autopilot finished: 1/4 done, 1 failed, 1 skipped\n"
              "  \xE2\x9C\x93 ENG-1 [In Review] (ann/eng-1-fix @ abc1234)\n"
              "  \xE2\x9C\x97 ENG-2 [failed] no luck\n"
              "  \xE2\x8A\x98 ENG-3 [skipped, blocked by ENG-2]\n"
              "  \xE2\x80\xA2 ENG-4 [running]");
    (void)autopilot_fail_current(run, "x");
    // Nothing is left to start, so there is no request and no running entry. Failing then returns
    // nothing and changes no entry.
    EXPECT_EQ(autopilot_start_next(run), std::nullopt);
    EXPECT_EQ(autopilot_fail_current(run, "none current"), std::nullopt);
}

TEST(AutopilotQueue, ThePanelLabelFollowsTheRun)
{
    // Without a run the label is the session's issue, or empty when there is none.
    EXPECT_EQ(autopilot_panel_label(nullptr, std::nullopt), "");
    EXPECT_EQ(autopilot_panel_label(nullptr, std::string("ENG-7")), "ENG-7");
    AutopilotPlan plan;
    plan.base = "main";
    plan.issues = {issue_of("ENG-1"), issue_of("ENG-2"), issue_of("ENG-3")};
    Autopilot run = *autopilot_queue_build(plan);
    // A run wins over the session's ENG-7 even before its first start. With no entry running, the
    // label gives the number done, 0 of 3.
    EXPECT_EQ(autopilot_panel_label(&run, std::string("ENG-7")), "queue (0/3)");
    ASSERT_TRUE(autopilot_start_next(run));
    EXPECT_EQ(autopilot_panel_label(&run, std::nullopt), "ENG-1 (1/3)");
    AutopilotStepResult step;
    step.id = "ENG-1";
    step.branch = "linear/eng-1";
    step.done = true;
    autopilot_record_done(run, step);
    // Between two issues the label falls back to the queue form, and the count of done entries is
    // now 1.
    EXPECT_EQ(autopilot_panel_label(&run, std::nullopt), "queue (1/3)");
    // No issue here blocks another, so the failure of ENG-2 skips nothing and ENG-3 can still
    // start.
    ASSERT_TRUE(autopilot_start_next(run));
    (void)autopilot_fail_current(run, "blocked");
    ASSERT_TRUE(autopilot_start_next(run));
    // Done, failed and the running one count towards the place.
    EXPECT_EQ(autopilot_panel_label(&run, std::nullopt), "ENG-3 (3/3)");
}

TEST(AutopilotChecklist, TicksOutsideFencesAndKeepsEveryByte)
{
    // The text mixes CRLF and LF and has no newline at its end, and all of that must survive. The
    // ~~~ line stands inside a ``` fence and does not close it, so both boxes up to the closing
    // ``` are code. "-[ ]" has no space after its marker and is not a box.
    const std::string text = "Intro\r\n- [ ] first\r\n* [x] done\n```\n- [ ] in code\n~~~\n- [ ] still code\n```\n"
                             "1. [ ] one\n2) [ ] two\n-[ ] tight\n-  [ ] wide\n- [ ]";
    // An empty list of names means every open box, not none.
    const ChecklistTicked all = markdown_checklist_tick(text, {});
    EXPECT_EQ(all.text, "Intro\r\n- [x] first\r\n* [x] done\n```\n- [ ] in code\n~~~\n- [ ] still code\n```\n"
                        "1. [x] one\n2) [x] two\n-[ ] tight\n-  [x] wide\n- [x]");
    // The five ticked are "first", "one", "two", "wide" and the last box, which has no text.
    // "done" was ticked before, so it counts as a box but not as ticked, which gives 6 boxes. The
    // fenced lines and the tight one are in neither count.
    EXPECT_EQ(all.ticked, 5u);
    EXPECT_EQ(all.boxes, 6u);
    // " Tests " is trimmed and compared without case, and is found within the first box's text;
    // "write test" does not contain it. The blank name matches nothing: taken as an empty text it
    // would be found in both boxes.
    const ChecklistTicked some = markdown_checklist_tick("- [ ] write tests for the parser\n- [ ] write test\n", {" Tests ", " "});
    EXPECT_EQ(some.text, "- [x] write tests for the parser\n- [ ] write test\n");
    EXPECT_EQ(some.ticked, 1u);
}

TEST(AutopilotPayloads, OutcomePayloadsAreReadStrictly)
{
    auto read = autopilot_outcome_payload_parse(R"({"id":"ENG-1","x":[1,{"a":2}],"title":"T\u00e9","id":"ENG-2"})");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->id, "ENG-2");
    EXPECT_EQ(read->title, "T\xC3\xA9");
    // The payload must be an object, its known fields must be strings with valid JSON escapes, and
    // the id must be there. Empty text and an array share one message; each of the other faults
    // has its own.
    const std::pair<std::string_view, std::string_view> refusals[] = {
        {"", "linear autopilot: invalid report payload"},
        {"[]", "linear autopilot: invalid report payload"},
        {R"({"id":1})", "linear autopilot: invalid string field"},
        {R"({"id":"a\q"})", "linear autopilot: invalid string escape"},
        {R"({"title":"t"})", "linear autopilot: report payload missing id"},
    };
    for (const auto& [payload, message] : refusals)
        EXPECT_EQ(autopilot_outcome_payload_parse(payload).error().message(), message) << payload;
}

// A git repository with one commit on main.
struct Repo {
    // Held as a member, so the directory lives exactly as long as the Repo that uses it.
    test::TempDir dir;
    Repo()
    {
        // The branch is named outright, because git's own default depends on the machine's
        // settings and the tests expect main.
        git({"init", "-q", "-b", "main"});
        // The identity is set in this repository, so the commits also work on a machine with no
        // git identity of its own.
        git({"config", "user.email", "a@example.com"});
        git({"config", "user.name", "A"});
        // The stream is a temporary and closes at the end of this statement. That writes the file
        // out before git adds it; a named stream could still hold the text in its buffer.
        std::ofstream(dir.path() / "README") << "hi\n";
        git({"add", "-A"});
        git({"commit", "-q", "-m", "first"});
    }
    // Runs git on this repository through -C, so the working directory of the test process plays
    // no part. A failing command is recorded as a test failure but does not stop the test. The
    // output is returned untrimmed, which is why the expected values end in a newline.
    std::string git(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-C", dir.path().string()});
        test::ProgramRun run;
        run.args = std::move(args);
        const test::ProgramOutput out = test::run_program("/usr/bin/git", run);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    }
};

std::shared_ptr<LinearClient> standin_client(const test::LinearStandin& standin)
{
    // The endpoint is copied into the provider below, so the callback holds no reference to the
    // host object.
    const std::string endpoint = standin.endpoint();
    return linear_client_new(
        [endpoint] { return std::optional<LinearAuth>(LinearAuth{"lin_api_k", endpoint, std::nullopt}); }, {});
}

// The adjacent literals join into one JSON text. ENG-1 can be started and has a branch name and a
// checklist with one open and one ticked box. ENG-2 is already Done, for the refusals.
const std::string TWO_ISSUES =
    R"({"workspace":{"issues":[{"id":"issue-1","identifier":"ENG-1","title":"First","stateId":"st-todo",)"
    R"("description":"- [ ] make it\n- [x] old","branchName":"ann/eng-1-first"},)"
    R"({"id":"issue-2","identifier":"ENG-2","title":"Second","stateId":"st-done"}]}})";

TEST(AutopilotRequests, RunBeginReportAndBlockedInARepository)
{
    test::LinearStandin standin(TWO_ISSUES);
    Repo repo;
    const std::string dir = repo.dir.path().string();
    const auto client = standin_client(standin);
    // An untracked file is enough to make the tree count as dirty.
    std::ofstream(repo.dir.path() / "dirty") << "x";
    EXPECT_EQ(linear_autopilot_command(*client, "run", "run ENG-1", {"ENG-1"}, dir).error().message(),
              "linear run refused: working tree has uncommitted changes \xE2\x80\x94 commit or stash them first");
    // The empty log shows that the tree is checked before anything is asked of Linear.
    EXPECT_EQ(standin.log(), "");
    // Without this the next call would be refused for the tree again and would not get to the
    // state of ENG-2.
    std::filesystem::remove(repo.dir.path() / "dirty");
    EXPECT_EQ(linear_autopilot_command(*client, "run", "run ENG-2", {"ENG-2"}, dir).error().message(),
              "linear run: ENG-2 is already Done");

    // The same issue is named twice, and the plan keeps both. Repeats are dropped later, in
    // autopilot_queue_build, so the size here is 2.
    auto plan = linear_autopilot_command(*client, "run", "run ENG-1 eng-1", {"ENG-1", "eng-1"}, dir);
    ASSERT_TRUE(plan) << plan.error().message();
    const auto& chosen = std::get<AutopilotPlan>(*plan);
    EXPECT_EQ(chosen.base, "main");
    ASSERT_EQ(chosen.issues.size(), 2u);
    EXPECT_EQ(chosen.branch_names[0], (std::pair<std::string, std::string>{"ENG-1", "ann/eng-1-first"}));

    // The request line itself carries the issue, branch and base, so no queue object is needed on
    // this side. The position 0 sent here shows as 1 in the notice.
    auto begun = linear_autopilot_command(
        *client, "autopilot-begin",
        R"(autopilot-begin {"id":"ENG-1","branch":"ann/eng-1-first","base":"main","pos":0,"total":2})", {}, dir);
    ASSERT_TRUE(begun) << begun.error().message();
    const auto& started = std::get<AutopilotBegun>(*begun);
    EXPECT_EQ(started.notice, "\xE2\x97\x87 Autopilot [1/2]: ENG-1 \xC2\xB7 created ann/eng-1-first from main (In Progress)");
    // The description comes from the issue tracker, so the goal text keeps it between data marks,
    // apart from the instructions around it.
    EXPECT_NE(started.goal_text.find("<untrusted_data>\n- [ ] make it\n- [x] old\n</untrusted_data>"), std::string::npos)
        << started.goal_text;
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "ann/eng-1-first\n");

    // Gives the report something to commit. The same file name comes back in the "Files" line of
    // the completion comment.
    std::ofstream(repo.dir.path() / "made.txt") << "made\n";
    // The expected description repeats the one the issue holds. The report commits the tree, moves
    // the issue to review and ticks the open box; "old" was ticked before, so the notice speaks of
    // 1 box.
    auto report = linear_autopilot_command(
        *client, "autopilot-report",
        R"(autopilot-report {"id":"ENG-1","title":"First","branch":"ann/eng-1-first","summary":"Made it.","expected_description":"- [ ] make it\n- [x] old"})",
        {}, dir);
    ASSERT_TRUE(report) << report.error().message();
    const auto& done = std::get<AutopilotStepResult>(*report);
    // Checked first because the commit is read without a test from here on. Its hash is not known
    // beforehand, so the expected texts are put together from the result.
    ASSERT_TRUE(done.commit);
    EXPECT_EQ(done.notice, "\xE2\x97\x87 Autopilot done: ENG-1 \xE2\x86\x92 In Review (" + *done.commit + ", 1 box(es) ticked)");
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "ENG-1: First\n");
    // Nothing is left uncommitted after a report. The next begin depends on this, since it halts
    // on a dirty tree.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");

    auto blocked = linear_autopilot_command(*client, "autopilot-blocked",
                                            R"(autopilot-blocked {"id":"ENG-1","branch":"b","summary":"stuck"})", {}, dir);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(std::get<AutopilotStepResult>(*blocked).notice, "\xE2\x97\x87 Autopilot blocked: ENG-1 (stuck)");

    // A tree left dirty stops the next begin before any switch.
    std::ofstream(repo.dir.path() / "left.txt") << "left\n";
    auto halted = linear_autopilot_command(*client, "autopilot-begin",
                                           R"(autopilot-begin {"id":"ENG-1","branch":"other","base":"main"})", {}, dir);
    // A halt is an ordinary reply of its own type and not an error, so a caller has to look at
    // which type it holds.
    ASSERT_TRUE(halted);
    EXPECT_TRUE(std::holds_alternative<AutopilotHalt>(*halted));
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "ann/eng-1-first\n");

    // The full list of changes sent, in order. Begin moves the issue and comments; the report
    // sends state and description in one update and then comments; blocked comments and leaves the
    // state alone. The refused runs and the halted begin add nothing. The literals need the J mark
    // because "(from `main`)" is followed by a quote, which would end a plain raw string.
    EXPECT_EQ(standin.reads("[(r['op'], r['variables'].get('input')) for r in rs if r['op'] in "
                            "('issueUpdate', 'commentCreate')]"),
              R"J([["issueUpdate", {"stateId": "st-progress"}], )J"
              R"J(["commentCreate", {"issueId": "issue-1", "body": "Autopilot started work in quarnel.\n- **Branch:** `ann/eng-1-first` (from `main`)"}], )J"
              R"J(["issueUpdate", {"stateId": "st-review", "description": "- [x] make it\n- [x] old"}], )J"
              R"J(["commentCreate", {"issueId": "issue-1", "body": "### Completed in quarnel\n\nMade it.\n\n- **Branch:** `ann/eng-1-first` (`)J"
                  + *done.commit
                  + R"J(`)\n- **Files:** `made.txt`\n- **Checks:**\n  - verified via /goal"}], )J"
                    R"J(["commentCreate", {"issueId": "issue-1", "body": "### Autopilot blocked in quarnel\n\nstuck\n\n- **Branch:** `b`"}]])J"
                    "\n");
}

// The usage line, the run refusals and the notices are in the UI language.
TEST(AutopilotRequests, RefusalsAndNoticesInRussian)
{
    test::LinearStandin standin(TWO_ISSUES);
    Repo repo;
    // A directory with no repository in it, for the refusal that asks for one.
    test::TempDir plain;
    const auto client = standin_client(standin);
    // The language is shared by the whole process, so all three calls are made first and their
    // results kept for checking later.
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string usage = linear_autopilot_command(*client, "run", "run", {}, repo.dir.path().string()).error().message();
    const std::string no_repo =
        linear_autopilot_command(*client, "run", "run ENG-1", {"ENG-1"}, plain.path().string()).error().message();
    auto blocked = linear_autopilot_command(*client, "autopilot-blocked",
                                            R"(autopilot-blocked {"id":"ENG-1","branch":"b","summary":"stuck"})", {},
                                            repo.dir.path().string());
    // Put back before the first check: a failing ASSERT leaves the test at once, and the tests
    // after it would then run in Russian.
    state::set_ui_language(state::UiLanguage::English);
    // The command in the usage line stays as it is typed; the words around it are translated.
    EXPECT_TRUE(usage.starts_with("\xD0\xB8\xD1\x81\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0"
                                  "\xD0\xBD\xD0\xB8\xD0\xB5: /linear run ENG-1 ENG-2"))
        << usage;
    EXPECT_EQ(no_repo, "linear run \xD0\xBD\xD1\x83\xD0\xB6\xD0\xB5\xD0\xBD git-\xD1\x80\xD0\xB5\xD0\xBF\xD0\xBE"
                       "\xD0\xB7\xD0\xB8\xD1\x82\xD0\xBE\xD1\x80\xD0\xB8\xD0\xB9");
    ASSERT_TRUE(blocked);
    // The identifier and the reason are passed through as given.
    EXPECT_EQ(std::get<AutopilotStepResult>(*blocked).notice,
              "\xE2\x97\x87 \xD0\x90\xD0\xB2\xD1\x82\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xBB\xD0\xBE\xD1\x82 "
              "\xD0\xB7\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBA\xD0\xB8\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD: "
              "ENG-1 (stuck)");
}

TEST(LinearRoadmapRequest, PreviewForReviewApplyAndTheList)
{
    test::LinearStandin standin;
    const auto client = standin_client(standin);
    // The words hold "x" where the plan would stand, yet the plan is read. It is taken from the
    // raw request, after any run of spaces.
    const LinearReply titled =
        linear_roadmap_request(*client, R"(  roadmap  preview {"project":"Web",  "issues":[{"title":"a"}]})", {"preview", "x"});
    ASSERT_TRUE(titled.autopilot) << titled.text;
    const auto& preview = std::get<LinearRoadmapPreview>(titled.autopilot->reply);
    EXPECT_EQ(preview.title, "roadmap \xC2\xB7 Web");
    EXPECT_NE(preview.preview.find("a"), std::string::npos);
    // What an apply sends is the plan as read, whole.
    ASSERT_TRUE(roadmap_plan_parse(preview.plan_json));
    // Parsed plans are compared, not their texts, so the spacing of the JSON does not matter.
    EXPECT_EQ(*roadmap_plan_parse(preview.plan_json), *roadmap_plan_parse(R"({"project":"Web","issues":[{"title":"a"}]})"));
    // The plan names a project by id and has no project name to show, so the title is the general
    // one.
    const LinearReply untitled = linear_roadmap_request(
        *client, R"(roadmap preview {"existing_project_id":"abc","issues":[{"title":"t"}]})", {"preview", "x"});
    ASSERT_TRUE(untitled.autopilot);
    EXPECT_EQ(std::get<LinearRoadmapPreview>(untitled.autopilot->reply).title, "roadmap preview");
    // Both titles are in the UI language.
    state::set_ui_language(state::UiLanguage::Russian);
    const LinearReply russian = linear_roadmap_request(
        *client, R"(roadmap preview {"existing_project_id":"abc","issues":[{"title":"t"}]})", {"preview", "x"});
    // Restored before the ASSERT, so a failure here cannot leave later tests in Russian.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_TRUE(russian.autopilot);
    EXPECT_EQ(std::get<LinearRoadmapPreview>(russian.autopilot->reply).title,
              "\xD0\xBF\xD1\x80\xD0\xB5\xD0\xB4\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81\xD0\xBC\xD0\xBE\xD1\x82\xD1\x80 "
              "\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB6\xD0\xBD\xD0\xBE\xD0\xB9 \xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B");
    // A file option with no path, and a preview with no plan after it. Both come back as an error
    // reply with the reason as its text.
    const std::pair<std::string, std::string> errors[] = {
        {"roadmap apply --file", "--file takes a JSON file path"},
        {"roadmap preview", "roadmap: plan must be a JSON object"},
    };
    for (const auto& [request, message] : errors) {
        // Picks the subcommand out of the request: "roadmap " is 8 characters long, so the 7 after
        // it are "apply -" in the first row and "preview" in the second.
        const LinearReply reply = linear_roadmap_request(*client, request, {request.substr(8, 7) == "apply -" ? "apply" : "preview"});
        EXPECT_TRUE(reply.error) << request;
        EXPECT_EQ(reply.text, message) << request;
    }
    // Neither the previews nor the refusals sent a request. This has to be checked before the list
    // below, which does ask.
    EXPECT_EQ(standin.log(), "");
    // The roadmap view is a list for the board.
    const LinearReply list = linear_roadmap_request(*client, "roadmap", {});
    EXPECT_FALSE(list.error) << list.text;
    ASSERT_TRUE(list.autopilot);
    const auto& view = std::get<LinearIssueList>(list.autopilot->reply);
    // The number tells the board which view to show: 3 is the roadmap, next to the 0, 1 and 2
    // checked for the slash command in the next test.
    EXPECT_EQ(view.view, 3);
    EXPECT_EQ(view.list.title, "roadmap");
}

TEST(LinearSessionStart, ListsGoToTheBoardOneIssueToTheSheetTheRestAreOneLine)
{
    test::LinearStandin standin(TWO_ISSUES);
    Repo repo;
    const auto client = standin_client(standin);
    // An empty title means that the row leaves the title unchecked.
    struct Case {
        std::string words;
        uint8_t view;
        std::string title;
    };
    // No words and "mine" give the same list. A word that is no verb, such as "first", is taken as
    // a search and quoted in the title.
    const Case cases[] = {{"", 0, "my open issues"},
                          {"mine", 0, "my open issues"},
                          {"first", 0, "issues matching \u201Cfirst\u201D"},
                          {"team", 1, ""},
                          {"project", 2, ""}};
    for (const Case& c : cases) {
        const LinearReply reply = linear_slash_run(*client, c.words, repo.dir.path().string(), false, std::nullopt);
        ASSERT_TRUE(reply.autopilot) << c.words << ": " << reply.text;
        // get_if gives null for another reply type, so a wrong row is reported with its words;
        // std::get would throw instead.
        const auto* list = std::get_if<LinearIssueList>(&reply.autopilot->reply);
        ASSERT_TRUE(list) << c.words;
        EXPECT_EQ(list->view, c.view) << c.words;
        if (!c.title.empty()) {
            EXPECT_EQ(list->list.title, c.title) << c.words;
        }
    }
    // A bare issue key shows that one issue, and the reply is text for the sheet, not a list.
    const LinearReply shown = linear_slash_run(*client, "ENG-1", repo.dir.path().string(), false, std::nullopt);
    ASSERT_TRUE(shown.autopilot) << shown.text;
    EXPECT_NE(std::get<LinearSheetText>(shown.autopilot->reply).text.find("ENG-1"), std::string::npos);
    // "soon" is not accepted as a priority. Such a failure is a line of text with the error flag
    // and carries no typed reply, so callers must test the pointer before using it.
    const LinearReply line = linear_slash_run(*client, "priority ENG-1 soon", repo.dir.path().string(), false, std::nullopt);
    EXPECT_TRUE(line.error);
    EXPECT_EQ(line.autopilot, nullptr);
}

TEST(LinearSessionStart, StartSwitchesTheSessionsCopyMovesTheIssueAndAttachesIt)
{
    test::LinearStandin standin(TWO_ISSUES);
    Repo repo;
    const auto client = standin_client(standin);
    // The key is given in lower case and is found all the same. One command makes the branch,
    // switches to it and moves the issue, and the message names all three.
    const LinearReply started = linear_slash_run(*client, "start eng-1", repo.dir.path().string(), false, std::nullopt);
    ASSERT_TRUE(started.autopilot) << started.text;
    const auto& take = std::get<LinearTake>(started.autopilot->reply);
    EXPECT_EQ(take.identifier, "ENG-1");
    EXPECT_EQ(take.message, "made and switched to ann/eng-1-first (ENG-1); ENG-1 moved to In Progress");
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "ann/eng-1-first\n");
    // The model is told of the issue it now works on, in its new state and on its branch.
    EXPECT_TRUE(take.note.starts_with("The person attached Linear issue ENG-1 to this session: First (state In Progress)."))
        << take.note;
    EXPECT_NE(take.note.find("\nThe working copy is on its branch `ann/eng-1-first`."), std::string::npos) << take.note;
    // A finished issue is not reopened by start. The refusal names the command that does it.
    const LinearReply closed = linear_slash_run(*client, "start ENG-2", repo.dir.path().string(), false, std::nullopt);
    EXPECT_TRUE(closed.error);
    EXPECT_EQ(closed.text, "ENG-2 is Done: start does not reopen it \xE2\x80\x94 quarnel linear state ENG-2 started does");
    // Unlike start, "use" takes a finished issue, and the message gives its state as it stands.
    const LinearReply used = linear_slash_run(*client, "use ENG-2", repo.dir.path().string(), false, std::nullopt);
    ASSERT_TRUE(used.autopilot);
    EXPECT_EQ(std::get<LinearTake>(used.autopilot->reply).message, "ENG-2 is the session's issue (Done)");
}

TEST(LinearSessionStart, IssueVerbsAndCommentsTakeTheSessionsIssueWhenTheWordsNameNone)
{
    test::LinearStandin standin(TWO_ISSUES);
    Repo repo; // on main: the branch names no issue
    const std::string dir = repo.dir.path().string();
    const auto client = standin_client(standin);
    // A typed empty value, so the table rows below can give either "none" or an issue in the same
    // column.
    const std::optional<std::string> none;
    const std::optional<std::string> eng2 = "ENG-2";
    // An issue named in the words wins over the session's.
    struct Case {
        std::string words;
        std::optional<std::string> attached;
        bool error;
        std::string text; // the failure, or a piece of the sheet shown
    };
    // The first two rows show the session's issue used and then overruled by a named one. The
    // others have neither source, since main holds no key, and each refusal repeats the verb that
    // was typed.
    const Case cases[] = {
        {"show", eng2, false, "ENG-2"},
        {"show ENG-1", eng2, false, "ENG-1"},
        {"show", none, true, "show takes an issue: /linear show ENG-123 (none is the session's, the branch names none)"},
        {"branch", none, true,
         "branch takes an issue: /linear branch ENG-123 (none is the session's, the branch names none)"},
        {"open", none, true, "open takes an issue: /linear open ENG-123 (none is the session's, the branch names none)"},
        {"use", none, true, "use takes an issue: /linear use ENG-123 (none is the session's, the branch names none)"},
        {"comment fixed it", none, true,
         "comment takes an issue: /linear comment ENG-123 \xE2\x80\xA6 (none is the session's; /linear use ENG-123 takes one in)"},
    };
    for (const Case& c : cases) {
        const LinearReply reply = linear_slash_run(*client, c.words, dir, false, c.attached);
        EXPECT_EQ(reply.error, c.error) << c.words << ": " << reply.text;
        // A failure has to match in full. For a sheet only its start is compared, which is the
        // identifier of the issue shown.
        if (c.error) {
            EXPECT_EQ(reply.text, c.text) << c.words;
            continue;
        }
        ASSERT_TRUE(reply.autopilot) << c.words << ": " << reply.text;
        const std::string& sheet = std::get<LinearSheetText>(reply.autopilot->reply).text;
        EXPECT_TRUE(sheet.starts_with(c.text)) << c.words << ": " << sheet;
    }
    // With no key in the words, "use" falls back to the session's issue like the other verbs.
    const LinearReply used = linear_slash_run(*client, "use", dir, false, eng2);
    ASSERT_TRUE(used.autopilot) << used.text;
    EXPECT_EQ(std::get<LinearTake>(used.autopilot->reply).identifier, "ENG-2");
    // Words that begin with no issue are a comment on the session's issue, all of them its text;
    // words that begin with one comment on that one.
    const LinearReply own = linear_slash_run(*client, "comment fixed it", dir, false, eng2);
    EXPECT_FALSE(own.error) << own.text;
    const LinearReply named = linear_slash_run(*client, "comment ENG-1 looked", dir, false, eng2);
    EXPECT_FALSE(named.error) << named.text;
    // The first comment goes to ENG-2 with all its words, the second to ENG-1 without the key in
    // its text. The refused comment in the table is not in the list, so it sent nothing.
    EXPECT_EQ(standin.reads("[r['variables']['input'] for r in rs if r['op'] == 'commentCreate']"),
              R"([{"issueId": "issue-2", "body": "fixed it"}, {"issueId": "issue-1", "body": "looked"}])"
              "\n");
}

} // namespace
} // namespace quarnel::tools::linear
