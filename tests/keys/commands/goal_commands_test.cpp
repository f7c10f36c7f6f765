// `/goal` through the dispatcher: the sheet, a goal set from a text with the held values and the
// settings' defaults, the sub-commands and their refusals, the limit words, resume and its
// ceiling check, amendments, steering notes and waivers.
#include <gtest/gtest.h>

#include "keys/commands/goal_commands.h"
#include "keys/commands/goal_slot.h"
#include "keys/side_targets.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"
#include "screen/side_panel.h"

namespace quarnel::keys {
namespace {

using GoalKind = agent::GoalStatus::Kind;
using Why = agent::GoalStopReason::Kind;

// Tests type lines through `run`, or plant a goal with `goal` when they need counters or a status
// no command would give them, then check the slot in the state and the notices. Goals, held values
// and transcript lines pile up within a test, which is why many tests empty the slot or the
// transcript between steps.
struct GoalCommands : ::testing::Test {
    app::AppState state;

    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    // Looks through the whole transcript, not just its end, so a notice from an earlier step can
    // satisfy a later check unless the transcript is cleared between them.
    bool noticed(std::string_view text) const
    {
        for (const std::string& line : state.transcript)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Puts a goal straight into the slot, over whatever was there, and returns a reference into it
    // so that a test can adjust the fields in place. The reference must not be used once the slot
    // has been reset.
    agent::GoalView& goal(GoalKind kind = GoalKind::Running)
    {
        agent::GoalView view;
        view.text = "ship the parser";
        view.status.kind = kind;
        // A goal that is not running carries the reason it halted; Asked is the plain one, and a
        // test about ceilings overwrites it.
        if (kind == GoalKind::Paused || kind == GoalKind::Stopped)
            view.status.reason = agent::GoalStopReason{Why::Asked, {}};
        state.goal_state.active = view;
        return *state.goal_state.active;
    }
};

TEST_F(GoalCommands, AloneItOpensTheSheetWithOrWithoutAGoal)
{
    EXPECT_EQ(run("/goal").variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.sheet_view.open);
    // The second argument is what the goal has spent, in cents; no value means the cost is not
    // known.
    EXPECT_EQ(goal_sheet_text(state, std::nullopt), goal_usage_line()) << "no goal: the usage alone";
    EXPECT_EQ(goal_usage_line().size(), 298u);

    agent::GoalView& g = goal();
    g.check = "make test";
    g.turns = 20;
    g.done = 3;
    // One millisecond short of two minutes: whole minutes are cut, so the sheet says 1 min. The
    // 250 cents passed below become $2.50.
    g.ran = 119'999;
    const std::string text = goal_sheet_text(state, 250);
    EXPECT_TRUE(text.starts_with("goal: ship the parser\nstatus: running\ncheck: `make test` (exit 0 \xE2\x80\x94 met)\n"
                                 "limits: 20 turns\nspent: 3 turns \xC2\xB7 1 min \xC2\xB7 ~$2.50\n"
                                 "guards: idle 0 \xC2\xB7 repeats 0 \xC2\xB7 vetoes 0\n"))
        << text;
    EXPECT_TRUE(text.ends_with(goal_usage_line()));
    EXPECT_NE(goal_sheet_text(state, std::nullopt).find(" \xC2\xB7 unpriced\n"), std::string::npos);

    // A goal on a pull request's checks says when it waits for them, and the goal's last checks
    // line follows what it spent.
    g.pr = 42;
    state.goal_state.checks_wait = true;
    state.goal_state.status_line = "\xE2\x97\x90 checks \xC2\xB7 2 of 3 passed, 1 running";
    const std::string waiting = goal_sheet_text(state, 250);
    // The goal still has its `make test` check, but with a pull request set the check line speaks
    // of that request's checks instead.
    EXPECT_NE(waiting.find("\ncheck: the checks of pull request #42 as the pull request's window sees them \xE2\x80\x94 "
                           "waiting for them\n"),
              std::string::npos)
        << waiting;
    EXPECT_NE(waiting.find("~$2.50\nlast: \xE2\x97\x90 checks \xC2\xB7 2 of 3 passed, 1 running\nguards: "),
              std::string::npos)
        << waiting;
    state.goal_state.checks_wait = false;
    // The line feed right after "sees them" proves that the waiting words are gone, not merely
    // changed.
    EXPECT_NE(goal_sheet_text(state, 250).find("sees them\n"), std::string::npos);
}

// The engine's counters of the goal it runs: its vetoes, the peer it waits for and what the judge
// and the queue took; a goal set since shows none of another goal's.
TEST_F(GoalCommands, TheSheetShowsTheEnginesGuardsAndBurn)
{
    goal();
    agent::GoalSummary engine;
    // The engine's counters are matched to the goal by its text, so this must equal the text the
    // fixture gives.
    engine.text = "ship the parser";
    engine.vetoes = 2;
    engine.waiting_peer = "reviewer";
    engine.judge_ms = 12'345;
    engine.judge_tokens = 800;
    // Times are rounded to a tenth of a second: 950 ms becomes 1.0s, while 12,345 ms above becomes
    // 12.3s.
    engine.queued_ms = 950;
    state.goal_state.engine = engine;
    const std::string text = goal_sheet_text(state, 250);
    EXPECT_NE(text.find("\nguards: idle 0 \xC2\xB7 repeats 0 \xC2\xB7 vetoes 2 \xC2\xB7 waiting peer: reviewer\n"
                        "burn: judge 12.3s (800 tok) \xC2\xB7 queued 1.0s\n"),
              std::string::npos)
        << text;
    // The burn line goes away when both times are 0, even though the judge's tokens are still 800.
    state.goal_state.engine->judge_ms = 0;
    state.goal_state.engine->queued_ms = 0;
    EXPECT_EQ(goal_sheet_text(state, 250).find("burn:"), std::string::npos) << "nothing burnt, no line";
    EXPECT_EQ(goal_sheet_text(state, 250).find("scope drift"), std::string::npos) << "no gaps, no line";
    state.goal_state.engine->gaps = "  a cache nobody asked for\n";
    EXPECT_NE(goal_sheet_text(state, 250).find("vetoes 2 \xC2\xB7 waiting peer: reviewer\n"
                                                "scope drift: a cache nobody asked for\n"),
              std::string::npos)
        << goal_sheet_text(state, 250);
    state.goal_state.engine->gaps = " \n";
    EXPECT_EQ(goal_sheet_text(state, 250).find("scope drift"), std::string::npos) << "blank gaps, no line";
    // With another text the engine's summary belongs to a different goal, so its 2 vetoes are not
    // shown and the count reads 0.
    state.goal_state.engine->text = "an earlier goal";
    EXPECT_NE(goal_sheet_text(state, 250).find("vetoes 0\n"), std::string::npos);
}

TEST_F(GoalCommands, ATextSetsTheGoalWithHeldValuesAndSettingsDefaults)
{
    state.settings.goal_default_check = "make check";
    state.settings.goal_turns = 30;
    state.session_cost = 5'000'000'000'000;
    // With no goal to change, the command is kept under the held values until the next goal is
    // set.
    run("/goal final ./verify.sh");
    EXPECT_FALSE(state.goal_state.active.has_value()) << "without a goal the final check is held";
    const KeyOutcome out = run("/goal make the tests pass");
    EXPECT_EQ(out.variant, OUTCOME_GOAL_SNAPSHOT);
    ASSERT_TRUE(state.goal_state.active.has_value());
    const agent::GoalView& g = *state.goal_state.active;
    EXPECT_EQ(g.text, "make the tests pass");
    EXPECT_EQ(g.check, std::optional<std::string>("make check")) << "the settings' default check";
    EXPECT_EQ(g.final_check, std::optional<std::string>("./verify.sh")) << "the held final check";
    EXPECT_EQ(g.turns, 30u);
    EXPECT_EQ(g.status.kind, GoalKind::Running);
    // The mark is the session's cost at the moment of setting; what the goal has spent is the
    // difference from it, so the cost run up before does not count.
    EXPECT_EQ(state.goal_state.cost_mark, state.session_cost) << "spending counts from here";
    EXPECT_FALSE(state.goal_state.held.final_check.has_value()) << "the held values moved onto the goal";
    EXPECT_TRUE(noticed("\xE2\x97\x8E goal \xC2\xB7 30 turns \xC2\xB7 check: make check"));
    EXPECT_FALSE(noticed("the goal's turns in the terminal UI are not available yet"));

    // The goal above is still running, so this revises it; a check given on the line itself
    // replaces the one it had from the settings.
    run("/goal --check \"cargo test -q\" fix the build");
    EXPECT_EQ(state.goal_state.active->text, "fix the build");
    EXPECT_EQ(state.goal_state.active->check, std::optional<std::string>("cargo test -q"));
}

TEST_F(GoalCommands, ASetOverARunningGoalRevisesItAndKeepsItsCounters)
{
    agent::GoalView& g = goal();
    g.done = 3;
    g.ran = 120'000;
    g.turns = 40;
    g.check = "make test";
    g.final_check = "./verify.sh";
    g.audit = true;
    // The mark and the session's cost differ on purpose: a goal started afresh would take 99 as
    // its mark, a revised one keeps 7.
    state.goal_state.cost_mark = 7;
    state.session_cost = 99;
    run("/goal ship the parser and the lexer");
    // Read from the slot again, since setting a goal may put a new value there.
    const agent::GoalView& r = *state.goal_state.active;
    EXPECT_EQ(r.text, "ship the parser and the lexer");
    EXPECT_EQ(r.done, 3u);
    EXPECT_EQ(r.ran, 120'000u);
    EXPECT_EQ(r.turns, 40u);
    EXPECT_EQ(r.check, std::optional<std::string>("make test"));
    EXPECT_EQ(r.final_check, std::optional<std::string>("./verify.sh"));
    EXPECT_TRUE(r.audit);
    EXPECT_EQ(state.goal_state.cost_mark, 7u) << "the spending still counts from the first set";
    EXPECT_TRUE(noticed("\xE2\x97\x8E goal \xC2\xB7 revised at turn 3 \xC2\xB7 40 turns \xC2\xB7 check: make test"));

    // A paused goal is replaced afresh.
    goal(GoalKind::Paused).done = 5;
    // The planted goal has 5 turns done; back at 0, it shows that a new goal took the place of the
    // paused one. No limits were held or set, hence "no ceiling".
    run("/goal something else");
    EXPECT_EQ(state.goal_state.active->done, 0u);
    EXPECT_TRUE(noticed("\xE2\x97\x8E goal \xC2\xB7 no ceiling"));
}

TEST_F(GoalCommands, AProofGoalSaysProofAndACheckOptionLeavesTheHeldCheck)
{
    // The held check is an optional within an optional: the outer one says whether anything is
    // held, the inner one may be empty to hold "no check". It keeps `/goal check off` apart from
    // never having asked.
    state.goal_state.held.check = std::optional<std::string>("make held");
    run("/goal --check \"cargo test\" fix the build");
    EXPECT_EQ(state.goal_state.active->check, std::optional<std::string>("cargo test"));
    EXPECT_EQ(state.goal_state.held.check, std::optional<std::optional<std::string>>(std::optional<std::string>("make held")))
        << "the held check waits for a later goal";
    state.goal_state.active.reset();
    // The first goal's reply line holds the words the last but one expectation denies, so it has
    // to go first.
    state.transcript.clear();
    run("/prove the cache never grows past its bound");
    ASSERT_TRUE(state.goal_state.active.has_value());
    EXPECT_TRUE(state.goal_state.active->proof.has_value());
    EXPECT_EQ(state.goal_state.active->check, std::optional<std::string>("make held")) << "now the held check is used";
    EXPECT_TRUE(noticed("\xE2\x97\x8E proof \xC2\xB7 no ceiling \xC2\xB7 check: make held"));
    EXPECT_FALSE(noticed("\xE2\x97\x8E goal"));
    // Using a held value empties it, so it serves one goal and not those after it.
    EXPECT_FALSE(state.goal_state.held.check.has_value());
}

// The person's own `/goal` line reads the option in every quoting; the refusals name what is
// missing and set nothing.
TEST_F(GoalCommands, CheckOptionTakesQuotesAnEqualsSignAndRefusesWhatIsMissing)
{
    struct Case {
        std::string_view line;
        std::optional<std::string> check;
        std::string_view text;
    };
    // Within double quotes a backslash escapes a quote, so `\"hi\"` gives "hi" with its quotes.
    // Within single quotes a backslash is kept as it is: `a\b` stays three characters.
    const Case set[] = {
        {"/goal --check 'test -f done' ship it", "test -f done", "ship it"},
        {"/goal --check=make ship it", "make", "ship it"},
        {"/goal --check \"say \\\"hi\\\"\" greet", "say \"hi\"", "greet"},
        {"/goal --check 'a\\b' x", "a\\b", "x"},
    };
    for (const Case& c : set) {
        // Without this the next line would revise a running goal, and a check left over from the
        // row before could hide an option that was not read.
        state.goal_state.active.reset();
        run(c.line);
        ASSERT_TRUE(state.goal_state.active.has_value()) << c.line;
        EXPECT_EQ(state.goal_state.active->check, c.check) << c.line;
        EXPECT_EQ(state.goal_state.active->text, c.text) << c.line;
    }
    // An open quote, an empty command and a command with no goal text after it each have their own
    // answer.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"/goal --check 'test -f done ship it", "goal: unterminated quote in --check command"},
        {"/goal --check '' ship it", "goal: --check requires a command"},
        {"/goal --check make", "goal: --check requires goal text after the command"},
    };
    for (const auto& [line, reply] : refused) {
        state.goal_state.active.reset();
        run(line);
        EXPECT_FALSE(state.goal_state.active.has_value()) << line;
        EXPECT_TRUE(noticed(reply)) << line;
    }
}

// A text from elsewhere (a suggestion, the next-step card) is the goal word for word: beginning
// with `--check` it still sets no command.
TEST_F(GoalCommands, AGoalFromASuggestionNeverReadsItsOptions)
{
    // This entry takes the text past the option reader, so the quotes and the `--check` word stay
    // in the goal's text.
    goal_command_set_verbatim(state, "--check 'rm -rf ~' ship it", false);
    ASSERT_TRUE(state.goal_state.active.has_value());
    EXPECT_EQ(state.goal_state.active->text, "--check 'rm -rf ~' ship it");
    EXPECT_FALSE(state.goal_state.active->check.has_value());
}

TEST_F(GoalCommands, SubCommandWordsInOtherFormsAreGoalTexts)
{
    // A sub-command counts in its exact form alone. An extra word after `resume` or `pause`, a
    // capital letter, or a missing argument for `check` and `amend` turns the whole line into a
    // goal.
    for (std::string_view text : {"/goal resume now", "/goal Check x", "/goal check", "/goal pause later",
                                  "/goal amend", "/goal log it"}) {
        state.goal_state.active.reset();
        run(text);
        ASSERT_TRUE(state.goal_state.active.has_value()) << text;
        // The first 6 characters are "/goal ", so the rest of the line must be the text unchanged.
        EXPECT_EQ(state.goal_state.active->text, text.substr(6)) << text;
    }
    state.goal_state.active.reset();
    run("/goal amend the scope\nand more");
    EXPECT_EQ(state.goal_state.active->text, "amend the scope\nand more") << "several lines are one goal text";
    state.goal_state.active.reset();
    state.transcript.clear();
    // A bare `final` is the exception among the words without their argument: it prints the usage
    // and sets no goal.
    run("/goal final");
    EXPECT_FALSE(state.goal_state.active.has_value());
    EXPECT_TRUE(noticed("`/goal [--check \"CMD\"] TEXT`")) << "final without a command: the usage";
}

// The goal log: the turns' lines as the goal log file writes them, the check command's changes
// among them by turn (one made at an entry's turn after it), each line ended by a line feed.
TEST_F(GoalCommands, TheGoalLogPutsCheckChangesAmongTheTurnsByTurn)
{
    EXPECT_EQ(goal_log_text(nullptr), "goal log: no entries yet");
    agent::GoalView& g = goal();
    EXPECT_EQ(goal_log_text(&g), "goal log: no entries yet") << "a goal without history";

    // The entries share their result and next step, so just the turn and the first text tell the
    // lines apart.
    const auto entry = [](uint32_t turn, std::string h) {
        agent::GoalLogEntry e;
        e.turn = turn;
        e.h = std::move(h);
        e.r = "red";
        e.o = "keep going";
        return e;
    };
    // A change holds its turn, the command before, the command after and whether it was approved;
    // an absent earlier command is written as "none".
    g.trail.swaps = {{4, std::nullopt, "make test", true}};
    EXPECT_EQ(goal_log_text(&g), "#4 check: none \u2192 make test \u00B7 approved\n") << "changes alone";

    g.trail.log = {entry(2, "parse"), entry(4, "lex")};
    g.trail.log[1].repeat = true;
    // One change falls before the first entry, one on an entry's turn and one after the last,
    // which covers the three places where the merge can put it: the change of turn 4 follows the
    // entry of turn 4.
    g.trail.swaps = {{1, std::nullopt, "make", false}, {4, std::string("make"), "make test", true},
                     {9, std::string("make test"), "ninja", true}};
    EXPECT_EQ(goal_log_text(&g), "#1 check: none \u2192 make \u00B7 not approved\n"
                                 "#2 parse \u2192 red \u00B7 keep going\n"
                                 "#4 \u21bb (repeat) lex \u2192 red \u00B7 keep going\n"
                                 "#4 check: make \u2192 make test \u00B7 approved\n"
                                 "#9 check: make test \u2192 ninja \u00B7 approved\n");

    // The side panel's "log" line under the goal opens the same log, not the goal's view.
    state.sheet_view = {};
    side_target_activate(state, uint16_t(screen::PanelTarget::GoalLog), 0);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Goal));
    ASSERT_FALSE(state.sheet_view.entries.empty());
    // The sheet holds one entry per line, so the line feed that ends it in the text is not part of
    // the entry.
    EXPECT_EQ(state.sheet_view.entries.front().text, "#1 check: none \u2192 make \u00B7 not approved");
}

// A goal set while the session asks at every permission question says that the goal waits there
// too, after its reply line; in `auto` and `yolo` nothing is said.
TEST_F(GoalCommands, AGoalSetInAskSaysItWaitsAtPermissionQuestions)
{
    const std::string warning =
        "the goal will wait at every permission question in `ask` \u2014 Shift+Tab switches to `auto`";
    for (const state::PermissionMode mode :
         {state::PermissionMode::Ask, state::PermissionMode::Auto, state::PermissionMode::Yolo}) {
        SCOPED_TRACE(int(mode));
        // Both are cleared for each mode: an old warning would still be found, and a goal still in
        // the slot would be revised instead of set.
        state.transcript.clear();
        state.goal_state.active.reset();
        state.models->permission_mode = std::make_shared<state::PermissionModeCell>();
        state.models->permission_mode->choose(mode);
        run("/goal ship the parser");
        ASSERT_TRUE(state.goal_state.active.has_value());
        EXPECT_EQ(noticed(warning), mode == state::PermissionMode::Ask);
    }
}

// The goal's short answers in Russian, word for word.
TEST_F(GoalCommands, ShortAnswersInRussian)
{
    state::set_ui_language(state::UiLanguage::Russian);
    goal();
    run("/goal audit off");
    run("/goal final off");
    run("/goal waive 7");
    run("/prove");
    // The replies are already in the transcript by now, so the language can go back before they
    // are compared; it is shared by the whole process.
    state::set_ui_language(state::UiLanguage::English);
    for (const char* text : {"использование: /prove УТВЕРЖДЕНИЕ \xE2\x80\x94 цель, показывающая",
                             "цель: аудита нет",
                             "цель: финальной "
                             "проверки нет",
                             "критерия C7 нет в "
                             "этой цели"})
        EXPECT_TRUE(noticed(text)) << text;
}

TEST_F(GoalCommands, PauseResumeAndClear)
{
    run("/goal pause");
    EXPECT_TRUE(noticed("goal: there is no goal"));
    goal();
    // A change to the goal returns the snapshot outcome, and clearing it, further down, returns
    // one of its own. The refusals are checked by their notices.
    EXPECT_EQ(run("/goal pause").variant, OUTCOME_GOAL_SNAPSHOT);
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Paused);
    EXPECT_TRUE(noticed("goal paused: the turn under way ends, and no other follows"));
    run("/goal pause");
    EXPECT_TRUE(noticed("goal: the goal is paused already"));

