#include "app/notes_digest.h"
#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "app/pair_record.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using namespace std::chrono_literals;

struct DigestCase {
    state::NotesMode mode;
    std::chrono::seconds took;
    uint64_t steps;
    bool failed;
    bool noted; // the model sent its own note during the turn
    bool card;
};

// Under Milestones, length and steps do not count: 600s with 10 steps makes no card, yet a failure
// after 5s does. Unset gives the same result for that failure. Auto also takes long or busy turns:
// at 61s, 6 steps are enough and 5 are not, while at 180s one step is enough. Off gives nothing
// even for a failed turn of 900s.
TEST(TurnNoteDigest, TheNotesModeDecidesWhichTurnsMakeACard)
{
    const DigestCase cases[] = {
        {state::NotesMode::Milestones, 600s, 10, false, false, false},
        {state::NotesMode::Milestones, 5s, 1, true, false, true},
        {state::NotesMode::Unset, 5s, 1, true, false, true},
        {state::NotesMode::Auto, 61s, 6, false, false, true},
        {state::NotesMode::Auto, 61s, 5, false, false, false},
        {state::NotesMode::Auto, 180s, 1, false, false, true},
        {state::NotesMode::Auto, 180s, 1, false, true, false},
        {state::NotesMode::Off, 900s, 20, true, false, false},
    };
    for (const DigestCase& c : cases) {
        AppState state;
        // Ten hours past the clock's epoch, so that subtracting the longest turn, 900s, still
        // gives a time after it.
        const Instant now{std::chrono::hours(10)};
        state.drovik_fullscreen = true;
        state.settings.notes = c.mode;
        state.stream->turn_started_at = now - c.took;
        state.stream->requests = c.steps;
        state.stream->digest_answer = "Reworked the parser.\nTabs are taken now.";
        // A note the model sent itself stands in for the digest: the two 180s rows differ in this
        // flag alone, and only the row without it gets a card.
        state.stream->note_flag = c.noted;
        const std::optional<std::string> failure = c.failed ? std::optional<std::string>("provider said no") : std::nullopt;
        turn_note_digest(state, !c.failed, failure, now, false);
        // A milestone starts a card afresh; a routine digest may update the last one in place.
        const size_t expected = !c.card ? 0 : c.failed ? 2 : 1;
        ASSERT_EQ(state.notes_outbox.size(), expected) << int(c.mode) << " " << c.took.count() << "s";
        // Checked before the early continue, because the flag must be cleared even when no card is
        // made; left set, it would silence the next turn's digest.
        EXPECT_FALSE(state.stream->note_flag);
        if (!c.card)
            continue;
        // For a failed turn entry 0 is the reset and entry 1 the card. For a routine one entry 0
        // is the card itself, which is why the card is read through back() below.
        EXPECT_EQ(state.notes_outbox[0].reset, c.failed);
        // The title is the answer's first line alone, and a failed turn that has an answer is
        // titled by it too.
        EXPECT_EQ(state.notes_outbox.back().card.title, "Reworked the parser.");
        EXPECT_EQ(state.notes_outbox.back().card.routine, !c.failed);
        EXPECT_EQ(state.notes_last_card_at, now);
    }
}

// A failed turn without words of its own is told by its failure, not by an earlier turn's answer.
TEST(TurnNoteDigest, AnEarlierTurnsAnswerIsNotThisTurns)
{
    AppState state;
    const Instant now{std::chrono::hours(10)};
    state.drovik_fullscreen = true;
    state.settings.notes = state::NotesMode::Milestones;
    // last_answer still holds the earlier turn's words while digest_answer is empty, so a digest
    // that fell back on last_answer would show up in the card's text.
    state.stream->last_answer = "Wrote the old file.";
    state.stream->digest_answer = "";
    turn_note_digest(state, false, std::string("  the request was refused "), now, false);
    ASSERT_EQ(state.notes_outbox.size(), 2u);
    const NoteCard& card = state.notes_outbox[1].card;
    EXPECT_EQ(card.text.find("Wrote the old file."), std::string::npos) << card.text;
    EXPECT_NE(card.text.find("the request was refused"), std::string::npos) << card.text;
    EXPECT_TRUE(state.stream->digest_answer.empty());
}

