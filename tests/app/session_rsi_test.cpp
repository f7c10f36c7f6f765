#include "app/apply_event.h"
#include "app/git_jobs.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "app/shell_bang.h"
#include "app/ship_machine.h"
#include "app/stream_state.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "tests/app/app_fixture.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;
using quarnel::app::app_test::AppFixture;

TEST(SessionEvents, LoadedResetsTheConversation)
{
    AppFixture f;
    AppState& s = f.state();
    std::vector<std::string> order;
    AppHooks& hooks = app_hooks(f.ctx);
    hooks.welcome_logo_draw = [&](AppState& st, std::string_view version) {
        order.push_back("welcome " + std::string(version));
        st.transcript.push_back("LOGO");
    };
    hooks.peer_frame_render = [&](AppState& st, const session::SessionHistory& history) {
        order.push_back("frames");
        for (const auto& frame : history.frames)
            st.transcript.push_back(frame.text);
    };
    f.ctx.version_text = "9.9";
    s.transcript = {"old line"};
    s.turn_running = 1;
    s.session_cost = 123;
    s.running_jobs.push_back({});
    s.queued_messages.push_back({"queued"});
    s.subagent_reports.push_back({"call_1", "subagent 1 (aside) finished in the background"});
    s.ship_run = ShipRun{};
    s.rsi_slot.state = 7;
    s.linear_epoch = 4;
    s.current_model = "kept";
    f.ctx.pending_switch_target = ModelAccount{"m", "a"};
    session::AppEventSessionLoaded loaded;
    loaded.notice = "a new session";
    loaded.history.frames = {{"peer", "hello from a peer"}};
    EXPECT_TRUE(effect_is(f.apply(std::move(loaded)), AppEffectKind::None));
    EXPECT_EQ(s.transcript, (std::vector<std::string>{"LOGO", "hello from a peer", "a new session"}));
    EXPECT_EQ(order, (std::vector<std::string>{"welcome 9.9", "frames"}));
    EXPECT_EQ(s.turn_running, 0);
    EXPECT_EQ(s.session_cost, 0u);
    EXPECT_TRUE(s.running_jobs.empty());
    EXPECT_TRUE(s.queued_messages.empty());
    EXPECT_TRUE(s.subagent_reports.empty()) << "no turn starts to tell the old conversation's subagent";
    EXPECT_FALSE(s.ship_run);
    EXPECT_EQ(s.rsi_slot.state, 0);
    EXPECT_EQ(s.linear_epoch, 5u);
    EXPECT_EQ(s.current_model, "kept");
    EXPECT_FALSE(f.ctx.pending_switch_target);
    EXPECT_TRUE(s.session_started_at);
    EXPECT_EQ(f.screen.clears, 1);
    EXPECT_EQ(s.session_change_count, 1u);
}

// A /ship run that waits on its checks goes with the conversation, whether another one is shown or
// this one went back, and so does its watch; a run in another phase has no watch to stop.
TEST(SessionEvents, LoadedOrRewoundStopsTheChecksWatchOfTheDroppedShipRun)
{
    for (const bool rewound : {false, true})
    for (const ShipPhase phase : {ShipPhase::WatchingChecks, ShipPhase::Acting}) {
        SCOPED_TRACE(rewound ? "rewound" : "loaded");
        AppFixture f;
        auto [sender, receiver] = tools::git::git_queue_new<tools::git::GitJob>(4);
        f.state().git_jobs->jobs = sender;
        f.state().ship_run = ShipRun{};
        f.state().ship_run->phase = phase;
        if (rewound)
            f.apply(session::AppEventSessionRewound{{}, "back", "fix it"});
        else
            f.apply(session::AppEventSessionLoaded{"new", {}});
        EXPECT_FALSE(f.state().ship_run);
        std::optional<tools::git::GitJob> job;
        // The job is posted before the event's handling returns: nothing is waited for.
        const auto waited = receiver.wait(std::chrono::steady_clock::now(), job);
        if (phase == ShipPhase::WatchingChecks) {
            ASSERT_TRUE(job) << "the watch is stopped";
            const auto* watch = std::get_if<tools::git::JobWatchChecks>(&*job);
            ASSERT_TRUE(watch);
            EXPECT_FALSE(watch->period);
        } else {
            EXPECT_EQ(waited, tools::git::GitQueueWait::TimedOut) << "no job for a run that watched nothing";
        }
    }
}

