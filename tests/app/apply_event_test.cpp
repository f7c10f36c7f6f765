/*
 * Drives events through the fixture and checks three outputs: the changed state, the effect
 * returned to the caller and the hooks called on the way. Some events are handled in place, some
 * become an effect for the caller to carry out, and the rest go to the worker-event hook when one
 * is set. Separate calls cover the steps after an effect and the input clocks. Shell commands,
 * ship runs and jobs share state, so a finished command can also end a deploy step.
 */
#include "app/models/effort_rules.h"
#include "app/notices.h"
#include "app/recall_state.h"
#include "app/shell_bang.h"
#include "app/ship_machine.h"
#include "session/app_event.h"
#include "tests/app/app_fixture.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;
using quarnel::app::app_test::AppFixture;

TEST(ApplyEvent, ClosingStepsRefreshTheContextSheetUnlessAFoldRuns)
{
    struct Case {
        const char* running_title; // nullptr: no job
        bool refreshed;
    };
    // A running job with the first listed title or with `!` holds the refresh back. A job with
    // another title does not, so the title decides and not the mere presence of a job.
    const Case cases[] = {{nullptr, true}, {"\xE2\x89\xA1", false}, {"!", false}, {"other", true}};
    for (const Case& c : cases) {
        AppFixture f;
        f.state().context_sheet_live = true;
        if (c.running_title)
            f.state().running_jobs.push_back(JobRecord{c.running_title, {}, {}, false, {}, {}});
        f.apply(session::AppEventModelCatalogStale{"acme"});
        // Searches the whole list, because only the presence of the refresh matters here and not
        // its place among the calls.
        const bool refreshed = std::find(f.calls.begin(), f.calls.end(), "context-refresh") != f.calls.end();
        EXPECT_EQ(refreshed, c.refreshed) << (c.running_title ? c.running_title : "none");
    }
}

TEST(ApplyEvent, StartTurnIsMarkedBeforeTheWindowCheckAndQuitSkipsIt)
{
    AppFixture f;
    f.state().side_job_running = true;
    // Set five seconds back so that finding `now` there afterwards proves the clock was restarted
    // and not just left alone.
    f.state().busy_since = f.now - std::chrono::seconds(5);
    f.state().side_job_cancel = std::make_shared<int>(1);
    app_after_apply(f.ctx, EffectStartTurn{}, f.now);
    // The order matters: the fixture's turn-started hook sets `turn_running`, so the window check
    // that follows already sees the turn as running.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"turn-started", "window-check"}));
    EXPECT_FALSE(f.state().side_job_running);
    // The side job's clock goes; the status row's clock starts again with the turn.
    EXPECT_EQ(f.state().busy_since, f.now);
    EXPECT_FALSE(f.state().side_job_cancel);

    f.calls.clear();
    f.state().followups_running = true;
    f.state().busy_since = f.now;
    // Quitting runs neither the turn start nor the window check. The busy clock set just above
    // must survive, since `followups_running` still needs it.
    app_after_apply(f.ctx, EffectQuit{}, f.now);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_TRUE(f.state().busy_since) << "the follow-ups still hold the busy clock";
}

TEST(ApplyEvent, EmptyInputBytesQuit)
{
    AppFixture f;
    // An event without bytes is treated as the end of input, not as an empty key press, and it
    // still asks for a redraw.
    const AppEffect effect = f.apply(session::AppEventInputBytes{});
    EXPECT_TRUE(effect_is(effect, AppEffectKind::Quit));
    EXPECT_TRUE(f.ctx.redraw_needed);
}

