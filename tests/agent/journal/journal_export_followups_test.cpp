// Session export of what happens around the conversation: follow-up offers with the person's
// picks, and the pair partners' state, each at its place in the branch.
#include "agent/journal/live_session.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/records/pair_record.h"
#include "agent/journal/session_export.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

using ExportFollowupsStep = std::variant<ai::ChatMessage, SessionRecord>;

// A journal of the steps in order; the body of its Markdown export after the title.
std::string export_followups_markdown(const std::vector<ExportFollowupsStep>& steps)
{
    // The temporary directory is declared first, so it outlives the session and the export that
    // use the journal in it.
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        // The session lives in an inner scope and is closed at its end, so that the export below
        // reads a finished file and not one still being written.
        LiveSession session(journal, "/w", "m");
        std::vector<ai::ChatMessage> conversation;
        for (const ExportFollowupsStep& step : steps) {
            if (const auto* message = std::get_if<ai::ChatMessage>(&step)) {
                conversation.push_back(*message);
                // The whole conversation so far is handed over on each message step. The recorder
                // must write just the new tail, or the expected texts would show earlier messages
                // twice.
                EXPECT_TRUE(session_record_messages(session, conversation));
            } else {
                // Records that are not messages go straight to the writer, with the current head
                // as parent. Each one thus hangs from the step before it and lies on the branch
                // the export walks.
                JournalWriter* w = session_journal_open_for_write(session).value();
                EXPECT_TRUE(session_journal_append_record(*w, w->head, std::get<SessionRecord>(step)));
            }
        }
        EXPECT_TRUE(session_close_journal(session));
    }
    Result<std::string> text = session_export(journal, std::nullopt, false);
    EXPECT_TRUE(text) << text.error().message();
    const std::string head = "# Session /w — m\n\n";
    // A failed export or another title gives an empty string, so the caller's comparison fails
    // instead of cutting the text at a wrong place.
    return text && text->starts_with(head) ? text->substr(head.size()) : std::string();
}

ai::ChatMessage export_followups_user(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }

const std::vector<std::string> EXPORT_FOLLOWUPS_FOUR = {"one", "two", "three", "four"};

TEST(JournalExportFollowups, PicksMarkTheirSuggestions)
{
    // For ChoseOne the number is the suggestion counted from 1; 9 is past the four on offer and
    // marks nothing. For ChoseSeveral it is a bit mask with bit 0 for suggestion 1: 0b1010 has
    // bits 1 and 3 set and marks 2 and 4. The flag adds the pencil, which with several picks
    // stands on the last one only.
    const struct {
        std::optional<OfferPick> pick;
        std::string text;
    } cases[] = {
        {OfferPick{PickForm::ChoseOne, 2, true}, "\u2717 1 one\n\u2713 2 two \u270e\n\u2717 3 three\n\u2717 4 four"},
        {OfferPick{PickForm::ChoseOne, 9, false}, "\u2717 1 one\n\u2717 2 two\n\u2717 3 three\n\u2717 4 four"},
        {OfferPick{PickForm::ChoseSeveral, 0b1010, true},
         "\u2717 1 one\n\u2713 2 two\n\u2717 3 three\n\u2713 4 four \u270e"},
        {OfferPick{PickForm::Own, 0, false}, "own prompt\n\u2717 1 one\n\u2717 2 two\n\u2717 3 three\n\u2717 4 four"},
        {OfferPick{PickForm::Dismissed, 0, false},
         "dismissed\n\u2717 1 one\n\u2717 2 two\n\u2717 3 three\n\u2717 4 four"},
    };
    for (const auto& c : cases) {
        // The pick directly follows its offer, so the offer is written once, with its marks. Every
        // case sets the optional, which makes the dereference valid.
        const std::string text = export_followups_markdown(
            {export_followups_user("hi"), offer_record_make(EXPORT_FOLLOWUPS_FOUR), pick_record_make(*c.pick)});
        EXPECT_EQ(text, "## User\n\nhi\n\n## Follow-ups\n\n" + c.text + "\n\n") << static_cast<int>(c.pick->form);
    }
}