TEST(SessionEvents, RewoundPutsTheMessageBackOnlyIntoAnEmptyInput)
{
    AppFixture f;
    session::AppEventSessionRewound rewound;
    rewound.notice = "rewound";
    rewound.message = "fix the build";
    f.state().input.text = "typed";
    f.apply(rewound);
    EXPECT_EQ(f.state().input.text, "typed");
    EXPECT_EQ(f.state().transcript, std::vector<std::string>{"rewound"});
    EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "job:after-command"), f.calls.end());

    f.state().input.text.clear();
    f.state().rsi_slot.state = 3;
    f.apply(rewound);
    EXPECT_EQ(f.state().input.text, "fix the build");
    EXPECT_EQ(f.state().input.cursor, 13u);
    EXPECT_EQ(f.state().input.last_edit, EDIT_OTHER);
    EXPECT_EQ(f.state().rsi_slot.state, 0);
}

TEST(ShellBang, AcceptRefuseAndHint)
{
    const Instant now = Instant{} + std::chrono::hours(3);
    {
        AppState s;
        s.theme = app_test::bare_theme();
        EXPECT_TRUE(shell_bang_run(s, "", "!   ", now).is(UiActionKind::Nothing));
        EXPECT_EQ(s.transcript,
                  std::vector<std::string>{
                      "type the command after `!`: `!git status` runs it here and the model sees what it printed"});
        EXPECT_TRUE(s.running_jobs.empty());
    }
    {
        AppState s;
        s.turn_running = 1;
        s.input.pastes = {{"[paste]", "x"}};
        EXPECT_TRUE(shell_bang_run(s, "git status", "!git status", now).is(UiActionKind::Nothing));
        EXPECT_EQ(s.input.text, "!git status");
        EXPECT_EQ(s.flash_text, "`!` runs between turns: this one is still going");
        EXPECT_EQ(s.input.pastes.size(), 1u) << "the chips stay";
    }
    {
        AppState s;
        s.turn_running = 1;
        s.running_jobs.push_back(JobRecord{"!", "$ sleep 9", {}, false, {}, {}});
        shell_bang_run(s, "ls", "!ls", now);
        EXPECT_EQ(s.flash_text, "one `!` at a time: the last one still runs");
    }
    {
        AppState s;
        s.activity_started_at = now;
        s.running_jobs.push_back(JobRecord{"!", "$ done", {}, true, {}, {}});
        s.spare_jobs.push_back(JobRecord{"old", "old log", {}, true, 3, "out"});
        const UiAction action = shell_bang_run(s, "make\r\ntest", " !make\r\ntest ", now);
        ASSERT_TRUE(action.is(UiActionKind::RunShellCommand));
        EXPECT_EQ(action.texts, std::vector<std::string>{"make\r\ntest"});
        ASSERT_EQ(s.running_jobs.size(), 2u);
        const JobRecord& job = s.running_jobs.back();
        EXPECT_EQ(job.title, "!");
        EXPECT_EQ(job.log, "$ make\xE2\x80\xA6");
        EXPECT_EQ(job.started, now);
        EXPECT_FALSE(job.exit_code);
        EXPECT_TRUE(s.spare_jobs.empty());
        EXPECT_EQ(s.output_log.items.back().text, "!make\ntest");
        EXPECT_EQ(uint8_t(s.output_log.items.back().kind), 0);
    }
}

