// Worker results the app keeps itself: resizes, usage, finished work, the context gauge and the
// pane status record.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/fold_status_file.h"
#include "app/models/model_label.h"
#include "app/worker_results.h"
#include "app_fixture.h"
#include "session/app_event.h"
#include "app/app_effect.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

// The first three fields are what the test sets, the other four what the resize must leave in the
// state.
struct SizeCase {
    uint16_t cols;
    bool panel_on;
    state::SidebarMode sidebar;
    uint16_t content_width;
    uint64_t panel_width;
    uint16_t term_cols;
    uint64_t wrap;
};

TEST(WorkerResults, ResizeLaysOutTheSidePanel)
{
    // Wide takes 52 columns from 138 on, where 86 remain for the text; at 137 it falls back to 34.
    // Auto shows the panel from 120 on, which also leaves 86. A hidden panel keeps its width of 34
    // in the state but takes nothing from the content. Zero columns count as 1, and the wrap width
    // never goes below 8.
    const SizeCase cases[] = {
        {137, true, state::SidebarMode::Wide, 137 - 34, 34, 137, 103},
        {138, true, state::SidebarMode::Wide, 138 - 52, 52, 138, 86},
        {119, true, state::SidebarMode::Auto, 119, 34, 119, 119},
        {120, true, state::SidebarMode::Auto, 86, 34, 120, 86},
        {120, true, state::SidebarMode::Off, 120, 34, 120, 120},
        {150, false, state::SidebarMode::Wide, 150, 34, 150, 150},
        {0, false, state::SidebarMode::Auto, 1, 34, 1, 8},
        {1, false, state::SidebarMode::Auto, 1, 34, 1, 8},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.cols);
        // A new fixture for each case, so no size is compared with the one before it and taken for
        // unchanged.
        AppFixture f;
        f.state().side_panel_on = c.panel_on;
        f.state().settings.sidebar = c.sidebar;
        f.state().transcript_scroll = 7;
        f.apply(session::AppEventResize{c.cols, 40});
        EXPECT_EQ(f.state().content_width, c.content_width);
        EXPECT_EQ(f.state().side_panel_widths[0], c.panel_width);
        EXPECT_EQ(f.state().term_cols, c.term_cols);
        EXPECT_EQ(f.state().stream_wrap_width, c.wrap);
        EXPECT_EQ(f.state().term_rows, 40);
        EXPECT_TRUE(f.ctx.redraw_needed);
    }
}

TEST(WorkerResults, ResizeToTheSameSizeDrawsNothing)
{
    AppFixture f;
    f.apply(session::AppEventResize{100, 30});
    f.state().bottom_view = BOTTOM_VIEW_QUESTION;
    f.state().bottom_view_scroll = 5;
    // The same size again must leave before the scroll is touched. Otherwise a repeated resize
    // event would throw the reader back to the start of an open view.
    f.apply(session::AppEventResize{100, 30});
    EXPECT_FALSE(f.ctx.redraw_needed);
    EXPECT_EQ(f.state().bottom_view_scroll, 5u);
    // A new width scrolls an open bottom view back to its start.
    f.apply(session::AppEventResize{90, 30});
    EXPECT_EQ(f.state().bottom_view_scroll, 0u);
    // The stored console size has to follow the change, since a later resize can only be told
    // apart from a repeat by the size kept.
    EXPECT_EQ(f.ctx.console_size, (ConsoleSize{90, 30}));
}

TEST(WorkerResults, UsageAddsUpAndDrawsNothing)
{
    AppFixture f;
    ai::Usage usage;
    usage.input = 10;
    usage.output = 4;
    f.apply(session::AppEventUsageUpdate{usage});
    // The same figures twice give double the totals, so an update is an amount to add and not a
    // new total.
    f.apply(session::AppEventUsageUpdate{usage});
    EXPECT_EQ(f.state().turn_usage_totals.input, 20u);
    EXPECT_EQ(f.state().turn_usage_totals.output, 8u);
    EXPECT_FALSE(f.ctx.redraw_needed);
}