TEST(ApplyEvent, IdleReturnAndIdleRestartDeadline)
{
    struct Case {
        int seconds_since_input;
        uint8_t turn_running;
        bool after_idle;
    };
    // The limit is inclusive: 119 seconds is not idle and 120 is. A `turn_running` of 1 suppresses
    // the mark even after 500 seconds, while a value of 2 does not.
    const Case cases[] = {{119, 0, false}, {120, 0, true}, {500, 1, false}, {500, 2, true}};
    for (const Case& c : cases) {
        AppState state;
        const Instant now = Instant{} + std::chrono::hours(2);
        state.last_input_at = now - std::chrono::seconds(c.seconds_since_input);
        state.turn_running = c.turn_running;
        input_clocks_update(state, now);
        EXPECT_EQ(state.input_after_idle, c.after_idle) << c.seconds_since_input;
        // The idle time has to be worked out before this field is overwritten, otherwise the gap
        // would always be zero.
        EXPECT_EQ(state.last_input_at, now);
    }
    AppState state;
    const Instant now = Instant{} + std::chrono::hours(2);
    // The deadline needs an update source and an installed version. The checks below then alter
    // one condition at a time, on the same state, to show what withdraws it.
    state.settings.updates = state::UpdateSource::Site;
    state.update_banner.installed_version = "2.0";
    input_clocks_update(state, now);
    EXPECT_EQ(state.update_banner.idle_restart_at, now + std::chrono::seconds(3));
    // A restart already done for the installed version clears the deadline set by the earlier
    // call, so the same version does not ask for a second restart.
    state.update_banner.restart_done_version = "2.0";
    input_clocks_update(state, now);
    EXPECT_FALSE(state.update_banner.idle_restart_at);
    state.update_banner.restart_done_version.reset();
    // The done mark is reset first, so the missing deadline can only come from the Ask mode.
    state.settings.restart_on_update = state::RestartMode::Ask;
    input_clocks_update(state, now);
    EXPECT_FALSE(state.update_banner.idle_restart_at);
}

TEST(ShellCommandDone, StatusAndTheFollowingTurn)
{
    struct Case {
        const char* output;
        uint8_t turn_running;
        uint8_t status;
        bool starts_turn;
        uint8_t log_kind;
    };
    // Empty output means success, status 0. `exit code 1` gives status 1, but `exit code` without
    // a number falls to 2, as does other text. An interrupted or taken-off command starts no turn,
    // whereas one killed by a signal does. The last row shows that a running turn also prevents a
    // new one.
    const Case cases[] = {
        {"", 0, 0, true, 4},
        {"exit code 1", 0, 1, true, 5},
        {"exit code", 0, 2, true, 5},
        {"short", 0, 2, true, 5},
        {"interrupted", 0, 2, false, 5},
        {"taken off by Ctrl+C", 0, 2, false, 5},
        {"taken off by Ctrl+C and 2 detached processes", 0, 2, false, 5},
        {"killed by a signal", 0, 2, true, 5},
        {"ok\n", 1, 2, false, 5},
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.state().turn_running = c.turn_running;
        f.state().running_jobs.push_back(JobRecord{"!", "$ ls", {}, false, {}, {}});
        const AppEffect effect = f.apply(session::AppEventShellCommandDone{"ls", c.output});
        EXPECT_EQ(effect_is(effect, AppEffectKind::StartTurn), c.starts_turn) << c.output;
        // The worker job is posted before the header is drawn. The fixed positions 0 and 1 pin
        // that order, so swapping the two steps fails the test.
        EXPECT_EQ(f.calls.at(0), "job:after-command");
        EXPECT_EQ(f.calls.at(1), "header:$ ls:" + std::to_string(c.status)) << c.output;
        EXPECT_TRUE(f.state().running_jobs.empty());
        // The job is moved, not dropped: it leaves the running list and is kept in the spare list
        // with its finished flag set.
        ASSERT_EQ(f.state().spare_jobs.size(), 1u);
        EXPECT_TRUE(f.state().spare_jobs[0].finished);
        EXPECT_EQ(uint8_t(f.state().output_log.items.back().kind), c.log_kind);
        EXPECT_EQ(f.state().output_log.items.back().text, "ls");
    }
}

TEST(ShellCommandDone, WithoutItsJobTheLabelIsADollar)
{
    AppFixture f;
    // With no running job to take a label from, the header falls back to a bare `$`. Empty output
    // still gives status 0.
    f.apply(session::AppEventShellCommandDone{"ls", ""});
    EXPECT_EQ(f.calls.at(1), "header:$:0");
}