TEST(ShipText, CleaningAndSteps)
{
    struct Clean {
        const char* in;
        const char* out;
    };
    const Clean cleans[] = {
        {"```text\nFix the build\n```", "Fix the build"},
        {"```one line```", ""},
        {"Tab\there\x01 and \xC2\x85 kept\nline", "Tabhere and  kept\nline"},
        {"  plain  ", "plain"},
    };
    for (const Clean& c : cleans)
        EXPECT_EQ(ship_text_clean(c.in), c.out) << c.in;

    // A run drafting under number 5 with its commit and pull-request steps running.
    auto drafting = [] {
        AppState s;
        s.theme = app_test::bare_theme();
        s.ship_run = ShipRun{};
        s.ship_run->phase = ShipPhase::Drafting;
        s.ship_run->draft_id = 5;
        s.ship_run->steps = {{ShipStepState::Done, ShipStepKind::Branch, "ship/x"},
                             {ShipStepState::Running, ShipStepKind::Commit, "(1 file)"},
                             {ShipStepState::Pending, ShipStepKind::PullRequest, ""}};
        return s;
    };
    {
        AppState s = drafting();
        s.ship_run->prepared_commit = ShipPreparedCommit{{"a.cpp"}, {}, "<diff>"};
        ship_draft_apply(s, 4, std::string("late"));
        EXPECT_TRUE(s.ship_run->prepared_commit) << "another request's answer is dropped";
        ship_draft_apply(s, 5, std::string("```\nFix the build\n\nbody\n```"));
        EXPECT_EQ(s.ship_run->phase, ShipPhase::AwaitingVerdict);
        EXPECT_EQ(s.ship_run->steps[1].detail, "(1 file)");
        ASSERT_TRUE(s.ship_run->asked);
        EXPECT_EQ(s.ship_run->asked->git, tools::git::ShipAction(tools::git::ShipCommit{{"a.cpp"}, {}, "Fix the build\n\nbody"}));
        EXPECT_FALSE(s.ship_run->prepared_commit);
        // The action goes to the permission pass once.
        EXPECT_TRUE(ship_permission_take(s));
        EXPECT_FALSE(ship_permission_take(s));
    }
    {
        AppState s = drafting();
        s.ship_run->prepared_pull_request = ShipPreparedPullRequest{"origin", "feature", "main", std::nullopt, ""};
        s.ship_run->request = "make it fast";
        ship_draft_apply(s, 5, std::string("Speed up\n"));
        ASSERT_TRUE(s.ship_run && s.ship_run->asked);
        EXPECT_EQ(s.ship_run->asked->git, tools::git::ShipAction(tools::git::ShipPullRequest{
                                              "main", "feature", "Speed up", "## The request\n\nmake it fast", std::nullopt}));
    }
    {
        // The request goes to GitHub as it is: one holding a key is refused before anything runs.
        AppState s = drafting();
        s.ship_run->prepared_pull_request = ShipPreparedPullRequest{"origin", "feature", "main", std::nullopt, ""};
        s.ship_run->request = "deploy with OPENAI_API_KEY=sk-proj-abcdefghijklmnopqrstuvwxyz0123456789ABCD";
        ship_draft_apply(s, 5, std::string("Speed up\n\nbody"));
        EXPECT_FALSE(s.ship_run);
        EXPECT_NE(s.transcript.back().find("looks like a key or a password: nothing was pushed"), std::string::npos)
            << s.transcript.back();
    }
    struct Failed {
        const char* name;
        Result<std::string> draft;
        bool prepared;
        const char* message;
    };
    const Failed failures[] = {
        {"fenced nothing", std::string("```one line```"), true, "the draft came empty"},
        {"no draft", std::unexpected(Error::invalid("timed out")), true, "the draft did not come: timed out"},
        {"nothing prepared", std::string("text"), false, "nothing was proposed"},
    };
    for (const Failed& c : failures) {
        AppState s = drafting();
        if (c.prepared)
            s.ship_run->prepared_commit = ShipPreparedCommit{};
        ship_draft_apply(s, 5, c.draft);
        EXPECT_FALSE(s.ship_run) << c.name;
        EXPECT_EQ(s.transcript.back(), std::string("\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x93 branch ship/x \xC2\xB7 \xE2\x9C\x97 "
                                                   "commit \xC2\xB7 PR \xE2\x80\x94 ") + c.message)
            << c.name;
    }
}

TEST(RsiProgress, StartingWhileATurnRunsParksTheRun)
{
    AppFixture f;
    f.state().rsi_slot.state = 4;
    f.state().turn_running = 1;
    session::AppEventRsiProgress report;
    report.kind = session::RsiReportKind::Starting;
    report.run = session::RsiRunState{};
    report.run->name = "speed";
    report.run->baseline = 12.5;
    report.run->max_iters = 5;
    const AppEffect effect = f.apply(report);
    ASSERT_TRUE(effect_is(effect, AppEffectKind::RsiCommand));
    const auto& command = std::get<EffectRsiCommand>(effect).data;
    EXPECT_FALSE(command.continuing);
    EXPECT_EQ(command.run.log, std::vector<std::string>{"turn busy on start"});
    EXPECT_EQ(f.state().rsi_slot.state, 7);
    EXPECT_EQ(f.state().transcript,
              (std::vector<std::string>{"rsi speed started \xC2\xB7 baseline 12.5 \xC2\xB7 max 5 iters",
                                        "rsi: turn is busy \xE2\x80\x94 paused until idle"}));
}