TEST(WorkerResults, WorkDoneEndsTheSwitchAndKeepsTheWayBack)
{
    struct Case {
        uint8_t in_flight;
        uint8_t after;
        bool switching_after;
    };
    // The count must stop at 0, since an unsigned byte taken below that would wrap to 255. With 2
    // in flight one is left, so the accounts window goes on showing a switch.
    for (const Case c : {Case{0, 0, false}, Case{1, 0, false}, Case{2, 1, true}}) {
        AppFixture f;
        f.state().switches_in_flight = c.in_flight;
        f.state().accounts_window.switching = true;
        // The selection from before the switch becomes the way back: account and model move to
        // switch_back_account and switch_back_model, and previous_selection is emptied.
        f.state().previous_selection = ModelAccount{"m1", "acc1"};
        f.ctx.pending_switch_target = ModelAccount{"m2", "acc2"};
        f.apply(session::AppEventWorkDone{"switched to m2"});
        EXPECT_EQ(f.state().switches_in_flight, c.after);
        EXPECT_EQ(f.state().accounts_window.switching, c.switching_after);
        // The target is cleared in each of the three cases, even while another switch is still in
        // flight.
        EXPECT_FALSE(f.ctx.pending_switch_target);
        EXPECT_FALSE(f.state().previous_selection);
        EXPECT_EQ(f.state().switch_back_account, "acc1");
        EXPECT_EQ(f.state().switch_back_model, "m1");
        EXPECT_EQ(f.state().transcript.back(), "switched to m2");
        // Finished work also asks for the next turn, which the fixture records by name, and it
        // does so whatever the count of switches was.
        EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "next-turn"), f.calls.end());
    }
    // A way back already kept is not replaced.
    AppFixture f;
    f.state().switch_back_account = "first";
    f.state().previous_selection = ModelAccount{"m", "second"};
    f.apply(session::AppEventWorkDone{"done"});
    // The earlier account stays, so after several switches the way back still leads to where the
    // first one began.
    EXPECT_EQ(f.state().switch_back_account, "first");
}

TEST(WorkerResults, ContextGaugeFillsTheOpenContextSheet)
{
    AppFixture f;
    // The hook writes the sheet's text from the record in the state, so the text shows whether the
    // new figures were stored before the hook ran.
    app_hooks(f.ctx).context_parts_note = [](const AppState& s) {
        return "window " + std::to_string(s.context_record->window);
    };
    f.apply(session::AppEventContextGauge{session::ContextFigures{1000, 10, 1, 1, 8}, 3});
    EXPECT_EQ(f.state().context_record_extra, 3u);
    EXPECT_FALSE(f.state().context_sheet_live); // no sheet open

    // The sheet is opened between two gauges. The second event has to refresh the text by itself,
    // and a running turn makes the sheet live.
    f.state().sheet = SheetWindow{true, SHEET_CONTEXT, ""};
    f.state().turn_running = 1;
    f.apply(session::AppEventContextGauge{session::ContextFigures{2000, 10, 1, 1, 8}, 0});
    EXPECT_EQ(f.state().sheet.text, "window 2000");
    EXPECT_TRUE(f.state().context_sheet_live);

    // Idle: live only while a fold or a `!` command runs.
    f.state().turn_running = 0;
    // Called directly, so that only the running state differs from the check before and no new
    // figures come in.
    context_sheet_refresh(f.ctx);
    EXPECT_FALSE(f.state().context_sheet_live);
    // The false marks the job as unfinished, and that is what keeps the sheet live with no turn
    // running.
    f.state().running_jobs.push_back(JobRecord{"!", "ls", {}, false, {}, {}});
    context_sheet_refresh(f.ctx);
    EXPECT_TRUE(f.state().context_sheet_live);
}