// A failure is passed in because it makes a card even in the sparing Milestones mode; the empty
// queue therefore comes from drovik_fullscreen being left unset.
TEST(TurnNoteDigest, OutsideDrovikNothingIsMade)
{
    AppState state;
    state.settings.notes = state::NotesMode::Auto;
    state.stream->last_answer = "x";
    turn_note_digest(state, false, std::string("failed"), Instant{}, false);
    EXPECT_TRUE(state.notes_outbox.empty());
}

// The digest tells the latest turn's work: its own edits with their lines and its checks, never
// the files of earlier turns the output log still holds.
TEST(DigestInputGather, TheLatestTurnsEditsAndChecksAreTaken)
{
    AppState state;
    // Put in the output log only, not in turn_edits, so old.txt would appear in the result if the
    // log were used as the source of edits.
    render::output_log_push(state.output_log, render::TranscriptItemKind::ToolCall, "edit old.txt");
    state.stream->turn_edits = {{"src/a.cpp", 4, 1}, {"README.md", 2, 0}};
    // The optional pair holds the outcome and its text, and the last flag marks a background
    // command. Only finished foreground commands become checks: c3 is left out although its pair
    // says true, since that only tells that it started, and c4 because it has no result yet.
    RecentCommand passed{"c1", "make test", std::make_pair(true, std::string("ok")), false};
    RecentCommand failed{"c2", "ctest", std::make_pair(false, std::string("1 failed")), false};
    RecentCommand background{"c3", "sleep 100", std::make_pair(true, std::string("started")), true};
    RecentCommand running{"c4", "make lint", std::nullopt, false};
    state.stream->recent_commands = {passed, failed, background, running};
    const render::DigestInput input = digest_input_gather(state);
    EXPECT_EQ(input.edited_files, (std::vector<std::string>{"src/a.cpp", "README.md"}));
    // Runs parallel to edited_files: index 0 is src/a.cpp with 4 and 1, index 1 is README.md with
    // 2 and 0.
    EXPECT_EQ(input.diff_stats, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 1}, {2, 0}}));
    EXPECT_EQ(input.checks, (std::vector<std::string>{"\xE2\x9C\x93 make test", "\xE2\x9C\x97 ctest"}));
}

// A turn that closed work (a goal, a pair) is a milestone: a fresh card, named by the closed
// work when no goal stands, with a completed pair's summary after the answer.
TEST(TurnNoteDigest, ClosedWorkMakesAMilestoneCardWithThePairSummary)
{
    AppState state;
    const Instant now{std::chrono::hours(10)};
    state.drovik_fullscreen = true;
    state.settings.notes = state::NotesMode::Milestones;
    // Five seconds and no failure would make no card in this mode, so the closed work alone causes
    // it.
    state.stream->turn_started_at = now - 5s;
    state.stream->digest_answer = "Verified the fix.\nPAIR: done";
    state.pair_state->last_summary = "pair summary \xC2\xB7 3 turns \xC2\xB7 0 asks \xC2\xB7 0 tok";
    turn_note_digest(state, true, std::nullopt, now, true, std::string("fix   the\nparser"));
    ASSERT_EQ(state.notes_outbox.size(), 2u);
    EXPECT_TRUE(state.notes_outbox[0].reset);
    const NoteCard& card = state.notes_outbox[1].card;
    EXPECT_FALSE(card.routine);
    EXPECT_NE(card.text.find("pair summary \xC2\xB7 3 turns"), std::string::npos) << card.text;
    // Runs of white space, the newline included, become single spaces in the name that is kept.
    EXPECT_EQ(state.last_digest_goal, std::optional<std::string>("fix the parser"));
    EXPECT_FALSE(state.pair_state->last_summary) << "taken";

    // The same turn without closed work makes no card in this mode, and the summary is dropped.
    AppState quiet;
    quiet.drovik_fullscreen = true;
    quiet.settings.notes = state::NotesMode::Milestones;
    quiet.stream->digest_answer = "Looked around.";
    quiet.pair_state->last_summary = "pair summary";
    turn_note_digest(quiet, true, std::nullopt, now, false);
    EXPECT_TRUE(quiet.notes_outbox.empty());
    quiet.drovik_fullscreen = false;
    // Set again so that the last check depends on the call below alone. That call does pass closed
    // work, but with drovik_fullscreen off it makes no digest; a summary left behind would end up
    // in a later turn's card.
    quiet.pair_state->last_summary = "pair summary";
    turn_note_digest(quiet, true, std::nullopt, now, true, std::string("fix it"));
    EXPECT_FALSE(quiet.pair_state->last_summary) << "dropped when no digest is considered";
}