// A run whose deploy step waits in the given phase, with its activity row open.
ShipRun deploy_run(ShipPhase phase)
{
    ShipRun run;
    run.phase = phase;
    // The deploy is the second step, so tests read its state as `steps[1]`. The finished commit
    // before it shows that ending the deploy leaves earlier steps as they were.
    run.steps = {{ShipStepState::Done, ShipStepKind::Commit, "(1 file)"},
                 {ShipStepState::Running, ShipStepKind::Deploy, "!fly deploy"}};
    run.asked = ShipAction{std::nullopt, "fly deploy"};
    return run;
}

TEST(ShellCommandDone, EndsTheShipRunsDeployStep)
{
    AppFixture f;
    f.state().ship_run = deploy_run(ShipPhase::Deploying);
    // The same empty output starts a turn for an ordinary command, as the status table above
    // shows. Here the deploying run takes the result and no turn follows.
    const AppEffect effect = f.apply(session::AppEventShellCommandDone{"fly deploy", ""});
    EXPECT_TRUE(effect_is(effect, AppEffectKind::None)) << "no turn after a deploy";
    EXPECT_FALSE(f.state().ship_run);
    ASSERT_GE(f.state().transcript.size(), 2u);
    // Two rows are added in order: the deploy line and then the run's summary. That is why the
    // deploy line is the last but one.
    EXPECT_EQ(f.state().transcript[f.state().transcript.size() - 2], "deployed !fly deploy");
    EXPECT_EQ(f.state().transcript.back(),
              "\xE2\x9C\x93 /ship \xC2\xB7 \xE2\x9C\x93 commit (1 file) \xC2\xB7 \xE2\x9C\x93 deploy !fly deploy");

    // A failed deploy fails its step and the run carries the command's error.
    f.state().ship_run = deploy_run(ShipPhase::Deploying);
    f.apply(session::AppEventShellCommandDone{"fly deploy", "exit code 2"});
    EXPECT_FALSE(f.state().ship_run);
    // On failure the step loses its `!fly deploy` detail, and the command's error is put at the
    // end of the row.
    EXPECT_EQ(f.state().transcript.back(),
              "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x93 commit (1 file) \xC2\xB7 \xE2\x9C\x97 deploy \xE2\x80\x94 exit code 2");
    // The output log gets the same summary without the leading mark, and the entry's kind tells
    // that it failed.
    EXPECT_EQ(f.state().output_log.items.back().text,
              "/ship \xC2\xB7 \xE2\x9C\x93 commit (1 file) \xC2\xB7 \xE2\x9C\x97 deploy \xE2\x80\x94 exit code 2");
    EXPECT_EQ(f.state().output_log.items.back().kind, render::TranscriptItemKind::ToolError);

    // A `!` command of the person's while no deploy runs leaves the run alone.
    f.state().ship_run = deploy_run(ShipPhase::AwaitingVerdict);
    f.apply(session::AppEventShellCommandDone{"ls", ""});
    ASSERT_TRUE(f.state().ship_run);
    EXPECT_EQ(f.state().ship_run->steps[1].state, ShipStepState::Running);
}

TEST(ShipStepResult, OnlyWhileWaitingAndTheDeployRunsAsACommand)
{
    AppFixture f;
    // No run, or a run not waiting for a verdict: dropped.
    EXPECT_TRUE(effect_is(f.apply(session::AppEventShipStepResult{std::string("no")}), AppEffectKind::None));
    // The run is in a phase that does not wait for a verdict, so a refusal must leave both the run
    // and its phase untouched.
    f.state().ship_run = deploy_run(ShipPhase::Acting);
    f.apply(session::AppEventShipStepResult{std::string("no")});
    ASSERT_TRUE(f.state().ship_run);
    EXPECT_EQ(f.state().ship_run->phase, ShipPhase::Acting);

    f.state().ship_run = deploy_run(ShipPhase::AwaitingVerdict);
    // A verdict that carries a command moves the run to Deploying, opens a job row labelled with
    // `$ ` and returns the command as an effect. The run stays open until the shell-command-done
    // event for that deploy arrives.
    const AppEffect effect = f.apply(session::AppEventShipStepResult{session::ShipJob{8, "fly deploy"}});
    EXPECT_EQ(f.state().ship_run->phase, ShipPhase::Deploying);
    EXPECT_TRUE(effect_equals(effect, EffectRunShellCommand{"fly deploy"}));
    ASSERT_EQ(f.state().running_jobs.size(), 1u);
    EXPECT_EQ(f.state().running_jobs[0].log, "$ fly deploy");

    // A turn running: the deploy cannot start and the run fails with the reason.
    AppFixture g;
    // The deploy needs the shell slot free, so one running turn is enough to turn an accepted
    // verdict into a failed run.
    g.state().turn_running = 1;
    // Gives the long failure row room, because the test compares it as a single transcript entry.
    g.state().content_width = 200;
    g.state().ship_run = deploy_run(ShipPhase::AwaitingVerdict);
    g.apply(session::AppEventShipStepResult{session::ShipJob{8, "fly deploy"}});
    EXPECT_FALSE(g.state().ship_run);
    EXPECT_EQ(g.state().transcript.back(),
              "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x93 commit (1 file) \xC2\xB7 \xE2\x9C\x97 deploy \xE2\x80\x94 the deploy did "
              "not start: a turn or a `!` command is running");
}

