// The session-control, theme and effort commands through the dispatcher, and the effects their
// outcomes become.
#include <gtest/gtest.h>

#include "app/input_box.h"
#include "app/worktree_move.h"
#include "tools/git/git_queue.h"
#include "app/app_effect.h"

#include <functional>
#include "keys/commands/copy_command.h"
#include "keys/commands/look_commands.h"
#include "keys/outcome_effect.h"
#include "keys/slash_dispatch.h"
#include "state/settings/effort_for_model.h"
#include "app/confirm_state.h"
#include "app/worktree_move_state.h"
#include "app/git_jobs.h"
#include "app/models/models_state.h"
#include "tools/fronts/schedule_tools.h"

namespace quarnel::keys {
namespace {

// Sends command lines through slash_dispatch on an app::AppState and checks both the KeyOutcome
// that comes back and what the command changed in the state or said in its transcript. GoogleTest
// builds the fixture anew for each test, so nothing passes between tests, but commands within one
// test share the state and their order matters. The worktree test also plays the git thread: it
// reads the posted job and hands back the answers. The last test passes outcomes on to
// outcome_into_effect, and the fence cases call their parser directly, without the dispatcher.
struct SlashCommands : ::testing::Test {
    app::AppState state;

    // An empty optional from the dispatcher fails the test here, and OUTCOME_NOTHING then stands
    // in for it so that the caller can go on. The ASSERT_ macros return without a value, so a
    // method with a result has to use EXPECT_.
    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    // back() on an empty transcript would be undefined, so that case gives an empty string; a
    // search in it finds nothing and the caller's expectation fails in the ordinary way.
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
};

TEST_F(SlashCommands, NewAndClearStartAfreshAtOnceWhenNothingWouldBeLeftBehind)
{
    // The three rounds share one state, so each queues its message again and reads the generation
    // anew, which the round before has raised. `here` acts as the bare command does.
    for (std::string_view text : {"/new", "/clear", "/new here"}) {
        state.queued_messages.push_back({"waiting words", {}, std::nullopt});
        const uint64_t generation = state.next_step_key.generation;
        EXPECT_EQ(run(text).variant, OUTCOME_START_AFRESH) << text;
        EXPECT_TRUE(state.queued_messages.empty()) << "the old conversation's queue goes";
        EXPECT_EQ(state.next_step_key.generation, generation + 1) << "its late results are not taken";
    }
}

TEST_F(SlashCommands, NewWithAGoalRunningAsksFirstAndOtherWordsGetTheUsage)
{
    agent::GoalView goal;
    goal.text = "ship it";
    state.goal_state.active = goal;
    // A running goal is enough to turn the outcome into a redraw: the command puts its question in
    // confirm_windows->summary and leaves the reset undone.
    EXPECT_EQ(run("/new").variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.confirm_windows->summary.has_value());
    // The whole list is compared, so nothing but the goal may be named as lost.
    EXPECT_EQ(state.confirm_windows->summary->lines, std::vector<std::string>{"goal running \xE2\x80\x94 dropped"});
    EXPECT_TRUE(state.goal_state.active.has_value()) << "nothing is reset before the answer";

    // The goal is still active and its question still stands, yet a word outside the four known
    // ones is answered with the usage line.
    run("/new elsewhere");
    EXPECT_NE(last_notice().find("/new [here|main|fresh|drop] \xE2\x80\x94 a new conversation here"), std::string::npos)
        << last_notice();
}

TEST_F(SlashCommands, WorktreeMovesAreRefusedInOrderAndOtherwisePostTheMoveJob)
{
    struct Case {
        const char* what;
        std::function<void(app::AppState&)> arrange;
        std::string_view refusal;
    };
    // Puts the sending end of a new queue into the state and hands back the receiving end, so that
    // the test takes the git thread's place and can read what a command posts.
    const auto watched = [](app::AppState& s) {
        auto [sender, receiver] = tools::git::git_queue_new<tools::git::GitJob>(4);
        s.git_jobs->jobs = std::move(sender);
        return receiver;
    };
    // The first three states also meet the condition of a later refusal, which is what proves the
    // order. Git is off in the first too, yet the move under way is named; the second is also
    // outside a repository, yet the setting is named; the third has no git queue either, yet the
    // repository is named. The last arranges nothing, so the absent queue is the reason left.
    const std::vector<Case> cases = {
        {"a move under way", [](app::AppState& s) { s.worktree_move->kind = app::WorktreeMoveKind::Fresh;
                                                    s.settings.git = state::SettingToggle::Off; },
         "a worktree move is under way: this one waits for it"},
        {"git off", [](app::AppState& s) { s.settings.git = state::SettingToggle::Off; s.git_jobs->not_a_repository = true; },
         "git = \"off\" in settings.toml: the repository is not looked at"},
        {"outside a repository", [](app::AppState& s) { s.git_jobs->not_a_repository = true; },
         "the session is not in a git repository"},
        {"no git thread", [](app::AppState&) {}, "this session does not look at the repository"},
    };
    for (const Case& c : cases) {
        // A state of its own keeps one case's arrangement out of the next. run() is bound to the
        // fixture's state, so the dispatcher is called directly.
        app::AppState fresh;
        c.arrange(fresh);
        std::optional<KeyOutcome> out = slash_dispatch(fresh, "/new main");
        ASSERT_TRUE(out) << c.what;
        ASSERT_FALSE(fresh.transcript.empty()) << c.what;
        EXPECT_NE(fresh.transcript.back().find(c.refusal), std::string::npos) << c.what << ": " << fresh.transcript.back();
    }

    // From here the fixture's state has a git queue, so the last refusal of the table no longer
    // applies to it.
    auto receiver = watched(state);
    // A message still waiting in the queue holds the move back: the command is refused and the
    // kind stays None. Once the queue is cleared, the very same line goes through.
    state.queued_messages.push_back({"waiting words", {}, std::nullopt});
    run("/new drop");
    EXPECT_NE(last_notice().find("/new waits for nothing: let"), std::string::npos) << last_notice();
    EXPECT_EQ(state.worktree_move->kind, app::WorktreeMoveKind::None);
    state.queued_messages.clear();

    run("/new drop");
    EXPECT_EQ(state.worktree_move->kind, app::WorktreeMoveKind::Drop);
    ASSERT_TRUE(state.worktree_move->card);
    EXPECT_EQ(state.worktree_move->card->detail, "removing this worktree\u2026");
    EXPECT_EQ(state.flash_text, "removing this worktree");
    std::optional<tools::git::GitJob> job;
    // The time passed is the present moment, so the job has to be in the queue already when run()
    // returns.
    receiver.wait(std::chrono::steady_clock::now(), job);
    ASSERT_TRUE(job);
    // std::get throws when the variant holds another alternative, so the kind of job is asserted
    // before it is read.
    ASSERT_TRUE(std::holds_alternative<tools::git::JobMoveSession>(*job));
    EXPECT_EQ(std::get<tools::git::JobMoveSession>(*job).mode, tools::git::MoveMode::Drop);
    // Taking the job out of the queue does not end the move. The kind stays Drop until an answer
    // is applied, so a second move is refused meanwhile.
    run("/new fresh");
    EXPECT_NE(last_notice().find("a worktree move is under way"), std::string::npos) << last_notice();

    // The git thread's answers: a refusal is said and ends the move; a move arms the restart there.
    app::worktree_move_result_apply(state, tools::git::MoveFailed{"nothing was removed"}, std::chrono::steady_clock::now());
    EXPECT_NE(last_notice().find("nothing was removed"), std::string::npos) << last_notice();
    // Back at None, the state accepts the `/new main` that follows; had the failure left the kind
    // at Drop, that command would be refused as a second move.
    EXPECT_EQ(state.worktree_move->kind, app::WorktreeMoveKind::None);
    EXPECT_FALSE(state.worktree_move->pending_move);
    run("/new main");
    app::worktree_move_result_apply(state, tools::git::MoveTo{"/repo", ""}, std::chrono::steady_clock::now());
    // The MoveTo path arrives in pending_move, and the banner's title is filled in along with it.
    // The assertion guards the two dereferences below.
    ASSERT_TRUE(state.worktree_move->pending_move);
    EXPECT_EQ(state.worktree_move->pending_move->path, "/repo");
    EXPECT_EQ(state.worktree_move->pending_move->banner.title, "/new \u00B7 leaving this worktree");
    // A late answer with no move under way changes nothing.
    state.worktree_move->pending_move.reset();
    // pending_move was emptied just before, so a value found in it afterwards could have come from
    // this answer alone.
    app::worktree_move_result_apply(state, tools::git::MoveTo{"/elsewhere", ""}, std::chrono::steady_clock::now());
    EXPECT_FALSE(state.worktree_move->pending_move);
}

TEST_F(SlashCommands, ResumeAloneAsksForTheListAndWithAnIdResetsFirst)
{
    // The queued message serves as a witness: it survives the bare command and is gone after the
    // one with an id.
    state.queued_messages.push_back({"waiting words", {}, std::nullopt});
    KeyOutcome out = run("/resume");
    EXPECT_EQ(out.variant, OUTCOME_RESUME_SESSION);
    // Empty texts tell the request for the list from a request for one session, whose id would be
    // the single entry.
    EXPECT_TRUE(out.texts.empty());
    EXPECT_EQ(state.queued_messages.size(), 1u) << "the list changes nothing yet";

    out = run("/resume 7f3a");
    EXPECT_EQ(out.texts, std::vector<std::string>{"7f3a"});
    EXPECT_TRUE(state.queued_messages.empty());
}

// Armed schedules do not follow the session into a new or resumed conversation: the first such
// command only says so, once for the session; the same command again goes on. The list of
// sessions changes nothing and does not warn, and paused schedules are not counted.
TEST_F(SlashCommands, ArmedSchedulesAreNamedOnceBeforeANewOrResumedConversation)
{
    // The first `armed` entries are armed and the rest paused: with 2 and 2, entries 0 and 1 are
    // armed, 2 and 3 paused.
    const auto with_schedules = [](app::AppState& fresh, size_t armed, size_t paused) {
        fresh.scheduler = std::make_shared<tools::ScheduleService>();
        for (size_t i = 0; i < armed + paused; ++i) {
            agent::ScheduleEntry entry;
            entry.status = i < armed ? agent::ScheduleStatus::Armed : agent::ScheduleStatus::Paused;
            fresh.scheduler->list.schedules.push_back(entry);
        }
    };
    // `then` is the outcome expected from the second, identical command; the first one has to give
    // a redraw and the warning in every row.
    const struct {
        const char* text;
        size_t armed;
        uint8_t then;
        const char* warning;
    } cases[] = {
        {"/new", 2, OUTCOME_START_AFRESH,
         "\xE2\x86\xBB 2 armed schedules stay with this session and stop here: again to go on (/resume brings them back)"},
        {"/clear", 1, OUTCOME_START_AFRESH,
         "\xE2\x86\xBB 1 armed schedule stay with this session and stop here: again to go on (/resume brings them back)"},
        {"/resume 7f3a", 3, OUTCOME_RESUME_SESSION,
         "\xE2\x86\xBB 3 armed schedules stay with this session and stop here: again to go on (/resume brings them back)"},
    };
    for (const auto& c : cases) {
        app::AppState fresh;
        // Two paused schedules are added to each case, so a count that took them in would read 4,
        // 3 and 5 in place of 2, 1 and 3.
        with_schedules(fresh, c.armed, 2);
        fresh.queued_messages.push_back({"waiting words", {}, std::nullopt});
        std::optional<KeyOutcome> out = slash_dispatch(fresh, c.text);
        ASSERT_TRUE(out.has_value()) << c.text;
        EXPECT_EQ(out->variant, OUTCOME_REDRAW) << c.text;
        ASSERT_FALSE(fresh.transcript.empty()) << c.text;
        EXPECT_NE(fresh.transcript.back().find(c.warning), std::string::npos) << fresh.transcript.back();
        EXPECT_EQ(fresh.queued_messages.size(), 1u) << c.text << ": the warning resets nothing";
        // The same state is used again, because the memory of having warned belongs to the
        // session. The queued message, untouched by the warning, goes now.
        out = slash_dispatch(fresh, c.text);
        ASSERT_TRUE(out.has_value()) << c.text;
        EXPECT_EQ(out->variant, c.then) << c.text << " again goes on";
        EXPECT_TRUE(fresh.queued_messages.empty()) << c.text;
    }

    // One armed schedule does not hold up the bare `/resume`. The `/new` after it still gets the
    // redraw of a first warning, which shows that listing the sessions did not count as one.
    app::AppState listing;
    with_schedules(listing, 1, 0);
    EXPECT_EQ(slash_dispatch(listing, "/resume").value_or(outcome(OUTCOME_NOTHING)).variant, OUTCOME_RESUME_SESSION);
    EXPECT_EQ(slash_dispatch(listing, "/new").value_or(outcome(OUTCOME_NOTHING)).variant, OUTCOME_REDRAW)
        << "the list did not use the warning up";

    // Three paused schedules and none armed: the first `/new` goes through without a warning.
    app::AppState paused_only;
    with_schedules(paused_only, 0, 3);
    EXPECT_EQ(slash_dispatch(paused_only, "/new").value_or(outcome(OUTCOME_NOTHING)).variant, OUTCOME_START_AFRESH);
}

TEST_F(SlashCommands, RewindTakesThePlusFormAndRefusesWhatIsNoMessageNumber)
{
    KeyOutcome out = run("/rewind");
    EXPECT_EQ(out.variant, OUTCOME_REWIND);
    EXPECT_TRUE(out.numbers.empty()) << "alone: the list";

    // An empty `n` marks a line that has to be refused. 18446744073709551615 is the greatest
    // 64-bit unsigned value and is accepted; one more overflows and has to be refused, not wrapped
    // round to 0. A sign without digits, a zero, a negative number and trailing letters are
    // refused as well.
    const struct {
        std::string_view text;
        std::optional<uint64_t> n;
    } cases[] = {
        {"/rewind 3", 3},
        {"/rewind +3", 3},
        {"/rewind 18446744073709551615", UINT64_MAX},
        {"/rewind 0", std::nullopt},
        {"/rewind -1", std::nullopt},
        {"/rewind +", std::nullopt},
        {"/rewind 2x", std::nullopt},
        {"/rewind 18446744073709551616", std::nullopt},
    };
    for (const auto& row : cases) {
        // Without this, the notice left by one refused row would satisfy the check of the next.
        state.transcript.clear();
        const uint64_t generation = state.next_step_key.generation;
        out = run(row.text);
        if (row.n) {
            EXPECT_EQ(out.variant, OUTCOME_REWIND) << row.text;
            ASSERT_EQ(out.numbers.size(), 1u) << row.text;
            // The outcome carries signed 64-bit numbers, so the greatest value travels as -1; the
            // cast back to unsigned restores it.
            EXPECT_EQ(static_cast<uint64_t>(out.numbers[0]), *row.n) << row.text;
            EXPECT_EQ(state.next_step_key.generation, generation + 1) << "the pending next step goes";
        } else {
            EXPECT_NE(out.variant, OUTCOME_REWIND) << row.text;
            EXPECT_NE(last_notice().find("`/rewind N` \xE2\x80\x94 before message N"), std::string::npos)
                << row.text << ": " << last_notice();
            // A refused line leaves the generation alone, so the pending next step stays valid.
            EXPECT_EQ(state.next_step_key.generation, generation);
        }
    }
}

TEST_F(SlashCommands, RewindDuringATurnWaitsOnTheLine)
{
    state.turn_running = 1;
    EXPECT_NE(run("/rewind 2").variant, OUTCOME_REWIND);
    // The input was empty, so the refused command is laid there, ready to be sent once the turn is
    // over.
    EXPECT_EQ(state.input.text, "/rewind 2");
    EXPECT_NE(last_notice().find("rewind: the model is at work"), std::string::npos) << last_notice();
    // A line the person is typing stays theirs.
    app::input_replace_text(state, "half a thought");
    // The refusal is the same, but the line now holds other text, and putting the command there
    // would overwrite it.
    EXPECT_NE(run("/rewind").variant, OUTCOME_REWIND);
    EXPECT_EQ(state.input.text, "half a thought");
}

TEST_F(SlashCommands, ThemeNamesAreCaseSensitiveAndAutoIsOne)
{
    KeyOutcome out = run("/theme dracula");
    ASSERT_EQ(out.variant, OUTCOME_THEME_CHANGED);
    EXPECT_EQ(out.texts, std::vector<std::string>{"dracula"});
    EXPECT_EQ(state.settings.theme, "dracula");
    // The choice is written twice, to the settings in force and to the saved copy under
    // models->follow; both have to agree.
    EXPECT_EQ(state.models->follow.settings_saved.theme, "dracula");

    out = run("/theme Dracula");
    EXPECT_EQ(out.variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("there is no theme `Dracula`; there are: auto, dark, light, ayu-dark, dracula"),
              std::string::npos)
        << last_notice();
    // The message is checked at its beginning and its end, which leaves the themes between free to
    // change.
    EXPECT_NE(last_notice().find("rose-pine-dawn, solarized-light, tokyonight-day"), std::string::npos);
    EXPECT_EQ(state.settings.theme, "dracula") << "a refused name changes nothing";

    // Without colours the choice is still taken and handed on as `auto`. The one difference is a
    // notice, and the count below allows exactly one.
    state.theme_config.no_colour = true;
    const size_t before = state.transcript.size();
    out = run("/theme auto");
    EXPECT_EQ(out.texts, std::vector<std::string>{"auto"});
    ASSERT_EQ(state.transcript.size(), before + 1);
    EXPECT_NE(last_notice().find("NO_COLOR is set: the screen wears no colours whatever the theme"), std::string::npos);
}

TEST_F(SlashCommands, EffortWordsSetSaveOrRefuseTheLevel)
{
    // The model is set as name@account, but the notices, the saved effort and the output limit
    // further down go by the bare name `gpt-6`.
    state.current_model = "gpt-6@openai";
    KeyOutcome out = run("/effort HIGH");
    ASSERT_EQ(out.variant, OUTCOME_EFFORT_CHOSEN);
    // The first number tells the two forms apart: 0 when a level is set, 1 when `/effort SAVE`
    // writes it to the settings. The second is the level. Unlike theme names, the words are taken
    // in any case.
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{0, int64_t(ai::EffortLevel::High)}));
    EXPECT_EQ(state.effort_level, ai::EffortLevel::High);