TEST(RsiProgress, StartingWhenIdleStartsTheEvaluation)
{
    AppFixture f;
    f.state().rsi_slot.state = 4;
    session::AppEventRsiProgress report;
    report.kind = session::RsiReportKind::Starting;
    report.run = session::RsiRunState{};
    report.run->name = "speed";
    report.run->iterations = 2;
    report.run->max_iters = 5;
    const AppEffect effect = f.apply(report);
    ASSERT_TRUE(effect_is(effect, AppEffectKind::StartTurn));
    EXPECT_EQ(std::get<EffectStartTurn>(effect).job.message, "evaluate speed 3/5");
    EXPECT_EQ(std::get<EffectStartTurn>(effect).job.echo, "\xE2\x80\xBA /rsi speed");
    EXPECT_EQ(f.state().rsi_slot.state, 5);
}

TEST(RsiProgress, AuditPlanWithoutGoal)
{
    AppFixture f;
    f.state().rsi_slot.state = 1;
    session::AppEventRsiProgress report;
    report.kind = session::RsiReportKind::PlanReady;
    report.message = "plan ready";
    report.plan = session::RsiPlan{"three steps"};
    const AppEffect effect = f.apply(report);
    ASSERT_TRUE(effect_is(effect, AppEffectKind::StartTurn));
    const TurnJob& job = std::get<EffectStartTurn>(effect).job;
    EXPECT_EQ(job.message, "Analyze recent sessions and propose concrete improvements");
    EXPECT_EQ(job.echo, "\xE2\x80\xBA /rsi audit");
    EXPECT_EQ(job.plan_summary, "three steps");
    EXPECT_EQ(f.state().rsi_slot.state, 0);
}

TEST(RsiProgress, PausingTwiceCountsThePauseOnce)
{
    AppFixture f;
    session::RsiRunState run;
    run.paused_since = 1000;
    AppEffect first = rsi_pause_busy(f.ctx, run);
    const auto& once = std::get<EffectRsiCommand>(first).data.run;
    EXPECT_EQ(once.paused, 1);
    EXPECT_EQ(once.reason, "turn busy");
    const uint64_t counted = once.paused_ms;
    AppEffect second = rsi_pause_busy(f.ctx, once);
    EXPECT_EQ(std::get<EffectRsiCommand>(second).data.run.paused_ms, counted);
}

TEST(RsiProgress, IterationLines)
{
    AppFixture f;
    session::RsiIteration iteration{4, "KEEP", 1.5, "abc123"};
    EXPECT_EQ(rsi_iteration_line(f.ctx, iteration, 1.25), "rsi iter 4 \xC2\xB7 KEEP \xC2\xB7 metric 1.5 (best 1.25) \xC2\xB7 abc123");
    iteration.metric.reset();
    iteration.commit.clear();
    iteration.outcome = "NO_CHANGES";
    EXPECT_EQ(rsi_iteration_line(f.ctx, iteration, std::nullopt), "rsi iter 4 \xC2\xB7 NO_CHANGES \xC2\xB7 metric - (best -)");
}

TEST(ShipText, RussianPluralAndMessages)
{
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    AppState s;
    s.ship_run = ShipRun{};
    s.ship_run->phase = ShipPhase::Preparing;
    s.ship_run->steps = {{ShipStepState::Running, ShipStepKind::Commit, ""}};
    s.current_model = "m";
    tools::git::CommitContext commit;
    commit.plan.to_stage.assign(20, "a");
    commit.plan.staged = {"b"};
    ship_prepared_apply(s, tools::git::ShipContextResult(std::move(commit)));
    EXPECT_EQ(s.ship_run->steps[0].detail, "(21 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB)");
    ship_draft_apply(s, s.ship_run->draft_id, std::string(""));
    state::set_ui_language(before);
    EXPECT_NE(s.transcript.back().find("\xD1\x87\xD0\xB5\xD1\x80\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD0\xBA \xD0\xBF\xD1\x80\xD0\xB8\xD1\x88\xD1\x91\xD0\xBB "
                                       "\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD1\x8B\xD0\xBC"),
              std::string::npos)
        << s.transcript.back();
}