TEST(ShipStepResult, RefusalFinishesTheRun)
{
    AppFixture f;
    ShipRun run;
    run.phase = ShipPhase::AwaitingVerdict;
    // Two steps are running at once and one is pending, so the test can tell a refusal's effect on
    // running steps from its effect on those not yet begun.
    run.steps = {{ShipStepState::Done, ShipStepKind::Branch, "ship/x"},
                 {ShipStepState::Running, ShipStepKind::Push, "origin/x"},
                 {ShipStepState::Running, ShipStepKind::PullRequest, "x \xE2\x86\x92 main"},
                 {ShipStepState::Pending, ShipStepKind::Checks, ""}};
    run.asked = ShipAction{tools::git::ShipPullRequest{"main", "x", "t", "b", std::nullopt}, {}};
    f.state().ship_run = run;
    f.apply(session::AppEventShipStepResult{std::string("dirty tree")});
    EXPECT_FALSE(f.state().ship_run);
    // Both running steps fail and lose their details; the one still to come keeps no mark.
    EXPECT_EQ(f.state().transcript.back(), "\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x93 branch ship/x \xC2\xB7 \xE2\x9C\x97 push "
                                           "\xC2\xB7 \xE2\x9C\x97 PR \xC2\xB7 checks \xE2\x80\x94 refused: dirty tree");
}

TEST(RewindPoints, RowsNewestFirst)
{
    AppFixture f;
    // An empty list gives a notice in the transcript in place of picker rows.
    f.apply(session::AppEventRewindPoints{});
    EXPECT_EQ(f.state().transcript.back(), "rewind: there is no message of yours to go back to");

    // Points arrive oldest first with a file count each. The command number is the position from
    // the oldest, starting at 1, so the third point becomes `/rewind 3` and heads the list. A
    // label uses the first line that is not blank, without its carriage return, and shows the
    // escape byte as `^[`. A count of 0 adds no file note, and 1 uses the singular.
    f.apply(session::AppEventRewindPoints{{{"\n  \r\nfirst line\r\nsecond", 0}, {"fix\x1b[31m it", 1}, {"third", 2}}});
    const auto& rows = f.state().rewind_picker.rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].command, "/rewind 3");
    EXPECT_EQ(rows[0].label, "third \xC2\xB7 puts back 2 files");
    EXPECT_EQ(rows[1].command, "/rewind 2");
    EXPECT_EQ(rows[1].label, "fix^[[31m it \xC2\xB7 puts back 1 file");
    EXPECT_EQ(rows[2].command, "/rewind 1");
    EXPECT_EQ(rows[2].label, "first line");
    EXPECT_EQ(rows[2].style, 25);
    EXPECT_EQ(f.state().rewind_picker.prompt, "back to before a message of yours");
    EXPECT_FALSE(f.state().rewind_picker.chosen);
}