    out = run("/effort turbo");
    EXPECT_EQ(out.variant, OUTCOME_REDRAW);
    // The tail is the effort status line: without a resolved request, the ladder and its source.
    EXPECT_NE(last_notice().find("there is no level `turbo`; levels: off\xC2\xB7low\xC2\xB7medium\xC2\xB7high (unknown)"),
              std::string::npos)
        << last_notice();
    // `/thinking` is answered like `/effort`. Here the level itself exists but the model does not
    // take it, so the notice differs from the one for an unknown word.
    out = run("/thinking max");
    EXPECT_NE(last_notice().find("the model gpt-6 does not take the level `max`; levels: "), std::string::npos)
        << last_notice();
    EXPECT_EQ(state.effort_level, ai::EffortLevel::High) << "a refused level changes nothing";

    // A limit waiting for the same model is written by the save too: 16000 moves into
    // model_output_limits and the override is emptied.
    state.models->output_limit_override = std::pair<std::string, uint32_t>{"gpt-6", 16000};
    // No level is given, so the one in force is saved. It is still High because both refusals
    // above left it alone.
    out = run("/effort SAVE");
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{1, int64_t(ai::EffortLevel::High)}));
    EXPECT_EQ(state::settings_effort_for_model(state.settings, "gpt-6"), "high");
    EXPECT_EQ(state::settings_effort_for_model(state.models->follow.settings_saved, "gpt-6"), "high");
    ASSERT_EQ(state.settings.model_output_limits.size(), 1u);
    EXPECT_EQ(state.settings.model_output_limits[0].value, 16000u);
    EXPECT_FALSE(state.models->output_limit_override.has_value()) << "the pending limit is written, not kept";
    EXPECT_EQ(state.flash_text, "effort high saved for gpt-6");
}