// The fold's report files its status item: only the first unfinished "≡" moves, at the end of
// the finished jobs; the others keep their order.
TEST(WorkerResults, AFoldReportFilesItsStatusItem)
{
    AppFixture f;
    AppState& s = f.state();
    s.running_jobs = {JobRecord{"!", "$ make"}, JobRecord{"\u2261", "done", {}, true},
                      JobRecord{"\u2261", "folding"}, JobRecord{"\u2261", "second"}, JobRecord{"x", "y"}};
    s.spare_jobs = {JobRecord{"!", "old", {}, true}};
    // No folding service is installed here, yet the item is filed, so this step does not depend on
    // the service.
    f.apply(session::AppEventHistoryFoldResult{});
    std::vector<std::string> running;
    for (const JobRecord& job : s.running_jobs)
        running.push_back(job.title + " " + job.log);
    EXPECT_EQ(running, (std::vector<std::string>{"! $ make", "\u2261 done", "\u2261 second", "x y"}));
    ASSERT_EQ(s.spare_jobs.size(), 2u);
    // The job "old" was there first, so finding "folding" at the back shows that it was appended.
    EXPECT_EQ(s.spare_jobs.back().log, "folding");

    // Without an unfinished one nothing moves.
    s.running_jobs = {JobRecord{"!", "$ make"}};
    // The job list holds only a "!" job, which must not be taken for a fold. Both lists keep their
    // sizes.
    fold_status_item_file(s);
    EXPECT_EQ(s.running_jobs.size(), 1u);
    EXPECT_EQ(s.spare_jobs.size(), 2u);
}

TEST(WorkerResults, MissingServicesSayNotAvailableYet)
{
    AppFixture f;
    // An event whose service is absent leaves a line in the transcript instead of passing
    // silently.
    f.apply(session::AppEventHistoryFoldResult{});
    EXPECT_EQ(f.state().transcript.back(), "history folding is not available yet");
    // An update of the default kind goes to the standing goal's display, so the notice names that
    // one.
    f.apply(session::AppEventWorkerUpdate{});
    EXPECT_EQ(f.state().transcript.back(), "the standing goal's display is not available yet");
}

// A resumed session's labels are kept whatever they say; the model label follows them only when
// the worker switched to the stored model (it works without any hook installed).
TEST(WorkerResults, StoredLabelsAreKeptAndTheLabelFollowsASwitch)
{
    // The model is the part before the @, or the whole text when there is none. "@openai" has
    // nothing before it, so m1 stays even though the worker reported a switch. Without labels the
    // old ones are still replaced, by nothing.
    const struct {
        const char* what;
        std::optional<session::ModelLabels> labels;
        bool switched;
        std::string model;
    } cases[] = {
        {"switched to the stored model", session::ModelLabels{"m2@openai", "", "high"}, true, "m2"},
        {"a bare stored model", session::ModelLabels{"m3", "", "low"}, true, "m3"},
        {"kept but not switched to", session::ModelLabels{"m2@anthropic", "", "high"}, false, "m1"},
        {"a reference that names no model", session::ModelLabels{"@openai", "", ""}, true, "m1"},
        {"no labels", std::nullopt, false, "m1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture f;
        f.state().current_model = "m1";
        f.state().current_account = "openai";
        f.state().stored_labels = session::ModelLabels{"old", "", ""};
        // Builds the label for m1 first, so the cases without a switch have a label to keep, and
        // the others must show that it was rebuilt.
        app_model_label(f.state());
        session::AppEventWorkerUpdate update;
        update.kind = session::WorkerUpdateKind::StoredLabels;
        update.flag = c.switched;
        update.labels = c.labels;
        f.apply(std::move(update));
        EXPECT_EQ(f.state().stored_labels, c.labels);
        EXPECT_EQ(f.state().current_model, c.model);
        EXPECT_NE(f.state().status.model_label.find(c.model), std::string::npos) << f.state().status.model_label;
        // This kind of update is handled without a hook, so it must not end in the notice that a
        // default update leaves.
        EXPECT_TRUE(f.state().transcript.empty() || f.state().transcript.back().find("not available") == std::string::npos);
    }
}

} // namespace
} // namespace quarnel::app