TEST(AccountEvents, ActiveAccountChanged)
{
    struct Case {
        const char* posted;
        std::optional<std::string> selected_before;
        std::optional<std::string> selected_after;
        int pool_told;
    };
    // Blanks and the leading mark are trimmed and case is ignored, so `WORK` selects the known
    // `work`. A blank name clears the selection. The hook runs only when the selection really
    // changes: `work` over `work` and empty over none both give 0. Without a switcher an unknown
    // name is taken as it stands.
    const Case cases[] = {
        {"  \xE2\x9D\x96 work  ", std::nullopt, "work", 1},
        {"WORK", std::nullopt, "work", 1},
        {"work", "work", "work", 0},
        {"", std::nullopt, std::nullopt, 0},
        {"  ", "work", std::nullopt, 1},
        {"elsewhere", std::nullopt, "elsewhere", 1},
    };
    for (const Case& c : cases) {
        AppFixture f;
        int told = 0;
        app_hooks(f.ctx).active_account_set = [&](AppState&, const std::optional<std::string>&) { ++told; };
        f.state().accounts_panel.composites = {"home", "work"};
        f.state().accounts_panel.selected_label = c.selected_before;
        EXPECT_TRUE(effect_is(f.apply(session::AppEventActiveAccountChanged{c.posted}), AppEffectKind::None));
        EXPECT_EQ(f.state().accounts_panel.selected_label, c.selected_after) << c.posted;
        EXPECT_EQ(told, c.pool_told) << c.posted;
    }
    // With a switcher set up, an unknown name is switched to.
    AppFixture f;
    std::string switched;
    app_hooks(f.ctx).switch_active_account = [&](AppState&, std::string_view name) { switched = name; };
    f.state().accounts_panel.switcher_ready = true;
    f.apply(session::AppEventActiveAccountChanged{"other"});
    EXPECT_EQ(switched, "other");
    // The selection stays empty, since the switching hook received the name and this event does
    // not also set it.
    EXPECT_FALSE(f.state().accounts_panel.selected_label);
}

// The pair a turn moved to becomes the current one, with the session's effort fitted to what that
// model accepts as the worker fits the turn's: kept where it is accepted, else the nearest accepted
// level below it, else the lowest accepted one. With both models under one [levels] set the ladder
// looks unchanged, and only the fit itself brings the level into what the new model takes.
TEST(AccountEvents, APairInForceBecomesCurrentWithItsEffortFitted)
{
    struct Case {
        const char* model;
        ai::EffortLevel before;
        ai::EffortLevel after;
        ai::EffortSet shared_levels; // the [levels] set of both models, 0 for none
    };
    const ai::EffortSet off_to_high = ai::EFFORT_SET_KNOWN | 0x0F;
    // `model-two` accepts Medium and keeps it. `ultramarine-1` has no Medium, so it drops to Low,
    // while Max is kept. In the last row Off is in the shared set but not accepted by the model,
    // and with nothing below it the result rises to Low.
    const Case cases[] = {
        {"model-two", ai::EffortLevel::Medium, ai::EffortLevel::Medium, 0},
        {"ultramarine-1", ai::EffortLevel::Medium, ai::EffortLevel::Low, 0},
        {"ultramarine-1", ai::EffortLevel::Max, ai::EffortLevel::Max, 0},
        {"ultramarine-1", ai::EffortLevel::Off, ai::EffortLevel::Low, off_to_high},
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.state().current_model = "model-one";
        f.state().current_account = "custom/a";
        f.state().effort_level = c.before;
        if (c.shared_levels != 0)
            f.state().settings.model_levels = {{"model-one", c.shared_levels}, {c.model, c.shared_levels}};
        f.state().accounts_panel.composites = {"work"};
        f.state().accounts_panel.selected_label = "work";
        // Fits the state to `model-one` before the event, so that the event starts from limits
        // already in force and the change seen is the one caused by the new pair.
        app_apply_model_limits(f.state());
        f.apply(session::AppEventActiveAccountChanged{"\xE2\x9D\x96 work", session::PairInForce{c.model, "custom/b"}});
        EXPECT_EQ(f.state().current_model, c.model);
        EXPECT_EQ(f.state().current_account, "custom/b");
        // The status label is rebuilt from the account label, the new model and the new account,
        // so it must change although the selected label stays `work`.
        EXPECT_EQ(f.state().status.model_label, "\xE2\x9D\x96 work \xC2\xB7 " + std::string(c.model) + "@custom/b");
        EXPECT_EQ(f.state().effort_level, c.after) << c.model;
        EXPECT_EQ(f.state().accounts_panel.selected_label, "work");
    }
}