TEST_F(SlashCommands, ModelSwitchesByAccountOrCompositeAndElseWantsTheWindow)
{
    state.current_model = "gpt-6@openai";
    KeyOutcome out = run("/model gpt-7@openai");
    EXPECT_EQ(out.variant, OUTCOME_SWITCH_MODEL);
    ASSERT_FALSE(out.texts.empty());
    EXPECT_EQ(out.texts[0], "gpt-7@openai");

    // A composite's label in another case goes to the switch, which resolves it (an empty one
    // refuses there, not as a window).
    state.models->composites.push_back({.name = "Work"});
    // The notices are counted first, so the loop below looks just at those this command adds.
    const size_t notices = state.transcript.size();
    EXPECT_NE(run("/settings WORK").variant, OUTCOME_NOT_HANDLED);
    for (size_t i = notices; i < state.transcript.size(); ++i)
        EXPECT_EQ(state.transcript[i].find("models page"), std::string::npos) << state.transcript[i];

    // Anything else asks for the window on its models page, a plain name as its filter.
    for (const auto& [text, filter] : {std::pair<std::string_view, std::string_view>{"/model", ""},
                                       {"/models some-name", "some-name"}}) {
        EXPECT_EQ(run(text).variant, app::OUTCOME_RUN_PENDING_REQUEST) << text;
        // Both forms set the same return section; what differs is the filter, empty for the bare
        // command and the given name for the other.
        EXPECT_EQ(state.accounts_return_section, 0u) << text;
        EXPECT_EQ(state.models->filter, filter) << text;
    }
}