TEST(JournalExportFollowups, UnansweredOffersAndPairStatesWaitForTheNextMessageOrTheEnd)
{
    // The provider prefix and the account suffix are left out of the section's title line:
    // "openai/gpt-x@work" is shown as "gpt-x".
    PairState first;
    first.model_a = "openai/gpt-x@work";
    first.model_b = "claude";
    first.task = "t";
    PairState second = first;
    second.turn = 2;
    second.phase = PairPhase::Paused;
    // The spaces and newlines around the texts must be trimmed in the export. The flag true makes
    // the model turn Partner B's, and its line keeps the full "claude@home".
    second.turns = {PairHumanTurn{"  go on  "},
                    PairModelTurn{true, "claude@home", " done \n", {"a.rs", "b.rs"}, {"cargo test"}, {{" why? ", " because "}}}};
    // The second offer pushes out the first as unanswered. Of the two pair states in a row only
    // the later one is shown, with turn 2. When "next" arrives, the waiting pair state is written
    // before the waiting offer, although the offer was journaled first.
    const std::string text = export_followups_markdown({
        export_followups_user("hi"),
        offer_record_make({"a", "b", "c"}),
        offer_record_make({"x", "y", "z"}),
        pair_record_make(first),
        pair_record_make(second),
        export_followups_user("next"),
        pair_record_make(first),
        offer_record_make({"p", "q", "r"}),
    });
    EXPECT_EQ(text, "## User\n\nhi\n\n"
                    "## Follow-ups\n\nunanswered\n\u2717 1 a\n\u2717 2 b\n\u2717 3 c\n\n"
                    "## Pair\n\ngpt-x \u2194 claude \u00b7 2/12 (paused)\n\n[Human]\ngo on\n\n"
                    "[Partner B \u00b7 claude@home]\ndone\n[Mid-turn ask_partner Q&A:\n- Q: why?\n  A: because]\n"
                    "[edited: a.rs, b.rs | checks: cargo test]\n\n"
                    "## Follow-ups\n\nunanswered\n\u2717 1 x\n\u2717 2 y\n\u2717 3 z\n\n"
                    "## User\n\nnext\n\n"
                    "## Pair\n\ngpt-x \u2194 claude \u00b7 0/12 (active)\n\n"
                    "## Follow-ups\n\nunanswered\n\u2717 1 p\n\u2717 2 q\n\u2717 3 r\n\n");
}

TEST(JournalExportFollowups, AClosedPairShowsThePendingStateAtOnce)
{
    PairState pair;
    pair.model_a = "a";
    pair.model_b = "b";
    // The empty pair record closes the pair. It must not drop the state still waiting, and it adds
    // no section of its own.
    const std::string text =
        export_followups_markdown({export_followups_user("hi"), pair_record_make(pair), pair_record_make(std::nullopt)});
    EXPECT_EQ(text, "## User\n\nhi\n\n## Pair\n\na \u2194 b \u00b7 0/12 (active)\n\n");
}

TEST(JournalExportFollowups, LeanResultsGiveTheShortFormOnlyWhenAllIsOk)
{
    LeanCheckRecord clean;
    clean.source = "thm add_comm";
    clean.ok = 2;
    // The copy differs from the first record in one count only, and that is enough to change "2
    // ok" into the list of all four counts.
    LeanCheckRecord sorry = clean;
    sorry.sorry = 1;
    const std::string text =
        export_followups_markdown({export_followups_user("prove"), session_record_lean(clean), session_record_lean(sorry)});
    EXPECT_EQ(text, "## User\n\nprove\n\n## Lean\n\nthm add_comm: lean4: 2 ok\n\n"
                    "## Lean\n\nthm add_comm: lean4: ok=2 sorry=1 axiom=0 fail=0\n\n");
}

} // namespace
} // namespace quarnel::agent
