// Goal, dream and update results: the lines in their exact words and the update line's state.
#include <gtest/gtest.h>

#include "app/goal_results.h"
#include "app/running_keys_state.h"
#include "console/width.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "app_fixture.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

// Pins which counts appear. A zero "added" or "verified" is left out, and "deleted" shows even at
// zero. "updated" shows at zero when nothing was added or verified, but is dropped from the row
// with 2 added.
TEST(GoalResults, DreamCountsLines)
{
    struct Case {
        session::DreamCounts counts;
        bool retry;
        std::string line;
    };
    // Seven names show the cut: the first five are listed and the other two become "+2". With a
    // single name there is no remainder, so the list is just "(+k)".
    const Case cases[] = {
        {{0, 0, 0, 0, {}}, false, "\xE2\x97\x87 dream: 0 updated, 0 deleted \xC2\xB7 Ctrl+O"},
        {{2, 0, 1, 3, {}}, false, "\xE2\x97\x87 dream: 2 added, 1 verified, 3 deleted \xC2\xB7 Ctrl+O"},
        {{0, 1, 0, 0, {"a", "b", "c", "d", "e", "f", "g"}},
         false,
         "\xE2\x97\x87 dream: 1 updated, 0 deleted (+a, b, c, d, e +2) \xC2\xB7 Ctrl+O"},
        {{0, 0, 0, 1, {"k"}}, true, "\xE2\x97\x87 dream retry ok: 0 updated, 1 deleted (+k) \xC2\xB7 Ctrl+O"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dream_counts_line(c.counts, c.retry), c.line);
}

// Runs three events through one fixture, because the retry wording depends on what the earlier
// event left in the state.
TEST(GoalResults, FailedDreamThenRetryPrefix)
{
    AppFixture f;
    // Wide enough that the failure line is not cut; a narrow width would remove the words compared
    // below.
    f.state().content_width = 200;
    // Set by hand so that the result event can be seen to clear it; a failed pass must not leave
    // the app believing one still runs.
    f.state().dream_running = true;
    f.apply(session::AppEventDreamResult{Result<std::string>(std::unexpected(Error::invalid("disk full"))), std::nullopt, {}});
    EXPECT_FALSE(f.state().dream_running);
    EXPECT_TRUE(f.state().dream_retry_due);
    ASSERT_FALSE(f.state().transcript.empty());
    // Compared by its start because the line goes on with a time stamp.
    EXPECT_TRUE(f.state().transcript.back().starts_with(
        "\xE2\x97\x87 dream failed: disk full \xE2\x80\x94 retry in an hour"));
    ASSERT_EQ(uint8_t(f.state().output_log.items.back().kind), 10);
    // The second and third arguments are the updated and deleted counts. With 2 and 0 the line
    // says what was kept and how to undo it; with both at zero that bracket is absent, as the
    // Russian test shows.
    EXPECT_EQ(dream_failed_line("x", 2, 0),
              "\xE2\x97\x87 dream failed: x (2 updated, 0 deleted kept; /memory dream undo) \xE2\x80\x94 retry in an hour");

    // The retry flag left by the failure turns this success into "retry ok" and is then cleared,
    // so a later pass reads as an ordinary one. The transcript takes the counts line, while the
    // output log takes the report itself.
    f.apply(session::AppEventDreamResult{Result<std::string>("report"), session::DreamCounts{1, 0, 0, 0, {}}, {}});
    EXPECT_TRUE(f.state().transcript.back().starts_with("\xE2\x97\x87 dream retry ok: 1 added, 0 deleted"));
    EXPECT_FALSE(f.state().dream_retry_due);
    EXPECT_EQ(f.state().output_log.items.back().text, "report");

    // An undo arrives through the same event type, with neither a report nor counts. The three
    // numbers are the pass, the restored entries and the skipped ones: 4, 2 and 1.
    f.apply(session::AppEventDreamResult{std::nullopt, std::nullopt, session::DreamUndone{4, 2, 1}});
    EXPECT_EQ(f.state().transcript.back(), "\xE2\x97\x87 dream #4 undone: 2 restored, 1 skipped (changed since)");
}

// The failure line is cut to the transcript's width in cells: its marks take three bytes a
// cell, so a line that fits is shown whole, and a longer one ends in "…" at the width.
TEST(GoalResults, FailedDreamLineIsCutToTheWidthInCells)
{
    const auto failed = [] {
        return session::AppEventDreamResult{Result<std::string>(std::unexpected(Error::invalid("disk full"))),
                                            std::nullopt, {}};
    };
    // A first run at a generous width supplies the whole line and its width in cells, so the cases
    // need not spell out a time stamp that changes from run to run.
    AppFixture wide;
    wide.state().content_width = 200;
    wide.apply(failed());
    const std::string whole = wide.state().output_log.items.back().text;
    const uint64_t cells = console::styled_text_width(whole);
    // Guards the test itself: if bytes and cells were equal, a cut made by bytes would pass as
    // well.
    ASSERT_GT(whole.size(), cells);
    struct Case {
        uint64_t width;
        bool cut;
    };
    // The edges around the exact fit: a width equal to the line leaves it whole, and one cell less
    // cuts it. At width 1 the ellipsis alone fills the line.
    const Case cases[] = {{cells, false}, {cells + 1, false}, {cells - 1, true}, {20, true}, {1, true}};
    for (const Case& c : cases) {
        AppFixture f;
        f.state().content_width = uint16_t(c.width);
        f.apply(failed());
        ASSERT_FALSE(f.state().transcript.empty());
        const std::string& shown = f.state().transcript.back();
        // A cut line fills the width exactly and a whole one keeps its own width, hence the
        // smaller of the two.
        EXPECT_EQ(console::styled_text_width(shown), std::min(c.width, cells)) << c.width;
        // Whole, the line ends with its time stamp's day and month.
        EXPECT_EQ(shown.find(whole.substr(whole.size() - 5)) != std::string::npos, !c.cut) << c.width;
        EXPECT_EQ(shown.find("\xE2\x80\xA6") != std::string::npos, c.cut) << c.width;
        // The output log keeps the line whole.
        EXPECT_EQ(console::styled_text_width(f.state().output_log.items.back().text), cells);
    }
}

TEST(GoalResults, DreamTextOpensTheTranscriptSheet)
{
    AppFixture f;
    std::string opened;
    // The hook joins kind and text into one string, so a single comparison checks both and an
    // unopened sheet shows up as an empty string.
    app_hooks(f.ctx).sheet_open = [&](AppState&, uint8_t kind, std::string_view text) {
        opened = std::to_string(kind) + ":" + std::string(text);
    };
    // A report without counts: its text goes to the sheet as it is.
    f.apply(session::AppEventDreamResult{Result<std::string>("the pass"), std::nullopt, {}});
    EXPECT_EQ(opened, std::to_string(SHEET_TRANSCRIPT) + ":the pass");
}

// Checks how the update source and the restart setting combine into one mode, and what that mode
// does to the notice. An unset source gives mode 3 even though the restart setting says Idle, so
// the source is weighed first.
TEST(GoalResults, UpdateInstalledNotices)
{
    struct Case {
        state::UpdateSource updates;
        state::RestartMode restart;
        uint8_t mode;
        std::optional<std::string> flash;
    };
    // The fields are the installed version, the version this session runs, the notes and two
    // flags. With both flags false the notice carries no warning about an older build.
    const session::InstalledBuild build{"2.1.0", "2.0.9", "fixes", false, false};
    const Case cases[] = {
        {state::UpdateSource::Unset, state::RestartMode::Idle, 3, std::nullopt},
        {state::UpdateSource::Site, state::RestartMode::Unset, 2,
         "\xE2\x86\x91 quarnel 2.1.0 installed (this session runs 2.0.9) \xC2\xB7 fixes \xE2\x80\x94 restarts seamlessly, or /restart \xE2\x80\x94"},
        {state::UpdateSource::Auto, state::RestartMode::Idle, 1,
         "\xE2\x86\x91 quarnel 2.1.0 installed (this session runs 2.0.9) \xC2\xB7 fixes \xE2\x80\x94 restarts when idle, or /restart \xE2\x80\x94"},
        {state::UpdateSource::Local, state::RestartMode::Ask, 0,
         "\xE2\x86\x91 quarnel 2.1.0 installed (this session runs 2.0.9) \xC2\xB7 fixes \xE2\x80\x94 /restart"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.state().settings.updates = c.updates;
        f.state().settings.restart_on_update = c.restart;
        EXPECT_EQ(update_restart_mode(f.state().settings), c.mode);
        f.apply(session::AppEventUpdateInstalled{build});
        EXPECT_EQ(f.state().update_line, "\xE2\x86\x91 2.1.0 \xC2\xB7 /restart");
        // A row without a flash expects an empty flash text, though the update line above is set
        // in that row too.
        EXPECT_EQ(f.state().flash_text, c.flash.value_or(""));
        // Modes 1 and 2 are those whose text promises a restart by itself, and they alone set the
        // announcement time. Mode 0 leaves the restart to the user.
        EXPECT_EQ(f.state().announce_at.has_value(), c.mode == 1 || c.mode == 2);
    }
}

TEST(GoalResults, SameVersionTwiceSetsNoRestartNote)
{
    AppFixture f;
    f.state().settings.updates = state::UpdateSource::Site;
    // With no running version the brackets hold "older" instead of "this session runs", and with
    // no notes the format warning follows the version directly.
    const session::InstalledBuild build{"3.0", std::nullopt, std::nullopt, true, true};
    f.apply(session::AppEventUpdateInstalled{build});
    EXPECT_EQ(f.state().flash_text, "\xE2\x86\x91 quarnel 3.0 installed (older) \xC2\xB7 it reads older formats: this "
                                    "session may not open in it \xE2\x80\x94 restarts seamlessly, or /restart \xE2\x80\x94");
    // Marks 3.0 as announced already, so the same build arriving again must leave no announcement
    // time behind.
    f.state().announced_version = "3.0";
    f.apply(session::AppEventUpdateInstalled{build});
    EXPECT_FALSE(f.state().announce_at);

    // No build: the line goes and an installed banner becomes the "none" kind, and so does its
    // offer in the footer: Enter no longer restarts.
    f.state().running_keys->restart_offer = {"installed 3.0 \xC2\xB7 Enter restarts now", 0};
    f.apply(session::AppEventUpdateInstalled{std::nullopt});
    EXPECT_TRUE(f.state().update_line.empty());
    EXPECT_EQ(f.state().update_banner.kind, 3);
    EXPECT_EQ(f.state().running_keys->restart_offer.kind, app::RESTART_OFFER_NONE);
}

// The wait belongs to one named account. A switch to "home" leaves the wait and the offer as they
// were; a switch to "work" clears both together.
TEST(GoalResults, AccountSwitchedForAnotherAccountKeepsTheWait)
{
    AppFixture f;
    f.state().sign_in_wait_account = "work";
    f.state().sign_in_offered = true;
    f.apply(session::AppEventGoalAccountSwitched{"home"});
    EXPECT_EQ(f.state().sign_in_wait_account, std::optional<std::string>("work"));
    EXPECT_TRUE(f.state().sign_in_offered);
    f.apply(session::AppEventGoalAccountSwitched{"work"});
    EXPECT_FALSE(f.state().sign_in_wait_account);
    EXPECT_FALSE(f.state().sign_in_offered);
}

TEST(GoalResults, ResumedGoalSaysSoAndPollsTheAutoTurn)
{
    AppFixture f;
    // Stands for a goal that did resume. The poll hook below then supplies the turn, so the test
    // covers the path from sign-in through resumption to the returned effect.
    app_hooks(f.ctx).goal_resume_on_sign_in = [](AppState&) { return true; };
    app_hooks(f.ctx).auto_turn_poll = [](AppState&, Instant) {
        UiAction action = UiAction::of(UiActionKind::StartTurn);
        action.job = TurnJob{"go on", {}, {}, {}, {}};
        return action;
    };
    // The action from the poll comes back as the StartTurn effect of this same event, so the goal
    // goes on without waiting for another one.
    const AppEffect effect = f.apply(session::AppEventGoalAccountSwitched{"work"});
    EXPECT_TRUE(effect_is(effect, AppEffectKind::StartTurn));
    EXPECT_EQ(f.state().transcript.back(), "goal resumed: account work signed in again");
    // Automatic turns off: no resumption.
    f.state().auto_turns.off = true;
    EXPECT_TRUE(effect_is(f.apply(session::AppEventGoalAccountSwitched{"work"}), AppEffectKind::None));
}

} // namespace
} // namespace quarnel::app

namespace quarnel::app {
namespace {

TEST(GoalResults, RussianDreamLines)
{
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string counts = dream_counts_line(session::DreamCounts{2, 0, 0, 1, {}}, true);
    const std::string failed = dream_failed_line("x", 0, 0);
    // Restored before the comparisons, so no other test runs in Russian. Both strings are already
    // built and do not change with the language.
    state::set_ui_language(before);
    EXPECT_EQ(counts, "◇ dream повтор ок: добавлено 2, удалено 1 · Ctrl+O");
    EXPECT_EQ(failed, "◇ dream не удался: x — повтор через час");
}

} // namespace
} // namespace quarnel::app