TEST(SessionEvents, APendingPermissionQuestionIsAnsweredNotLeftWaiting)
{
    AppFixture f;
    auto reply = std::make_shared<session::PermissionReplyCell>();
    f.state().pending_permission = PendingPermission{{}, reply};
    f.apply(session::AppEventSessionLoaded{"new", {}});
    ASSERT_TRUE(reply->answered());
    EXPECT_EQ(reply->wait()->kind, agent::PermissionAnswer::Kind::Deny);
    EXPECT_FALSE(f.state().pending_permission);
}

TEST(SessionEvents, ALoadedSessionDropsTheUnfinishedAnswer)
{
    AppFixture f;
    render::markdown_feed(f.state().stream->markdown, "| a | b |\n```py\nhalf a li");
    f.apply(session::AppEventSessionLoaded{"new", {}});
    const render::MarkdownRenderer& markdown = f.state().stream->markdown;
    EXPECT_TRUE(markdown.pending.empty());
    EXPECT_TRUE(markdown.lines.empty());
    EXPECT_TRUE(markdown.table_rows.empty());
    EXPECT_FALSE(markdown.in_fence);
}

TEST(RsiProgress, IterationReports)
{
    struct Case {
        uint8_t slot_before;
        bool evaluation_failed;
        bool last;
        uint8_t paused;
        uint8_t slot_after;
        AppEffectKind effect;
        std::optional<bool> continuing;
        std::vector<std::string> lines;
    };
    const std::string line = "rsi iter 3 \xC2\xB7 KEEP \xC2\xB7 metric 2 (best 2)";
    const Case cases[] = {
        // A run that goes on starts its next iteration turn; the worker's summary ends the last.
        {6, false, false, 0, 5, AppEffectKind::StartTurn, std::nullopt, {line}},
        {6, false, true, 0, 0, AppEffectKind::None, std::nullopt, {line, "summary"}},
        {6, true, false, 0, 7, AppEffectKind::None, std::nullopt, {"rsi evaluation failed: it broke"}},
        {6, true, true, 0, 0, AppEffectKind::None, std::nullopt, {"rsi evaluation failed: it broke"}},
        {0, false, false, 0, 0, AppEffectKind::RsiCommand, true, {line}},
        {0, false, false, 1, 0, AppEffectKind::None, std::nullopt, {line}},
        {7, false, false, 0, 7, AppEffectKind::RsiCommand, false, {line}},
        {7, true, false, 1, 7, AppEffectKind::None, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.state().rsi_slot.state = c.slot_before;
        session::AppEventRsiProgress report;
        report.kind = session::RsiReportKind::IterationDone;
        report.message = c.evaluation_failed ? "it broke" : c.last ? "summary" : "";
        report.evaluation_failed = c.evaluation_failed;
        report.last_iteration = c.last;
        report.iteration = {3, "KEEP", 2.0, ""};
        report.run = session::RsiRunState{};
        report.run->best = 2.0;
        report.run->paused = c.paused;
        report.run->next_prompt = "the next step";
        const AppEffect effect = f.apply(report);
        const std::string label = std::to_string(c.slot_before) + (c.evaluation_failed ? " failed" : "");
        EXPECT_EQ(f.state().rsi_slot.state, c.slot_after) << label;
        EXPECT_TRUE(effect_is(effect, c.effect)) << label;
        if (c.continuing) {
            EXPECT_EQ(std::get<EffectRsiCommand>(effect).data.continuing, *c.continuing) << label;
        }
        EXPECT_EQ(f.state().transcript, c.lines) << label;
    }
}

TEST(RsiProgress, StoppedMeanwhile)
{
    AppFixture f;
    session::AppEventRsiProgress report;
    report.kind = session::RsiReportKind::Resumed;
    report.run = session::RsiRunState{};
    const AppEffect parked = f.apply(report);
    ASSERT_TRUE(effect_is(parked, AppEffectKind::RsiCommand));
    EXPECT_FALSE(std::get<EffectRsiCommand>(parked).data.continuing);
    EXPECT_EQ(std::get<EffectRsiCommand>(parked).data.run.log, std::vector<std::string>{"cancelled while resuming"});
    EXPECT_FALSE(f.ctx.redraw_needed);

    report.kind = session::RsiReportKind::Starting;
    const AppEffect cancelled = f.apply(report);
    ASSERT_TRUE(effect_is(cancelled, AppEffectKind::RsiCommand));
    EXPECT_TRUE(std::get<EffectRsiCommand>(cancelled).data.continuing);
    EXPECT_EQ(std::get<EffectRsiCommand>(cancelled).data.run.paused, 3);
    EXPECT_EQ(std::get<EffectRsiCommand>(cancelled).data.run.reason, "cancelled while starting");

    report.run->paused = 1;
    EXPECT_TRUE(effect_is(f.apply(report), AppEffectKind::None)) << "a paused run is released";
}

TEST(RsiProgress, RestoredAndOtherReports)
{
    AppFixture f;
    session::AppEventRsiProgress report;
    report.kind = session::RsiReportKind::Restored;
    report.run = session::RsiRunState{};
    report.run->name = "speed";
    report.run->iterations = 2;
    report.run->max_iters = 8;
    report.run->best = 0.5;
    f.state().rsi_slot.state = 1; // the person began an audit meanwhile: it keeps the slot
    f.apply(report);
    EXPECT_EQ(f.state().rsi_slot.state, 1);
    EXPECT_FALSE(f.state().rsi_slot.run);
    f.state().rsi_slot.state = 0;
    f.apply(report);
    EXPECT_EQ(f.state().rsi_slot.state, 7);
    EXPECT_EQ(f.state().transcript.back(),
              "rsi: restored paused run speed (2/8 iters, best 0.5) \xE2\x80\x94 `/rsi resume` to continue");

    session::AppEventRsiProgress failure;
    failure.kind = session::RsiReportKind::Failure;
    failure.message = "no metric command";
    f.apply(failure);
    EXPECT_EQ(f.state().transcript.back(), "rsi: no metric command");

    session::AppEventRsiProgress undo;
    undo.kind = session::RsiReportKind::Undo;
    undo.failure = "nothing to undo";
    f.apply(undo);
    EXPECT_EQ(f.state().transcript.back(), "rsi undo: nothing to undo");

    std::string sheet;
    app_hooks(f.ctx).sheet_open = [&](AppState&, uint8_t, std::string_view text) { sheet = text; };
    f.state().context_sheet_live = true;
    session::AppEventRsiProgress text;
    text.kind = session::RsiReportKind::ReportText;
    text.message = "the report";
    f.apply(text);
    EXPECT_EQ(sheet, "the report");
    EXPECT_FALSE(f.state().context_sheet_live);
}

// The line under the ratchet's working row: none for an audit, the run's task on one line for a
// measuring phase, cut after the whole word that takes it past 95 bytes.
TEST(RsiLabels, TheWorkingRowsDetailIsTheTaskOnOneLineAndNoneForAnAudit)
{
    AppFixture f;
    AppState& s = f.state();
    s.rsi_slot.task = "look at my\nlast   sessions";
    s.rsi_slot.state = 1;
    rsi_labels_refresh(s);
    EXPECT_EQ(s.live.rsi_phase.detail, "") << "an audit names no task";
    s.rsi_slot.state = 4;
    rsi_labels_refresh(s);
    EXPECT_EQ(s.live.rsi_phase.detail, "look at my last sessions");
    s.rsi_slot.run = session::RsiRunState{};
    s.rsi_slot.run->plan_summary = std::string(90, 'a') + " bbbbbbbbbb cc";
    s.rsi_slot.state = 6;
    rsi_labels_refresh(s);
    EXPECT_EQ(s.live.rsi_phase.detail, std::string(90, 'a') + " bbbbbbbbbb") << "whole words, the last past 95 bytes";
}

// In Russian the ratchet's status label and its evaluating row are the Russian twins.
TEST(RsiLabels, RussianStatusLabelsAndEvaluatingRow)
{
    AppFixture f;
    AppState& s = f.state();
    s.rsi_slot.run = session::RsiRunState{};
    s.rsi_slot.run->iterations = 2;
    s.rsi_slot.run->max_iters = 5;
    const struct {
        uint8_t phase;
        std::string_view label;
    } cases[] = {
        {1, "rsi аудит…"}, {2, "rsi план…"}, {3, "rsi план"}, {4, "rsi база…"},
        {5, "rsi 2/5 · лучший -"}, {6, "rsi оценка…"}, {7, "rsi пауза · лучший -"},
    };
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.phase));
        s.rsi_slot.state = c.phase;
        rsi_labels_refresh(s);
        EXPECT_EQ(s.status.rsi_text, c.label);
        EXPECT_EQ(s.live.rsi_phase.text, c.phase == 6 ? "rsi · оценка итерации #3…" : "");
    }
    state::set_ui_language(before);
}