// The fourth argument of note_distill_start chooses how the card is queued: true gives a reset and
// a card, false the card alone.
TEST(NoteDistill, TheModelsCardReplacesTheStandInAndAStaleAnswerIsDropped)
{
    AppState state;
    state.drovik_fullscreen = true;
    state.current_model = "m1";
    state.current_account = "a";
    const NoteCard stand_in{"Stand-in", "b", {}, "text", false, false};
    ASSERT_TRUE(note_distill_start(state, "brief", stand_in, true, ""));
    const uint64_t first = state.note_distill_request->id;
    // The second start supersedes the first, whose id was saved above, so the answer to the first
    // must be ignored when it arrives.
    ASSERT_TRUE(note_distill_start(state, "brief", stand_in, true, ""));
    note_distill_arrived(state, first, render::DigestCard{"Old", "", "old body", false});
    EXPECT_TRUE(state.notes_outbox.empty()) << "a newer request was made";
    // distill_seq holds the id of the latest request, which is what an arriving answer has to
    // match.
    note_distill_arrived(state, state.distill_seq, render::DigestCard{"Distilled", "one line", "The body.", false});
    ASSERT_EQ(state.notes_outbox.size(), 2u);
    EXPECT_TRUE(state.notes_outbox[0].reset);
    EXPECT_EQ(state.notes_outbox[1].card.title, "Distilled");

    ASSERT_TRUE(note_distill_start(state, "brief", stand_in, false, ""));
    // Empties the two entries of the earlier card so that the count below covers this request
    // only.
    state.notes_outbox.clear();
    note_distill_arrived(state, state.distill_seq, std::nullopt);
    ASSERT_EQ(state.notes_outbox.size(), 1u) << "a failed distillation queues the stand-in";
    EXPECT_EQ(state.notes_outbox[0].card.title, "Stand-in");

    // No model or account is set here, so no request can start; the line after it shows that a
    // brief of blanks is refused even with both set.
    AppState no_model;
    EXPECT_FALSE(note_distill_start(no_model, "brief", stand_in, true, ""));
    EXPECT_FALSE(note_distill_start(state, "  ", stand_in, true, ""));
}

TEST(SwarmEndCard, TheRunsReportAndAnswerGoToDrovikOnlyWhileNotesAreOn)
{
    struct Case {
        bool drovik;
        state::NotesMode mode;
        bool posted;
    };
    const Case cases[] = {{true, state::NotesMode::Milestones, true},
                          {true, state::NotesMode::Off, false},
                          {false, state::NotesMode::Auto, false}};
    for (const Case& c : cases) {
        AppState state;
        state.drovik_fullscreen = c.drovik;
        state.settings.notes = c.mode;
        state.stream->last_answer = "All members merged.";
        // The task is trimmed and its white space collapsed to make the title, with both lines
        // joined. The report and the stream's last answer go into the card's text.
        swarm_end_card(state, std::string_view("  split   the parser\nsecond line"),
                       std::string_view("swarm \xC2\xB7 split the parser\n  posts: 3"));
        ASSERT_EQ(state.notes_outbox.size(), c.posted ? 2u : 0u);
        if (!c.posted)
            continue;
        EXPECT_TRUE(state.notes_outbox[0].reset);
        const NoteCard& card = state.notes_outbox[1].card;
        EXPECT_EQ(card.title, "split the parser second line");
        EXPECT_NE(card.text.find("posts: 3"), std::string::npos) << card.text;
        EXPECT_NE(card.text.find("All members merged."), std::string::npos) << card.text;
    }
    AppState nothing;
    nothing.drovik_fullscreen = true;
    // With neither a task nor a report, and no last answer, there is nothing to tell, so not even
    // a reset is queued.
    swarm_end_card(nothing, std::nullopt, std::nullopt);
    EXPECT_TRUE(nothing.notes_outbox.empty());
}

} // namespace
} // namespace quarnel::app