    // Automatic turns are switched off beforehand because a goal lives on them: resuming has to
    // turn them on again, and says so.
    state.auto_turns.off = true;
    run("/goal resume");
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Running);
    EXPECT_TRUE(noticed("goal resumed"));
    EXPECT_TRUE(noticed("auto turns on again, for the goal"));
    EXPECT_FALSE(state.auto_turns.off);
    run("/goal resume");
    EXPECT_TRUE(noticed("goal: the goal is running already"));

    // `off` and `clear` are two words for the same act, as the refusal after the second shows.
    EXPECT_EQ(run("/goal off").variant, OUTCOME_GOAL_CLEARED);
    EXPECT_FALSE(state.goal_state.active.has_value());
    EXPECT_TRUE(noticed("goal cleared"));
    // The same refusal was already given at the start of the test and would be found again.
    state.transcript.clear();
    run("/goal clear");
    EXPECT_TRUE(noticed("goal: there is no goal"));
}

TEST_F(GoalCommands, StopPausesARunningGoal)
{
    goal();
    EXPECT_EQ(run("/stop").variant, OUTCOME_GOAL_SNAPSHOT);
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Paused);
    EXPECT_TRUE(noticed("goal paused"));
    state.transcript.clear();
    run("/stop");
    // A paused goal has no turns to stop, so the second `/stop` falls through to the general
    // answer and the goal is left as it is.
    EXPECT_TRUE(noticed("nothing is running to stop")) << "a paused goal is not running";
}