TEST(FencedCodeBlocks, FencesOpenAndCloseByTheirMarkAndLength)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> blocks;
    };
    // In the first case the info word `cpp` is left out, the blank lines inside are kept, the last
    // line break is not, and the tilde fence closes in spite of two trailing spaces. In the third
    // the open block runs to the end of the text and its \r\n comes back as \n. Two backticks open
    // nothing.
    const Case cases[] = {
        {"intro\n```cpp\n\nint a;\n\nint b;\n```\nmid\n~~~\nx\n~~~  \n", {"int a;\n\nint b;", "x"}},
        {"````\na\n```\nb\n````", {"a\n```\nb"}}, // three backticks do not close four
        {"```\nnever closed\r\nstill", {"never closed\nstill"}},
        {"```\n```\n", {""}},  // a closed block counts even when empty
        {"```\n\n", {}},        // an open one only with text
        {"``\nnot a fence\n``", {}},
        {"```\na\n``` trailing\n", {"a\n``` trailing"}}, // text after the run: no close
    };
    for (const Case& c : cases)
        EXPECT_EQ(fenced_code_blocks(c.text), c.blocks) << c.text;
}

TEST_F(SlashCommands, CopyTakesTheReplyOrOneOfItsBlocks)
{
    EXPECT_EQ(run("/copy").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("copy: there is no assistant reply yet"), std::string::npos);

    state.output_log.items.push_back({render::TranscriptItemKind::Answer, "old answer"});
    // 32 counts every character of the reply, fences and line breaks included. The accented letter
    // takes two bytes, so a byte count would give 33.
    state.output_log.items.push_back({render::TranscriptItemKind::Answer, "h\xC3\xA9\n```\none\n```\n```\ntwo\nlines\n```"});
    // The last item of the log is now a prompt, which the search for the reply has to pass over.
    state.output_log.items.push_back({render::TranscriptItemKind::Prompt, "a later prompt"});
    KeyOutcome out = run("/copy last");
    ASSERT_EQ(out.variant, OUTCOME_COPY);
    EXPECT_EQ(out.texts.at(1), "copied reply (32 chars)") << "characters, not bytes";
    out = run("/copy code");
    EXPECT_EQ(out.texts, (std::vector<std::string>{"two\nlines", "copied code block (2 lines)"})) << "the last block";
    // Blocks count from 1 in the order of the text, so `one` is block 1 and the default, the last,
    // is block 2.
    out = run("/copy code 1");
    EXPECT_EQ(out.texts.at(0), "one");
    // Zero, a number past the two blocks, a word and a number too large for 64 bits get the same
    // notice, with the range the reply allows.
    for (std::string_view bad : {"/copy code 0", "/copy code 3", "/copy code x", "/copy code 99999999999999999999"}) {
        EXPECT_EQ(run(bad).variant, OUTCOME_REDRAW) << bad;
        EXPECT_NE(last_notice().find("copy: block number must be 1..=2"), std::string::npos) << bad;
    }
    run("/copy last please");
    EXPECT_NE(last_notice().find("`/copy` \xC2\xB7 `/copy last` \xC2\xB7 `/copy code [N]`"), std::string::npos);

    state.live_answer = "streaming now";
    EXPECT_EQ(run("/copy").texts.at(0), "streaming now") << "the answer still streaming comes first";
    state.live_answer.clear();
    // The newest reply decides alone: `/copy code` does not go back to the earlier reply that has
    // blocks.
    state.output_log.items.push_back({render::TranscriptItemKind::Answer, "no code here"});
    run("/copy code");
    EXPECT_NE(last_notice().find("copy: the last reply has no fenced code blocks"), std::string::npos);
}

