// The follow-up list's offer and pick jobs as the UI makes them from what it sees, step by step,
// and the same jobs written into a real journal through the worker's writers and read back.
#include "tui/followup_records.h"

#include "agent/agent_session.h"
#include "agent/journal/recorder.h"
#include "session/worker/journal_record_jobs.h"
#include "tests/support/temp_dir.h"
#include "transcript/followups_record.h"

#include <gtest/gtest.h>

namespace followup_records_test {

using namespace quarnel;
using namespace quarnel::tui;
using session::SessionJob;
using session::SessionJobKind;

// Nearly every case offers this list, and the marks count its entries from the lowest bit: 0b001
// is "add tests", 0b010 "fix the lint", 0b100 "write the notes".
const std::vector<std::string> THREE = {"add tests", "fix the lint", "write the notes"};

// One look of the UI: the list (none: put away), what it was answered with, the input line and
// the message sent since the last look.
struct Look {
    std::optional<std::vector<std::string>> choices;
    // A set of positions, one bit per entry, so 0b101 means the first and the third. Expected
    // picks carry this set unchanged when several were chosen, but a single choice becomes its
    // position counted from one: 0b100 turns into 3.
    uint8_t marked = 0;
    // True from the moment an entry was chosen, also while its text still sits in the input line,
    // and it stays true on looks after the sending. It therefore can't by itself mean that a pick
    // is due.
    bool answered = false;
    // Tells Esc from a list that simply vanished: with no choices and this unset, the list counts
    // as unanswered.
    bool dismissed = false;
    std::string input;
    // Filled only on the look that follows a sent message; none means nothing was sent.
    std::optional<std::string> prompted;
};

SessionJob offer(std::vector<std::string> texts) { return {SessionJobKind::JournalList, session::TextListJob{std::move(texts)}}; }
// `n` depends on the form: the position from one for ChoseOne, the bit set for ChoseSeveral, and
// zero for Own and Dismissed.
SessionJob pick(agent::PickForm form, uint8_t n, bool edited)
{
    // The form takes the low byte and `n` the next one, so position 3 adds 0x300 to the form's
    // number. The edited flag travels apart, as the second value.
    return SessionJob::values(SessionJobKind::JournalMark, uint64_t(form) | (uint64_t(n) << 8), edited ? 1 : 0);
}

// A job as the test reads it: its kind's number and its payload.
std::string shown(const SessionJob& job)
{
    std::string text = std::to_string(int(job.kind));
    if (const auto* texts = std::get_if<session::TextListJob>(&job.payload))
        for (const std::string& each : texts->texts)
            text += " [" + each + "]";
    else if (const auto* values = std::get_if<session::JobValues>(&job.payload))
        text += " " + std::to_string(values->first) + " " + std::to_string(values->second);
    else
        text += " ?";
    return text;
}

// Keeps one inner list per look, empty ones too, so a job made one look too early or too late
// fails the comparison even when the jobs and their order are right.
std::vector<std::vector<std::string>> shown(const std::vector<std::vector<SessionJob>>& steps)
{
    std::vector<std::vector<std::string>> text;
    for (const auto& jobs : steps) {
        text.emplace_back();
        for (const SessionJob& job : jobs)
            text.back().push_back(shown(job));
    }
    return text;
}

// Plays the looks through a single track, which is what lets a later look know that its list was
// already offered or answered. The result has one entry for each look.
std::vector<std::vector<SessionJob>> run(const std::vector<Look>& looks)
{
    FollowUpRecordTrack track;
    std::vector<std::vector<SessionJob>> made;
    for (const Look& look : looks) {
        app::FollowUpsView view;
        // Without choices the view holds no list at all, and the look's marks and answered flag
        // are left out.
        if (look.choices) {
            app::FollowUpsState held;
            held.choices = *look.choices;
            held.marked = look.marked;
            held.answered = look.answered;
            view.held = held;
        }
        view.dismissed = look.dismissed;
        made.push_back(followup_record_jobs({view, look.input, look.prompted}, track));
    }
    return made;
}

// A pick is due once the chosen text has left the input line, whether sent or taken away by a
// command. In the edited case the looks with "write the notes" still in the line make nothing;
// sending "write the notes twice" then makes ChoseOne, 3, edited.
TEST(FollowUpRecords, EachListIsOfferedOnceAndAnsweredOnce)
{
    using F = agent::PickForm;
    const struct {
        const char* what;
        std::vector<Look> looks;
        // Entry by entry what the look at the same index must make; an empty entry demands that it
        // makes nothing.
        std::vector<std::vector<SessionJob>> jobs;
    } cases[] = {
        {"one chosen and sent with Enter",
         {{THREE}, {THREE, 0b010}, {THREE, 0b010, true, false, "", "fix the lint"}, {THREE, 0b010, true}},
         {{offer(THREE)}, {}, {pick(F::ChoseOne, 2, false)}, {}}},
        {"several chosen: the set of positions",
         {{THREE}, {THREE, 0b101, true, false, "", "add tests\nwrite the notes"}},
         {{offer(THREE)}, {pick(F::ChoseSeveral, 0b101, false)}}},
        {"put into the input line and sent as it was",
         {{THREE}, {THREE, 0b001, true, false, "add tests"}, {THREE, 0b001, true, false, "", "add tests"}},
         {{offer(THREE)}, {}, {pick(F::ChoseOne, 1, false)}}},
        {"put into the input line, edited, then sent",
         {{THREE}, {THREE, 0b100, true, false, "write the notes"}, {THREE, 0b100, true, false, "write the notes"},
          {THREE, 0b100, true, false, "", "write the notes twice"}},
         {{offer(THREE)}, {}, {}, {pick(F::ChoseOne, 3, true)}}},
        {"put into the input line, then taken away by a command",
         {{THREE}, {THREE, 0b011, true, false, "/goal add tests\nfix the lint"}, {THREE, 0b011, true}},
         {{offer(THREE)}, {}, {pick(F::ChoseSeveral, 0b011, false)}}},
        {"the person's own prompt",
         {{THREE}, {THREE, 0, false, false, "", "something else"}, {THREE, 0, false, false, "", "and more"}},
         {{offer(THREE)}, {pick(F::Own, 0, false)}, {}}},
        {"put away with Esc",
         {{THREE}, {std::nullopt, 0, false, true}, {std::nullopt, 0, false, true}},
         {{offer(THREE)}, {pick(F::Dismissed, 0, false)}, {}}},
        {"a new list is a new offer; the one before stays unanswered",
         {{THREE}, {std::vector<std::string>{"a", "b", "c", "d"}}, {std::vector<std::string>{"a", "b", "c", "d"}, 0b1000, true}},
         {{offer(THREE)}, {offer({"a", "b", "c", "d"})}, {pick(F::ChoseOne, 4, false)}}},
        {"a list of two is no offer and gets no pick",
         {{std::vector<std::string>{"a", "b"}}, {std::vector<std::string>{"a", "b"}, 0b01, true, false, "", "a"}},
         {{}, {}}},
        {"a message with no list shown answers nothing",
         {{std::nullopt, 0, false, false, "", "hello"}},
         {{}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(run(c.looks)), shown(c.jobs)) << c.what;
}

// What each look hands the transcript: the finished list's kind word (none: nothing finished),
// with the stars the list was offered with.
TEST(FollowUpRecords, AFinishedListIsHandedToTheTranscriptOnceWithWhatCameOfIt)
{
    using transcript::followups_kind_word;
    const struct {
        const char* what;
        std::vector<Look> looks;
        // One word for each look, none where that look finished no list.
        std::vector<std::optional<uint32_t>> words;
    } cases[] = {
        {"one sent by its number",
         {{THREE}, {THREE, 0b010, true, false, "", "fix the lint"}, {THREE, 0b010, true}},
         {std::nullopt, followups_kind_word(transcript::FOLLOWUPS_SENT_ONE, 2, false), std::nullopt}},
        {"several sent",
         {{THREE}, {THREE, 0b101, true, false, "", "add tests\nwrite the notes"}},
         {std::nullopt, followups_kind_word(transcript::FOLLOWUPS_SENT_SOME, 0b101, false)}},
        {"edited in the input line before it went",
         {{THREE}, {THREE, 0b100, true, false, "write the notes"}, {THREE, 0b100, true, false, "", "write the notes twice"}},
         {std::nullopt, std::nullopt, followups_kind_word(transcript::FOLLOWUPS_SENT_ONE, 3, true)}},
        {"the person's own prompt",
         {{THREE}, {THREE, 0, false, false, "", "something else"}},
         {std::nullopt, followups_kind_word(transcript::FOLLOWUPS_OWN_PROMPT, 0, false)}},
        {"gone with no answer: unanswered",
         {{THREE}, {std::nullopt}, {std::nullopt}},
         {std::nullopt, followups_kind_word(transcript::FOLLOWUPS_UNANSWERED, 0, false), std::nullopt}},
        {"put away with Esc: its key wrote it",
         {{THREE}, {std::nullopt, 0, false, true}},
         {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        // A fresh track for each case, since the cases share the same list and a remembered one
        // would count as already offered.
        FollowUpRecordTrack track;
        std::vector<std::optional<uint32_t>> words;
        for (const Look& look : c.looks) {
            app::FollowUpsView view;
            if (look.choices) {
                app::FollowUpsState held;
                held.choices = *look.choices;
                // Runs parallel to the choices, so it fits only lists of three, as all lists in
                // these cases are.
                held.ratings = {3, 0, 1};
                held.marked = look.marked;
                held.answered = look.answered;
                view.held = held;
            }
            view.dismissed = look.dismissed;
            (void)followup_record_jobs({view, look.input, look.prompted}, track);
            // Takes the finished list out and leaves none behind, so that a later look can't
            // report the same list a second time.
            const std::optional<FollowUpFinished> finished = std::exchange(track.finished, std::nullopt);
            words.push_back(finished ? std::optional<uint32_t>(finished->kind_word) : std::nullopt);
            if (finished) {
                // The items are the same whatever the outcome: the rating becomes that many stars
                // and a space before the text, and a rating of zero leaves the text bare.
                EXPECT_EQ(finished->items, (std::vector<std::string>{"\u2605\u2605\u2605 add tests", "fix the lint",
                                                                     "\u2605 write the notes"}))
                    << c.what;
            }
        }
        EXPECT_EQ(words, c.words) << c.what;
    }
}

// The packed pick reaches the journal as the answer the person gave, through the worker's writers.
TEST(FollowUpRecords, TheJobsWriteTheOfferAndItsAnswerIntoTheJournal)
{
    const test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1859aa.jsonl";
    {
        // The inner block ends this session before the file is read, so what is checked below
        // comes from the journal and not from this object.
        agent::LiveSession journal(path, "/w", "m1");
        ASSERT_TRUE(agent::session_record_messages(
            journal, {{ai::Role::User, {ai::TextBlock{"work"}}}, {ai::Role::Assistant, {ai::TextBlock{"done"}}}}));
        // These looks make the offer, then nothing, then an edited pick of entry 3.
        const std::vector<std::vector<SessionJob>> made =
            run({{THREE}, {THREE, 0b100, true, false, "write the notes"}, {THREE, 0b100, true, false, "", "write it"}});
        // Order matters here: a pick job names no list, so the offer it answers has to be written
        // before it.
        for (const std::vector<SessionJob>& jobs : made)
            for (const SessionJob& job : jobs) {
                if (const auto* texts = std::get_if<session::TextListJob>(&job.payload))
                    session::offer_job(journal, *texts);
                // The narrowing loses nothing: form and `n` fill at most 16 bits, and the edited
                // flag is 0 or 1.
                if (const auto* values = std::get_if<session::JobValues>(&job.payload))
                    session::pick_job(journal, uint16_t(values->first), uint8_t(values->second));
            }
        ASSERT_TRUE(agent::session_close_journal(journal));
    }
    Result<agent::LoadedSession> read = agent::session_load_branch(path);
    ASSERT_TRUE(read) << read.error().message();
    // The list was seen on three looks, yet only one offer may be in the journal.
    ASSERT_EQ(read->session->offers.size(), 1u);
    EXPECT_EQ(read->session->offers[0].prompts, THREE);
    // The mark 0b100 comes back as position 3, and as edited because "write it" was sent in place
    // of "write the notes".
    EXPECT_EQ(read->session->offers[0].answer, (agent::OfferPick{agent::PickForm::ChoseOne, 3, true}));
}

} // namespace followup_records_test
