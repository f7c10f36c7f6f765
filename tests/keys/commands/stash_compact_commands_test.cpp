// `/stash` (and Alt+S's one action), `/compact` with its picker and `/update`'s request, through
// the dispatcher.
#include <gtest/gtest.h>

#include "app/input_box.h"
#include "keys/commands/compact_command.h"
#include "keys/commands/stash_command.h"
#include "keys/slash_dispatch.h"
#include "app/errand_state.h"

namespace quarnel::keys {
namespace {

// Runs `/stash`, `/compact` and `/update` through the dispatcher and checks what they move between
// the input line, the stash, the picker and the list of running jobs. The stash tests follow one
// text as it goes aside, swaps with another and comes back. The compact tests cover the picker,
// the refusal while a fold runs and the line a new fold adds. Commands in a test build on the
// state left by the ones before, so their order matters.
struct StashCompact : ::testing::Test {
    app::AppState state;

    // A line the dispatcher gives no outcome for fails here; OUTCOME_NOTHING then lets the test
    // continue without reading an empty optional.
    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    void type(std::string_view text) { app::input_replace_text(state, text, false); }
};

TEST_F(StashCompact, StashPutsAsideBringsBackAndSwaps)
{
    type("first draft");
    state.attachments = {"shot.png"};
    EXPECT_EQ(run("/stash").variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.stash.has_value());
    EXPECT_EQ(state.stash->text, "first draft");
    ASSERT_EQ(state.stash->extra_parts.size(), 1u);
    // An attachment is kept in the stash as an extra part, with its name as the first member of
    // the pair.
    EXPECT_EQ(state.stash->extra_parts[0].first, "shot.png");
    EXPECT_TRUE(state.input.text.empty());
    EXPECT_TRUE(state.attachments.empty()) << "the attachments go aside with the text";

    // The stash still holds the first draft, so the command has to exchange the two: `second
    // draft` goes aside, while `first draft` returns together with its attachment.
    type("second draft");
    run("/stash");
    ASSERT_TRUE(state.stash.has_value());
    EXPECT_EQ(state.stash->text, "second draft") << "both full: they swap";
    EXPECT_EQ(state.input.text, "first draft");
    EXPECT_EQ(state.attachments, std::vector<std::string>{"shot.png"});

    // Text and attachments are both cleared, so the line has nothing left to swap and the command
    // just takes the stash back.
    app::input_replace_text(state, "", false);
    state.attachments.clear();
    run("/stash");
    EXPECT_FALSE(state.stash.has_value());
    EXPECT_EQ(state.input.text, "second draft") << "an empty input takes the stash back";
    EXPECT_EQ(state.flash_text, "this session's stash is in the input");
}

TEST_F(StashCompact, StashWordsFillOnlyAnEmptyLineAndNothingIsNothing)
{
    // With nothing typed, the words after the command go straight into the stash.
    run("/stash some words");
    ASSERT_TRUE(state.stash.has_value());
    EXPECT_EQ(state.stash->text, "some words");
    // Emptied so that the next command meets no stash and has nothing to swap with.
    state.stash.reset();

    type("typed text");
    run("/stash other words");
    ASSERT_TRUE(state.stash.has_value());
    EXPECT_EQ(state.stash->text, "typed text") << "the words beside a typed prompt are dropped";
    state.stash.reset();

    app::input_replace_text(state, "", false);
    run("/stash");
    EXPECT_EQ(state.flash_text, "nothing to put aside") << "a short notice in the footer";
    EXPECT_EQ(last_notice().find("nothing to put aside"), std::string::npos) << "the transcript keeps nothing of it";
    EXPECT_FALSE(state.stash.has_value());
}

TEST_F(StashCompact, StashedWordsAreOneUndoStepAway)
{
    // The first command fills the stash from its own words; the second finds an empty line, brings
    // them back and leaves an undo entry behind.
    run("/stash kept aside");
    run("/stash");
    EXPECT_EQ(state.input.text, "kept aside");
    EXPECT_FALSE(state.input.undo.empty()) << "the line before the stash came back is recorded";
}

TEST_F(StashCompact, CompactAloneOpensThePickerWithTheSettingInForce)
{
    EXPECT_EQ(run("/compact").variant, OUTCOME_REDRAW);
    const app::PickerWindow& picker = state.rewind_picker;
    EXPECT_EQ(picker.prompt, "compact \xC2\xB7 fold the history");
    ASSERT_EQ(picker.rows.size(), 4u);
    const struct {
        std::string_view command;
        uint8_t mark;
    } rows[] = {{"/compact now", PICKER_ROW_RUNS},
                {"/compact", PICKER_ROW_TO_LINE},
                {"/context compact", PICKER_ROW_TO_LINE},
                {"/new", PICKER_ROW_RUNS}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(picker.rows[i].command, rows[i].command);
        EXPECT_EQ(picker.rows[i].style, rows[i].mark) << rows[i].command;
    }
    EXPECT_NE(picker.rows[0].label.find("a summary, and the last messages word for word"), std::string::npos);
    // No setting has been touched, so 80% and 250k are the defaults.
    EXPECT_NE(picker.rows[2].label.find("or off \xE2\x80\x94 now 80%, and past 250k tokens"), std::string::npos)
        << picker.rows[2].label;

    // The label is made when the picker opens, so the command is run again after each change. At 0
    // the label reads `off` in place of a percentage, and the token limit stays beside it.
    state.settings.compact_at = 65;
    run("/compact");
    EXPECT_NE(state.rewind_picker.rows[2].label.find("now 65%, and past"), std::string::npos);
    state.settings.compact_at = 0;
    run("/compact");
    EXPECT_NE(state.rewind_picker.rows[2].label.find("now off, and past"), std::string::npos);
}

TEST_F(StashCompact, CompactNowWaitsForAFoldThatRunsAndElseStartsOneWithItsLine)
{
    app::JobRecord fold;
    fold.title = "\xE2\x89\xA1 folding";
    state.running_jobs.push_back(fold);
    for (std::string_view text : {"/compact now", "/compact the parser work"}) {
        const size_t notices = state.transcript.size();
        EXPECT_EQ(run(text).variant, OUTCOME_REDRAW) << text;
        // The refusal is a flash notice, not a transcript line, and no second fold line comes.
        EXPECT_EQ(state.flash_text, "one fold at a time: the last one still runs") << text;
        EXPECT_EQ(state.transcript.size(), notices) << text;
        EXPECT_EQ(state.running_jobs.size(), 1u) << text;
        // Cleared so that the second round cannot pass on the first round's notice.
        state.flash_text.clear();
    }
    state.running_jobs.clear();
    // `keep` holds the words as typed, escape sequence included, while `line` is the beginning of
    // what is shown. The last row stops at `a`, which leaves open how the sequence is rendered;
    // the check below just rules out the escape byte.
    const struct {
        std::string_view text;
        std::vector<std::string> keep;
        std::string_view line;
    } cases[] = {
        {"/compact now", {}, "folding the history into a summary"},
        {"/compact the parser work", {"the parser work"},
         "folding the history into a summary \xC2\xB7 keeping the parser work"},
        {"/compact a\x1b[31mred", {"a\x1b[31mred"}, "folding the history into a summary \xC2\xB7 keeping a"},
    };
    for (const auto& c : cases) {
        // The fold started by the case before would otherwise make this one a refusal.
        state.running_jobs.clear();
        // A count other than 0 makes the reset visible.
        state.history_tokens = 900;
        const KeyOutcome out = run(c.text);
        EXPECT_EQ(out.variant, OUTCOME_COMPACT_HISTORY) << c.text;
        EXPECT_EQ(out.texts, c.keep) << c.text;
        ASSERT_EQ(state.running_jobs.size(), 1u) << c.text;
        const app::JobRecord& line = state.running_jobs[0];
        EXPECT_EQ(line.title, "\xE2\x89\xA1");
        EXPECT_TRUE(line.log.starts_with(c.line)) << line.log;
        EXPECT_EQ(line.log.find('\x1b'), std::string::npos) << "the words are made safe for the terminal";
        EXPECT_TRUE(line.started.has_value());
        EXPECT_EQ(state.history_tokens, 0u) << "the fold is timed like a turn";
    }
    EXPECT_TRUE(state.rewind_picker.rows.empty()) << "words fold at once, no picker";
    // While that fold runs, a second one waits.
    EXPECT_EQ(run("/compact now").variant, OUTCOME_REDRAW);
    // The loop clears the jobs at its start, not its end, so the last case's fold is still listed
    // and holds this one back.
    EXPECT_EQ(state.running_jobs.size(), 1u);
}

TEST_F(StashCompact, UpdateAsksTheReleaseSiteNow)
{
    EXPECT_FALSE(state.errands->release.check_now);
    EXPECT_EQ(run("/update").variant, OUTCOME_REDRAW);
    // The command raises this flag and says so in the transcript; the test stops at the request.
    EXPECT_TRUE(state.errands->release.check_now) << "the release check's errand takes the request";
    EXPECT_NE(last_notice().find("asking quarnel.dev for a"), std::string::npos) << last_notice();
}

} // namespace
} // namespace quarnel::keys