TEST(AccountEvents, HandedOnAsEffects)
{
    AppFixture f;
    EXPECT_TRUE(effect_equals(f.apply(session::AppEventModelCatalogStale{"acme"}), EffectRefreshModelCatalog{"acme"}));
    const AppEffect errand = f.apply(session::AppEventErrandDone{session::ErrandKind::Clipboard, "clipboard",
                                                                 Result<std::string>(std::string("/tmp/x.png"))});
    ASSERT_TRUE(effect_is(errand, AppEffectKind::ErrandResult));
    EXPECT_EQ(std::get<EffectErrandResult>(errand).errand.key, "clipboard");

    int shown = 0;
    // Counts each answer shown, including those that produce no effect, which is why the count
    // ends at 3 while only one reply is returned.
    app_hooks(f.ctx).advisor_window_answer = [&](AppState&, uint32_t, bool, std::string_view) { ++shown; };
    // Blank text gives no reply, and neither does an answer whose first field is true. Only the
    // third answer, with real text, becomes an effect, and it keeps its request number 9.
    EXPECT_TRUE(effect_is(f.apply(session::AppEventAdvisorAnswer{false, "   ", {}, 2}), AppEffectKind::None));
    EXPECT_TRUE(effect_is(f.apply(session::AppEventAdvisorAnswer{true, "advice", {}, 2}), AppEffectKind::None));
    const AppEffect reply = f.apply(session::AppEventAdvisorAnswer{false, "use a map", {"m", "a", "q", 9}, 2});
    ASSERT_TRUE(effect_is(reply, AppEffectKind::AdvisorReply));
    EXPECT_EQ(std::get<EffectAdvisorReply>(reply).request.request, 9u);
    EXPECT_EQ(shown, 3);
}

TEST(AccountEvents, SettingsChanges)
{
    AppFixture f;
    EXPECT_TRUE(effect_equals(f.apply(session::AppEventSettingsChanged{session::SettingsWritten{}}),
                              EffectSettingsFollowUp{SettingsFollowUpForm::Written, {}, {}}));
    std::string model;
    app_hooks(f.ctx).set_model = [&](AppState&, std::string_view m) { model = m; };
    // A model switch does two things: it calls the hook with the reference and also returns a
    // follow-up carrying the same reference.
    EXPECT_TRUE(effect_equals(f.apply(session::AppEventSettingsChanged{session::SettingsModelSwitch{"m@a"}}),
                              EffectSettingsFollowUp{SettingsFollowUpForm::Model, {}, "m@a"}));
    EXPECT_EQ(model, "m@a");

    SettingsReloadReport report;
    // The hook reads `report` by reference, so setting a field later changes its next answer. An
    // unchanged report yields no effect; one changed field is enough for a follow-up.
    app_hooks(f.ctx).settings_reload_on_change = [&](AppState&, session::SettingsReloaded&&) { return report; };
    EXPECT_TRUE(effect_is(f.apply(session::AppEventSettingsChanged{session::SettingsReloaded{}}), AppEffectKind::None));
    report.relay_changed = true;
    const AppEffect reloaded = f.apply(session::AppEventSettingsChanged{session::SettingsReloaded{}});
    ASSERT_TRUE(effect_is(reloaded, AppEffectKind::SettingsFollowUp));
    EXPECT_TRUE(std::get<EffectSettingsFollowUp>(reloaded).report.relay_changed);
}