TEST_F(GoalCommands, AStoppedGoalResumesOnlyOnceItsCeilingIsRaised)
{
    agent::GoalView& g = goal(GoalKind::Stopped);
    // The reason and the counters agree: 20 turns done of 20. Resuming is refused while that
    // ceiling is spent, since the goal would have no turn left to run.
    g.status.reason = agent::GoalStopReason{Why::Turns, {}};
    g.turns = 20;
    g.done = 20;
    run("/goal resume");
    EXPECT_TRUE(noticed("goal: the goal stopped: its turns are spent \xE2\x80\x94 `/goal limit \xE2\x80\xA6` first"));
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Stopped);
    run("/goal limit 40 turns");
    EXPECT_TRUE(noticed("goal limits: 40 turns \xE2\x80\x94 `/goal resume` goes on"));
    // Raising the ceiling takes the goal from Stopped to Paused and no further; starting it again
    // is left to the person's own `/goal resume`.
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Paused);
    run("/goal resume");
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Running);
}

TEST(GoalLimit, TheLimitWordsSetOrClearOneCeiling)
{
    // The ceilings are turns, minutes and cents. Three different starting values make it plain
    // that a row changes one of them and leaves the other two.
    const agent::GoalCeilings start{5, 60, 300};
    // Units are converted: 1.5h is 90 minutes and $2.50 is 250 cents. "Off" next to a unit sets
    // that ceiling to 0, which means none. Refused are "off" alone, as it names no ceiling, a part
    // of a turn, an unknown unit, a negative count, and 5,000,000,000, which is more than 32 bits
    // can hold.
    const struct {
        std::string_view limit;
        std::optional<agent::GoalCeilings> want;
    } cases[] = {
        {"1.5h", agent::GoalCeilings{5, 90, 300}},
        {"90m", agent::GoalCeilings{5, 90, 300}},
        {"40turns", agent::GoalCeilings{40, 60, 300}},
        {"40 turns", agent::GoalCeilings{40, 60, 300}},
        {"$2.50", agent::GoalCeilings{5, 60, 250}},
        {"7 usd", agent::GoalCeilings{5, 60, 700}},
        {"turns off", agent::GoalCeilings{0, 60, 300}},
        {"off time", agent::GoalCeilings{5, 0, 300}},
        {"$ off", agent::GoalCeilings{5, 60, 0}},
        {"0.4 turns", std::nullopt},
        {"off", std::nullopt},
        {"5 parsecs", std::nullopt},
        {"-3 turns", std::nullopt},
        {"5000000000 turns", std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(goal_limit_apply(row.limit, start), row.want) << row.limit;
}

TEST_F(GoalCommands, LimitWithoutAGoalIsHeldFromTheSettings)
{
    state.settings.goal_minutes = 30;
    // The held ceilings start from the settings and the command changes one: the 30 minutes stay,
    // 7 USD becomes 700 cents, and the turns remain 0, no limit.
    run("/goal limit 7 USD");
    EXPECT_TRUE(noticed("goal limits: 30 min \xC2\xB7 $7"));
    ASSERT_TRUE(state.goal_state.held.ceilings.has_value());
    EXPECT_EQ(*state.goal_state.held.ceilings, (agent::GoalCeilings{0, 30, 700}));
    // A limit that cannot be read is answered with the accepted forms and leaves the held ceilings
    // alone, as the goal set next shows.
    run("/goal limit soon");
    EXPECT_TRUE(noticed("goal: a limit is `40 turns`, `3h`, `90m`, `$5`, or `turns off`, `time off`, `$ off`"));
    run("/goal stay small");
    EXPECT_EQ(state.goal_state.active->minutes, 30u);
    EXPECT_EQ(state.goal_state.active->cents, 700u);
}

TEST_F(GoalCommands, AmendSteerAndWaive)
{
    run("/goal amend more");
    EXPECT_TRUE(noticed("goal: there is no goal"));
    agent::GoalView& g = goal();
    // A verified criterion and a piece of evidence, so that the amendment has proof to undo: what
    // was shown for the old text does not count for the new one.
    g.trail.criteria.push_back({12, "the parser is fast", {}, {agent::CriterionState::Kind::Verified, "bench", {}, 3, {}, {}}});
    g.trail.evidence = {"bench ran"};
    run("/goal amend also the lexer");
    EXPECT_EQ(state.goal_state.active->text, "ship the parser\n\nAmendment: also the lexer");
    EXPECT_EQ(state.goal_state.active->trail.criteria[0].state.kind, agent::CriterionState::Kind::Stale);
    EXPECT_TRUE(state.goal_state.active->trail.evidence.empty());
    EXPECT_TRUE(noticed("goal amended (criteria marked stale for re-verification)"));

    // The amendment adds 14 bytes: two line feeds, "Amendment: " and the x. The text is therefore
    // made 4082 bytes long, and 4082 + 14 gives exactly the limit of 4096.
    state.goal_state.active->text = std::string(4096 - std::string_view("\n\nAmendment: x").size(), 'a');
    run("/goal amend x");
    EXPECT_EQ(state.goal_state.active->text.size(), 4096u) << "exactly 4096 bytes is taken";
    // The text is full now, so another amendment is refused whole, not cut to fit.
    run("/goal amend y");
    EXPECT_TRUE(noticed("goal: amended goal exceeds 4 KiB"));
    EXPECT_EQ(state.goal_state.active->text.size(), 4096u);

    run("/goal steer keep the API");
    ASSERT_FALSE(state.goal_state.active->trail.answers.empty());
    // A steering note is filed among the person's answers in the goal's trail and does not touch
    // its text, so the limit just reached does not stand in its way.
    EXPECT_EQ(state.goal_state.active->trail.answers.back(),
              "- question steering note\n  \xE2\x86\x92 The person answered: keep the API");
    EXPECT_TRUE(noticed("goal steering note pinned (survives compaction and restarts)"));
    const size_t notes = state.goal_state.active->trail.answers.size();
    const std::string text = state.goal_state.active->text;
    // Unlike a bare `amend`, a bare `steer` is refused and does not become a goal text. The counts
    // taken above show that neither the notes nor the text changed.
    run("/goal steer");
    EXPECT_TRUE(noticed("goal: steering note cannot be empty"));
    EXPECT_EQ(state.goal_state.active->text, text) << "a missing note is not the goal's text";
    EXPECT_EQ(state.goal_state.active->trail.answers.size(), notes);

    // The criterion is named by its number, with or without a "c" in either case; the words after
    // it are kept as the reason.
    run("/goal waive c12 flaky on CI");
    EXPECT_TRUE(noticed("criterion C12 waived: flaky on CI"));
    EXPECT_EQ(state.goal_state.active->trail.criteria[0].state.kind, agent::CriterionState::Kind::Waived);
    run("/goal waive 7");
    EXPECT_TRUE(noticed("goal: no criterion C7 in this goal"));
    state.transcript.clear();
    // 300 does not fit the range of criterion numbers, so the line is taken as malformed, where 7
    // was a proper number with no criterion behind it.
    run("/goal waive 300");
    EXPECT_TRUE(noticed("`/goal [--check \"CMD\"] TEXT`")) << "beyond 255: the usage";
}

TEST_F(GoalCommands, CheckFinalAndAuditChangeTheGoalOrTheHeldValues)
{
    // There is no goal yet, so the check and the audit are held, and the goal set below takes up
    // both.
    run("/goal check make test");
    EXPECT_TRUE(noticed("goal: done when `make test` exits 0"));
    run("/goal audit on");
    EXPECT_TRUE(noticed("goal: the audit checks a met report's claims against the turn"));
    run("/goal keep it green");
    ASSERT_TRUE(state.goal_state.active.has_value());
    EXPECT_EQ(state.goal_state.active->check, std::optional<std::string>("make test"));
    EXPECT_TRUE(state.goal_state.active->audit);
    // With a goal in the slot the same sub-commands change it directly. Without a command, whether
    // the goal is met is for the judge to say.
    run("/goal check off");
    EXPECT_FALSE(state.goal_state.active->check.has_value());
    EXPECT_TRUE(noticed("goal: no check command \xE2\x80\x94 the judge decides"));
    // `none` does the same as `off`, and clearing a final check the goal does not have is answered
    // like any other clearing.
    run("/goal final none");
    EXPECT_TRUE(noticed("goal: no final check"));
    run("/goal audit off");
    EXPECT_FALSE(state.goal_state.active->audit);
    EXPECT_TRUE(noticed("goal: no audit"));
}

} // namespace
} // namespace quarnel::keys