TEST_F(SlashCommands, TheOutcomesBecomeTheirEffects)
{
    // A default view is enough for the outcomes tried here. The EFFECT_ constants are positions in
    // the variant, so they serve both for index() and for std::get, which by position works even
    // where two alternatives share a type.
    const OutcomeView view;
    EXPECT_EQ(outcome_into_effect(state, view, run("/new")).index(), app::EFFECT_NEW_CONVERSATION);
    const app::AppEffect resume = outcome_into_effect(state, view, run("/resume abc"));
    ASSERT_EQ(resume.index(), app::EFFECT_RESUME_SESSION);
    EXPECT_EQ(std::get<app::EFFECT_RESUME_SESSION>(resume).texts, std::vector<std::string>{"abc"});
    const app::AppEffect rename = outcome_into_effect(state, view, run("/rename the parser"));
    ASSERT_EQ(rename.index(), app::EFFECT_RENAME_SESSION);
    // The words after the command stay one text, with the space between them.
    EXPECT_EQ(std::get<app::EFFECT_RENAME_SESSION>(rename).texts, std::vector<std::string>{"the parser"});
    const app::AppEffect rewind = outcome_into_effect(state, view, run("/rewind 2"));
    ASSERT_EQ(rewind.index(), app::EFFECT_REWIND);
    EXPECT_EQ(std::get<app::EFFECT_REWIND>(rewind).numbers, std::vector<int64_t>{2});
    const app::AppEffect theme = outcome_into_effect(state, view, run("/theme nord"));
    ASSERT_EQ(theme.index(), app::EFFECT_SAVE_THEME);
    EXPECT_EQ(std::get<app::EFFECT_SAVE_THEME>(theme).texts, std::vector<std::string>{"nord"});
    const app::AppEffect effort = outcome_into_effect(state, view, run("/effort low"));
    ASSERT_EQ(effort.index(), app::EFFECT_EFFORT_CHANGED);
    // The pair passes through unchanged, so the leading 0 still says that the level is set and not
    // saved.
    EXPECT_EQ(std::get<app::EFFECT_EFFORT_CHANGED>(effort).numbers,
              (std::vector<int64_t>{0, int64_t(ai::EffortLevel::Low)}));
}

} // namespace
} // namespace quarnel::keys
