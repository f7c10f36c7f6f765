// `/linear` in the UI (tmux) against the Linear stand-in on loopback: the session's Linear client
// answers on its own thread with a notice; `/linear run` works through issues in a git repository
// with a branch and a standing goal each, against the scripted provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include "tests/support/linear_standin.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

void linear_start(TmuxQuarnel& q, const LinearStandin& standin, const std::string& key)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                 {"LINEAR_API_KEY", key},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

size_t screen_count(TmuxQuarnel& q, const std::string& text)
{
    const std::string shown = q.screen();
    size_t count = 0;
    for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + text.size()))
        ++count;
    return count;
}

// `/linear auto on` once more: a consent that is gone is granted afresh, never "already enabled".
void auto_granted_afresh(TmuxQuarnel& q)
{
    const std::string granted = "Linear auto enabled for this issue and session; start queued.";
    const size_t before = screen_count(q, granted);
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return screen_count(q, granted) > before; })) << q.screen();
    EXPECT_EQ(q.screen().find("Linear auto is already enabled for this issue."), std::string::npos) << q.screen();
}

TEST(LinearProgram, SlashLinearShowsAnIssueFromTheSessionsClient)
{
    LinearStandin standin(R"({"workspace":{"issues":[{"id":"issue-42","identifier":"ENG-42","title":"Crash on paste",)"
                          R"("description":"Steps: paste.","stateId":"st-todo"}]}})");
    TmuxQuarnel q;
    linear_start(q, standin, "lin_api_TEST");
    type_and_enter(q, "/linear show eng-42");
    ASSERT_TRUE(q.wait_screen("Steps: paste.")) << q.screen();
    EXPECT_NE(q.screen().find("ENG-42 · Crash on paste"), std::string::npos) << q.screen();
    // One issue whole is the Linear sheet; Esc leaves it.
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Steps: paste.") == std::string::npos; }))
        << q.screen();
    type_and_enter(q, "/linear priority ENG-42 soon");
    ASSERT_TRUE(q.wait_screen("priority `soon` is none of urgent, high, medium, low, none (or 0-4)")) << q.screen();
    type_and_enter(q, "/linear run ENG-42");
    ASSERT_TRUE(q.wait_screen("linear run requires a git repository")) << q.screen();
    type_and_enter(q, "/linear run stop");
    ASSERT_TRUE(q.wait_screen("Linear autopilot is not running.")) << q.screen();
    EXPECT_EQ(standin.reads("[(r['op'], r['headers']['authorization'], r['variables']) for r in rs]"),
              R"([["issue", "lin_api_TEST", {"id": "ENG-42"}]])"
              "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The autopilot's refusals and notices in a Russian session.
TEST(LinearProgram, TheAutopilotAnswersInTheUiLanguage)
{
    LinearStandin standin(R"({"workspace":{"issues":[]}})");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                 {"LINEAR_API_KEY", "lin_api_TEST"},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()},
                 {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/linear run ENG-42");
    ASSERT_TRUE(q.wait_screen("linear run \xD0\xBD\xD1\x83\xD0\xB6\xD0\xB5\xD0\xBD git-")) << q.screen();
    type_and_enter(q, "/linear run stop");
    ASSERT_TRUE(q.wait_screen("\xD0\x90\xD0\xB2\xD1\x82\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xBB\xD0\xBE\xD1\x82 Linear "
                              "\xD0\xBD\xD0\xB5 \xD0\xB7\xD0\xB0\xD0\xBF\xD1\x83\xD1\x89\xD0\xB5\xD0\xBD."))
        << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(LinearProgram, TheIssueTheSessionTookIsTheOneItsIssueVerbsAndCommentsTake)
{
    LinearStandin standin(R"({"workspace":{"issues":[{"id":"issue-42","identifier":"ENG-42","title":"Crash on paste",)"
                          R"("description":"Steps: paste.","stateId":"st-todo"}]}})");
    TmuxQuarnel q;
    linear_start(q, standin, "lin_api_TEST");
    // Before the session has an issue, words that name none are no comment at all.
    type_and_enter(q, "/linear comment fixed it");
    ASSERT_TRUE(q.wait_screen("comment takes an issue: /linear comment ENG-123")) << q.screen();
    type_and_enter(q, "/linear show");
    ASSERT_TRUE(q.wait_screen("show takes an issue: /linear show ENG-123 (none is the session's")) << q.screen();
    type_and_enter(q, "/linear use eng-42");
    ASSERT_TRUE(q.wait_screen("ENG-42 is the session's issue")) << q.screen();
    type_and_enter(q, "/linear show");
    ASSERT_TRUE(q.wait_screen("Steps: paste.")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Steps: paste.") == std::string::npos; }))
        << q.screen();
    type_and_enter(q, "/linear comment fixed it");
    ASSERT_TRUE(q.wait_screen("commented: ")) << q.screen();
    EXPECT_EQ(standin.reads("[r['variables']['input'] for r in rs if r['op'] == 'commentCreate']"),
              R"([{"issueId": "issue-42", "body": "fixed it"}])"
              "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(LinearProgram, WithoutAKeyTheRequestIsRefusedAtOnce)
{
    LinearStandin standin;
    TmuxQuarnel q;
    linear_start(q, standin, "  ");
    type_and_enter(q, "/linear mine");
    ASSERT_TRUE(q.wait_screen("linear: no API key: set LINEAR_API_KEY or sign in with `quarnel login linear`"))
        << q.screen();
    type_and_enter(q, "/linear auto ENG-1");
    ASSERT_TRUE(q.wait_screen("Use /linear auto on or /linear auto off.")) << q.screen();
    EXPECT_EQ(standin.log(), "");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// git in the session's working copy; its output.
std::string repo_git(const std::filesystem::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {"-C", dir.string()});
    ProgramRun run;
    run.args = std::move(args);
    const ProgramOutput out = run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

void repo_init(const std::filesystem::path& dir)
{
    repo_git(dir, {"init", "-q", "-b", "main"});
    repo_git(dir, {"config", "user.email", "a@example.com"});
    repo_git(dir, {"config", "user.name", "A"});
    std::ofstream(dir / "README") << "hi\n";
    repo_git(dir, {"add", "-A"});
    repo_git(dir, {"commit", "-q", "-m", "first"});
}

const std::string RUN_ISSUES =
    R"({"workspace":{"issues":[{"id":"issue-1","identifier":"ENG-1","title":"First","stateId":"st-todo",)"
    R"("description":"- [ ] make one","branchName":"ann/eng-1-first"},)"
    R"({"id":"issue-2","identifier":"ENG-2","title":"Second","stateId":"st-backlog"}]}})";

constexpr const char* JUDGE_MET =
    R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"the goal\",\"evidence\":\"shown\"}],)"
    R"(\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"the goal\",\"done\":\"shown\"})";

void run_start(TmuxQuarnel& q, const LinearStandin& standin, const TmuxTestProvider& provider)
{
    repo_init(q.work_dir());
    TmuxStart start;
    start.cols = 140;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"LINEAR_API_KEY", "lin_api_TEST"},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

TEST(LinearProgram, RunGivesEachIssueABranchAndAGoalAndWritesItBack)
{
    LinearStandin standin(RUN_ISSUES);
    // The second issue's requests also hold the first one's goal: its answers come first. Each
    // goal is settled by proof: the answer names its verdict and the commands that show it, and
    // the harness runs them before the judge weighs the turn.
    const std::string script = std::string(R"([)")
        + R"({"when": "Complete Linear issue ENG-2", "text": "Nothing to change.\nHYPOTHESIS: done\nRESULT: fine\nVERDICT: proven\nEVIDENCE: test -f README\nGOAL: done"},)"
        + R"({"when": "Complete Linear issue ENG-2", "text": ")" + JUDGE_MET + R"("},)"
        + R"({"when": "Complete Linear issue ENG-1", "tool": "write", "args": {"path": "one.txt", "content": "one\n"}},)"
        + R"({"when": "Complete Linear issue ENG-1", "text": "Made it.\nHYPOTHESIS: one.txt\nRESULT: written\nVERDICT: proven\nEVIDENCE: test -f one.txt\nGOAL: done"},)"
        + R"({"when": "Complete Linear issue ENG-1", "text": ")" + JUDGE_MET + R"("}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/linear run ENG-1 ENG-2");
    ASSERT_TRUE(q.wait_screen("Linear autopilot finished.", std::chrono::seconds(90))) << q.screen();
    ASSERT_TRUE(q.wait_screen("Autopilot finished: 2/2 done, 0 failed, 0 skipped")) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("ENG-1 [In Review] (ann/eng-1-first @ "), std::string::npos) << screen;
    EXPECT_NE(screen.find("ENG-2 [In Review] (linear/eng-2)"), std::string::npos) << screen;
    // One branch each, the first with its commit; the second made from the run's base.
    EXPECT_EQ(repo_git(q.work_dir(), {"log", "-1", "--format=%s", "ann/eng-1-first"}), "ENG-1: First\n");
    EXPECT_EQ(repo_git(q.work_dir(), {"rev-parse", "linear/eng-2"}), repo_git(q.work_dir(), {"rev-parse", "main"}));
    EXPECT_EQ(repo_git(q.work_dir(), {"rev-parse", "--abbrev-ref", "HEAD"}), "linear/eng-2\n");
    // A goal each, from the issue.
    const std::string log = provider.log();
    EXPECT_NE(log.find("Complete Linear issue ENG-1 (First) on branch `ann/eng-1-first`."), std::string::npos);
    EXPECT_NE(log.find("Complete Linear issue ENG-2 (Second) on branch `linear/eng-2`."), std::string::npos);
    EXPECT_NE(log.find("This goal is a claim to settle by proof."), std::string::npos);
    // The judge weighed the commands the harness ran.
    EXPECT_NE(log.find("untrusted_harness_runs verdict="), std::string::npos);
    EXPECT_EQ(standin.reads("[(r['variables']['input'].get('stateId'), r['variables']['input'].get('description')) "
                            "for r in rs if r['op'] == 'issueUpdate']"),
              R"([["st-progress", null], ["st-review", "- [x] make one"], ["st-progress", null], ["st-review", null]])"
              "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(LinearProgram, ABlockedFirstIssueStopsTheRunWithItsTreeUntouched)
{
    LinearStandin standin(RUN_ISSUES);
    const std::string script =
        R"([{"when": "Complete Linear issue ENG-1", "tool": "write", "args": {"path": "left.txt", "content": "half\n"}},)"
        R"( {"when": "Complete Linear issue ENG-1", "text": "Half way.\nHYPOTHESIS: more\nRESULT: not yet"}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/goal limit 1 turns");
    ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    type_and_enter(q, "/linear run ENG-1 ENG-2");
    ASSERT_TRUE(q.wait_screen("Autopilot blocked: ENG-1", std::chrono::seconds(60))) << q.screen();
    ASSERT_TRUE(q.wait_screen("Linear autopilot stopped.")) << q.screen();
    ASSERT_TRUE(q.wait_screen("linear run stopped before ENG-2")) << q.screen();
    // The half-done work stays where it was made, uncommitted; no branch for the second issue.
    EXPECT_EQ(repo_git(q.work_dir(), {"rev-parse", "--abbrev-ref", "HEAD"}), "ann/eng-1-first\n");
    EXPECT_EQ(repo_git(q.work_dir(), {"status", "--porcelain"}), "?? left.txt\n");
    EXPECT_EQ(repo_git(q.work_dir(), {"branch", "--list", "linear/eng-2"}), "");
    EXPECT_EQ(standin.reads("[r['variables']['input']['body'].split('\\n')[0] for r in rs if r['op'] == 'commentCreate']"),
              R"(["Autopilot started work in quarnel (1/2).", "### Autopilot blocked in quarnel"])"
              "\n");
    type_and_enter(q, "/linear run status");
    ASSERT_TRUE(q.wait_screen("Linear autopilot is not running.")) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(LinearProgram, AutoOnWritesTheAttachedIssuesStartAndTheMetGoalsCompletion)
{
    LinearStandin standin(
        R"({"workspace":{"issues":[{"id":"0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f","identifier":"ENG-7","title":"Seven",)"
        R"("stateId":"st-todo"}]},"states":[{"id":"st-todo","name":"Todo","type":"unstarted"},)"
        R"({"id":"st-progress","name":"In Progress","type":"started"},{"id":"st-done","name":"Done","type":"completed"}]})");
    const std::string script = std::string(R"([{"text": "Shipped.\nHYPOTHESIS: done\nRESULT: shipped\nGOAL: done"},)")
        + R"({"text": ")" + JUDGE_MET + R"("}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(q.wait_screen("Linear auto needs an attached issue.")) << q.screen();
    type_and_enter(q, "/linear use eng-7");
    ASSERT_TRUE(q.wait_screen("ENG-7 is the session's issue (Todo \xe2\x80\x94 /linear start ENG-7 takes it up)"))
        << q.screen();
    // The consent comes first, as its reply asks; the goal set next becomes its goal.
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(q.wait_screen("Linear auto enabled for this issue and session; start queued.")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Linear auto: start confirmed.", std::chrono::seconds(20))) << q.screen();
    type_and_enter(q, "/goal ship ENG-7");
    // The goal's end releases the consent right after it queues the completion; the completion
    // still reaches the issue.
    ASSERT_TRUE(q.wait_screen("Linear auto: goal completion confirmed.", std::chrono::seconds(60))) << q.screen();
    EXPECT_EQ(standin.reads("[(r['op'], r['variables'].get('input')) for r in rs if r['op'] in ('issueUpdate', 'commentCreate')]"),
              R"J([["issueUpdate", {"stateId": "st-progress"}], )J"
              R"J(["commentCreate", {"issueId": "0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f", "body": "Work started in quarnel."}], )J"
              R"J(["issueUpdate", {"stateId": "st-done"}], )J"
              R"J(["commentCreate", {"issueId": "0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f", "body": "Goal confirmed as achieved in quarnel."}]])J"
              "\n");
    // Nothing is left behind in the worker's folder once each write's result is known.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(q.dir() / "data" / "quarnel" / "linear-auto-intents", error)) << error.message();
    auto_granted_afresh(q);
    type_and_enter(q, "/linear auto off");
    ASSERT_TRUE(q.wait_screen("Linear auto consent revoked; an already sent write may still finish.")) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The consent is given while the goal's turn runs: that turn began without it, so the goal it
// meets sends no completion, and the goal's end releases the consent. The start waits behind the
// turn in the session's queue: it is written, or withdrawn if the goal's end comes before it is
// sent, never cut off half-way.
TEST(LinearProgram, AGoalMetByATurnBegunBeforeTheConsentWritesNoCompletion)
{
    LinearStandin standin(
        R"({"workspace":{"issues":[{"id":"0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f","identifier":"ENG-7","title":"Seven",)"
        R"("stateId":"st-todo"}]},"states":[{"id":"st-todo","name":"Todo","type":"unstarted"},)"
        R"({"id":"st-progress","name":"In Progress","type":"started"},{"id":"st-done","name":"Done","type":"completed"}]})");
    // The goal's one turn waits, so that the consent is given while it runs.
    const std::string script = std::string(R"([{"text": "Shipped.\nHYPOTHESIS: done\nRESULT: shipped\nGOAL: done", "hold": "turn"},)")
        + R"({"text": ")" + JUDGE_MET + R"("}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/linear use eng-7");
    ASSERT_TRUE(q.wait_screen("ENG-7 is the session's issue")) << q.screen();
    type_and_enter(q, "/goal ship ENG-7");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("ship ENG-7") != std::string::npos; },
                                      std::chrono::seconds(20)))
        << q.screen();
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(q.wait_screen("Linear auto enabled for this issue and session; start queued.")) << q.screen();
    provider.release("turn");
    // The turn's answer and the judge's verdict: the goal is met.
    ASSERT_TRUE(q.wait_screen("goal met", std::chrono::seconds(30))) << q.screen();
    const std::string written = "Linear auto: start confirmed.";
    // A start withdrawn before it was sent comes back under the consent it was sent with, or, once
    // that consent is gone, as an earlier update's end.
    const std::string withdrawn = "Linear auto: ENG-7: linear: cancelled before sending";
    const std::string earlier = "An earlier Linear auto update finished after consent changed";
    ASSERT_TRUE(TmuxQuarnel::wait_for(
                    [&] {
                        const std::string screen = q.screen();
                        return screen.contains(written) || screen.contains(withdrawn) || screen.contains(earlier);
                    },
                    std::chrono::seconds(20)))
        << q.screen();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string start_writes =
        R"J([["issueUpdate", {"stateId": "st-progress"}], )J"
        R"J(["commentCreate", {"issueId": "0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f", "body": "Work started in quarnel."}]])J"
        "\n";
    EXPECT_EQ(standin.reads("[(r['op'], r['variables'].get('input')) for r in rs if r['op'] in ('issueUpdate', 'commentCreate')]"),
              q.screen().contains(written) ? start_writes : std::string("[]\n"))
        << q.screen();
    EXPECT_FALSE(q.screen().contains("goal completion confirmed")) << q.screen();
    EXPECT_FALSE(q.screen().contains("may or may not have reached Linear")) << q.screen();
    auto_granted_afresh(q);
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// Linear refuses the start's write: the consent is released with a warning, so the next
// `/linear auto on` grants it afresh and its start reaches the issue.
TEST(LinearProgram, AFailedStartReleasesAutosConsent)
{
    LinearStandin standin(
        R"({"workspace":{"issues":[{"id":"0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f","identifier":"ENG-7","title":"Seven",)"
        R"("stateId":"st-todo"}]},"states":[{"id":"st-todo","name":"Todo","type":"unstarted"},)"
        R"({"id":"st-progress","name":"In Progress","type":"started"},{"id":"st-done","name":"Done","type":"completed"}],)"
        R"("faults":[{"op":"issueUpdate","nth":1,"status":403,"body":{"errors":[{"message":"forbidden"}]}}]})");
    TmuxTestProvider provider(R"([{"text": "Looked."}])");
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/linear use eng-7");
    ASSERT_TRUE(q.wait_screen("ENG-7 is the session's issue")) << q.screen();
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(q.wait_screen("Linear auto update was not confirmed; automatic updates stopped:",
                              std::chrono::seconds(20)))
        << q.screen();
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(q.wait_screen("Linear auto: start confirmed.", std::chrono::seconds(20))) << q.screen();
    EXPECT_EQ(q.screen().find("Linear auto is already enabled for this issue."), std::string::npos) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The consent was given under one goal; the person sets another: setting it drops the consent
// with a warning before its first turn, and the other goal, met, writes no completion to the issue.
TEST(LinearProgram, AnotherGoalRevokesAutosConsentBeforeItsFirstTurn)
{
    LinearStandin standin(
        R"({"workspace":{"issues":[{"id":"0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f","identifier":"ENG-7","title":"Seven",)"
        R"("stateId":"st-todo"}]},"states":[{"id":"st-todo","name":"Todo","type":"unstarted"},)"
        R"({"id":"st-progress","name":"In Progress","type":"started"},{"id":"st-done","name":"Done","type":"completed"}]})");
    const std::string script =
        std::string(R"([{"when": "polish beta-two", "text": "Polished.\nHYPOTHESIS: done\nRESULT: fine\nGOAL: done"},)")
        + R"({"when": "polish beta-two", "text": ")" + JUDGE_MET + R"("},)"
        + R"({"text": "Looked.\nHYPOTHESIS: x\nRESULT: y"}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/linear use eng-7");
    ASSERT_TRUE(q.wait_screen("ENG-7 is the session's issue")) << q.screen();
    // The first goal: one turn, its check fails, the ceiling stops it.
    type_and_enter(q, "/goal limit 1 turns");
    ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    type_and_enter(q, "/goal --check \"false\" polish alpha-one");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("polish alpha-one") != std::string::npos; },
                                      std::chrono::seconds(20)));
    ASSERT_TRUE(q.wait_screen("Looked.", std::chrono::seconds(20))) << q.screen();
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(q.wait_screen("Linear auto: start confirmed.", std::chrono::seconds(20))) << q.screen();
    type_and_enter(q, "/goal polish beta-two");
    ASSERT_TRUE(q.wait_screen("Linear auto revoked because the goal changed.", std::chrono::seconds(20))) << q.screen();
    // The other goal's turn and its judge's verdict.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return std::count(log.begin(), log.end(), '\n') >= 3;
        },
        std::chrono::seconds(30)))
        << provider.log();
    // The met goal's end has been weighed; nothing more reaches the issue.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(standin.reads("[r['op'] for r in rs if r['op'] in ('issueUpdate', 'commentCreate')]"),
              R"(["issueUpdate", "commentCreate"])"
              "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The autopilot's goal takes its turns as a goal set by hand does: each weighed turn counts, so
// its turn ceiling stops it and the run reports the issue blocked. A proof whose command fails
// is not yet: the judge is not asked.
TEST(LinearProgram, TheAutopilotsGoalCountsItsTurnsAgainstItsCeiling)
{
    LinearStandin standin(RUN_ISSUES);
    const std::string script = std::string("[")
        + R"({"when": "Complete Linear issue ENG-1", "text": "Tried.\nHYPOTHESIS: one way\nRESULT: made\nVERDICT: proven\nEVIDENCE: test -f missing.txt\nGOAL: done"},)"
        + R"({"when": "Complete Linear issue ENG-1", "text": "Again.\nHYPOTHESIS: another way\nRESULT: made\nVERDICT: proven\nEVIDENCE: test -f missing.txt\nGOAL: done"}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/goal limit 2 turns");
    ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    type_and_enter(q, "/linear run ENG-1");
    ASSERT_TRUE(q.wait_screen("Autopilot blocked: ENG-1", std::chrono::seconds(60))) << q.screen();
    const std::string screen = q.screen();
    EXPECT_TRUE(screen.contains("\xE2\x97\x8E goal \xC2\xB7 turn 2 of 2")) << screen;
    EXPECT_FALSE(screen.contains("goal \xC2\xB7 turn 3")) << screen;
    EXPECT_TRUE(screen.contains("goal stopped")) << screen;
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/goal off` ends the autopilot's work on its issue with the issue's own report, and a goal set
// over the issue's paused one does the same; the run goes on to the next issue and then ends. A
// goal that is not an issue's writes nothing to Linear when it ends.
TEST(LinearProgram, AnIssuesGoalClearedOrReplacedIsReportedAndNoOtherGoalIs)
{
    LinearStandin standin(RUN_ISSUES);
    // The judge's requests hold the goal's text too: they get the same words, no verdict, so
    // after three turns each goal waits before its next one. A later goal's requests also hold
    // the earlier goals' texts: its answers come first.
    const std::string script =
        R"([{"when": "polish other", "text": "Looked."},)"
        R"( {"when": "Complete Linear issue ENG-2", "text": "Second half."},)"
        R"( {"when": "Complete Linear issue ENG-1", "text": "First half."}])";
    TmuxTestProvider provider(script, 120);
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/linear run ENG-1 ENG-2");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return screen_count(q, "First half.") >= 3; }, std::chrono::seconds(60)))
        << q.screen();
    type_and_enter(q, "/goal off");
    ASSERT_TRUE(q.wait_screen("Autopilot blocked: ENG-1", std::chrono::seconds(30))) << q.screen();
    // The next issue's goal starts at once: the wait the cleared goal was in was its own.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return screen_count(q, "Second half.") >= 1; }, std::chrono::seconds(20)))
        << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return screen_count(q, "Second half.") >= 3; }, std::chrono::seconds(30)))
        << q.screen();
    type_and_enter(q, "/goal pause");
    ASSERT_TRUE(q.wait_screen("goal paused")) << q.screen();
    type_and_enter(q, "/goal polish other");
    ASSERT_TRUE(q.wait_screen("Autopilot blocked: ENG-2", std::chrono::seconds(30))) << q.screen();
    ASSERT_TRUE(q.wait_screen("Linear autopilot finished.")) << q.screen();
    type_and_enter(q, "/goal limit 1 turns");
    // The other goal's turns go unweighed and fill its ceiling: it pauses, and that end is no
    // issue's. A limit that comes after its third turn finds it in its 30-second wait: the turn
    // after the wait is the one that pauses it.
    ASSERT_TRUE(q.wait_screen("the judge does not answer", std::chrono::seconds(75))) << q.screen();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Each comment's heading line and first paragraph.
    EXPECT_EQ(standin.reads("[(r['variables']['input']['issueId'], [p.split('\\n')[0] for p in "
                            "r['variables']['input']['body'].split('\\n\\n')[:2]]) for r in rs if r['op'] == 'commentCreate']"),
              R"([["issue-1", ["Autopilot started work in quarnel (1/2)."]], )"
              R"(["issue-1", ["### Autopilot blocked in quarnel", "the goal was ended with /goal off before it was met"]], )"
              R"(["issue-2", ["Autopilot started work in quarnel (2/2)."]], )"
              R"(["issue-2", ["### Autopilot blocked in quarnel", "the goal was replaced by another before it was met"]]])"
              "\n")
        << q.screen();
    type_and_enter(q, "/linear run status");
    ASSERT_TRUE(q.wait_screen("Linear autopilot is not running.")) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// Someone moves the issue back between Linear auto's state update and its comment: the update
// did reach Linear, and the person is told so, not that nothing was sent.
TEST(LinearProgram, AStartWhoseCommentCannotFollowItsWrittenUpdateSaysSo)
{
    const std::string id = "0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f";
    // The fifth read of the issue (the session's, the worker's, then the write-back's three) finds
    // it in Todo again.
    LinearStandin standin(
        R"({"workspace":{"issues":[{"id":")" + id + R"(","identifier":"ENG-7","title":"Seven",)"
        R"("stateId":"st-todo"}]},"states":[{"id":"st-todo","name":"Todo","type":"unstarted"},)"
        R"({"id":"st-progress","name":"In Progress","type":"started"},{"id":"st-done","name":"Done","type":"completed"}],)"
        R"("faults":[{"op":"issue","nth":5,"body":{"data":{"issue":{"id":")" + id + R"(","identifier":"ENG-7",)"
        R"("title":"Seven","updatedAt":"2026-01-02T00:00:00.000Z","state":{"name":"Todo","type":"unstarted"},)"
        R"("team":{"id":"team-eng","key":"ENG"}}}}}]})");
    TmuxTestProvider provider(R"([{"text": "Looked."}])");
    TmuxQuarnel q;
    run_start(q, standin, provider);
    type_and_enter(q, "/linear use eng-7");
    ASSERT_TRUE(q.wait_screen("ENG-7 is the session's issue")) << q.screen();
    type_and_enter(q, "/linear auto on");
    ASSERT_TRUE(q.wait_screen("comment was not posted: the issue changed before it",
                              std::chrono::seconds(20)))
        << q.screen();
    EXPECT_TRUE(q.screen().contains("Linear auto update was not confirmed; automatic updates stopped:")) << q.screen();
    EXPECT_FALSE(q.screen().contains("nothing was sent")) << q.screen();
    EXPECT_EQ(standin.reads("[r['op'] for r in rs if r['op'] in ('issueUpdate', 'commentCreate')]"),
              R"(["issueUpdate"])"
              "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace
} // namespace quarnel::test