TEST(AccountEvents, InputHistoryMerge)
{
    AppFixture f;
    f.state().input.history = {"c", "d"};
    f.apply(session::AppEventSettingsChanged{session::SettingsInputHistory{{"a", "b", "c"}}});
    // The incoming list ends with `c` and the current one begins with it, so the shared entry is
    // joined once: a, b, c and c, d give a, b, c, d.
    EXPECT_EQ(f.state().input.history, (std::vector<std::string>{"a", "b", "c", "d"}));
    // With the search closed the merge changes nothing that is on screen, so no redraw is asked
    // for.
    EXPECT_FALSE(f.ctx.redraw_needed);
    // The open search lists the merged history: its indexes moved with the texts put in front.
    recall_open(*f.state().recall, f.state().input.history);
    recall_type_char(*f.state().recall, U'd', f.state().input.history);
    EXPECT_EQ(f.state().recall->matches, (std::vector<size_t>{3}));
    f.apply(session::AppEventSettingsChanged{session::SettingsInputHistory{{"d"}}});
    // The incoming `d` does not meet the current first entry `a`, so it is put in front although
    // `d` already stands at the end.
    EXPECT_EQ(f.state().input.history, (std::vector<std::string>{"d", "a", "b", "c", "d"}));
    // Indexes run newest first and a repeated text keeps its newest place: `d` is listed as 4 and
    // its older copy at 0 is left out. The match moves from 3 to 4 with the one entry put in
    // front.
    EXPECT_EQ(f.state().recall->unique, (std::vector<size_t>{4, 3, 2, 1}));
    EXPECT_EQ(f.state().recall->matches, (std::vector<size_t>{4}));
    EXPECT_TRUE(f.ctx.redraw_needed);
}

TEST(AccountEvents, PeerLetters)
{
    AppFixture f;
    UiAction answer;
    // Returns a copy of `answer` as it stands at each call, so the test steers the next result by
    // assigning to it.
    app_hooks(f.ctx).peer_letter_apply = [&](AppState&, session::AppEventPeerLetter&&) { return answer; };
    // A default action means the letter needs nothing done: no effect and no redraw.
    EXPECT_TRUE(effect_is(f.apply(session::AppEventPeerLetter{}), AppEffectKind::None));
    EXPECT_FALSE(f.ctx.redraw_needed);
    answer = UiAction::of(UiActionKind::PeerAction);
    answer.texts = {"reply"};
    EXPECT_TRUE(effect_equals(f.apply(session::AppEventPeerLetter{}), EffectPeerAction{{"reply"}, {}}));
    answer = UiAction::of(UiActionKind::StartTurn);
    answer.job = TurnJob{"hello", {}, {}, {}, {}};
    EXPECT_TRUE(effect_is(f.apply(session::AppEventPeerLetter{}), AppEffectKind::StartTurn));
}

TEST(ApplyEvent, OtherKindsGoToTheWorkerResults)
{
    AppFixture f;
    // Without the worker-result applier a notice still reaches the transcript; other kinds draw nothing.
    f.apply(session::AppEventNotice{"from the worker"});
    EXPECT_EQ(f.state().transcript, std::vector<std::string>{"from the worker"});
    EXPECT_TRUE(f.ctx.redraw_needed);
    // Also shows that the redraw flag is set anew for each event, since the notice before it had
    // left the flag true.
    f.apply(session::AppEventSchedulerTick{});
    EXPECT_FALSE(f.ctx.redraw_needed);

    std::vector<session::AppEventKind> forwarded;
    // Once set, this hook receives the forwarded events, and the effect it returns is handed back
    // to the caller.
    app_hooks(f.ctx).apply_worker_event = [&](AppCtx&, session::AppEvent&& event, Instant) {
        forwarded.push_back(session::app_event_kind(event));
        return AppEffect(EffectQuit{});
    };
    EXPECT_TRUE(effect_is(f.apply(session::AppEventResize{100, 30}), AppEffectKind::Quit));
    f.apply(session::AppEventNotice{"x"});
    f.apply(session::AppEventShellCommandDone{"ls", "interrupted"});
    // The finished shell command is absent from the list because it is handled in place, even with
    // the worker hook set.
    EXPECT_EQ(forwarded, (std::vector<session::AppEventKind>{session::AppEventKind::Resize, session::AppEventKind::Notice}));
}

TEST(UiActions, MappedEffectsCarryTheActionsRecords)
{
    UiAction rsi = UiAction::of(UiActionKind::RsiCommand);
    rsi.rsi = RsiCommandData{true, {}};
    rsi.rsi->run.name = "speed";
    // The mapping must carry both the flag and the run across. A mapping that got only the kind
    // right would lose the name and pass the kind check.
    const AppEffect command = ui_action_effect(rsi);
    ASSERT_TRUE(effect_is(command, AppEffectKind::RsiCommand));
    EXPECT_TRUE(std::get<EffectRsiCommand>(command).data.continuing);
    EXPECT_EQ(std::get<EffectRsiCommand>(command).data.run.name, "speed");
}
