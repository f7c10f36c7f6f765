// The checks of an answer's ```lean blocks: the one-line summary of a record in both languages,
// the note that asks for a fix, the test that a conversation is about Lean, and the checker over
// real blocks (a proof that holds, one that does not, a `sorry`).
#include "lean/answer_checks.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::lean {
namespace {

// Builds a record from bare counts, in the order the English summary line prints them: ok, sorry,
// axiom, fail. All four are plain uint32_t, so swapped arguments still compile. The summary stays
// unset, and a test that needs one assigns it afterwards.
LeanEvidence record_of(uint32_t ok, uint32_t sorry, uint32_t custom_axiom, uint32_t fail,
                       std::vector<std::string> axioms = {})
{
    LeanEvidence e;
    e.ok = ok;
    e.sorry = sorry;
    e.custom_axiom = custom_axiom;
    e.fail = fail;
    e.axioms = std::move(axioms);
    return e;
}

// The verdict depends on the counts alone: the line is a failure as soon as sorry, custom_axiom or
// fail is above zero, and a record with every count at zero still reads as ok.
TEST(LeanAnswerChecks, TheSummaryLineOfARecord)
{
    // The last two rows hold the same axiom names and differ only in one sorry. Named axioms are
    // thus listed in brackets after either verdict, in the order of the record, and do not turn ok
    // into FAILED while custom_axiom is 0. The Russian failure line translates its labels except
    // for "sorry".
    const struct {
        LeanEvidence record;
        bool russian;
        const char* line;
    } cases[] = {
        {record_of(0, 0, 0, 0), false, "\u2713 lean4: ok (0 verified)"},
        {record_of(3, 0, 0, 0), true, "\u2713 lean4: \u043e\u043a (\u043f\u0440\u043e\u0432\u0435\u0440\u0435\u043d\u043e 3)"},
        {record_of(0, 0, 0, 1), false, "\u2717 lean4: FAILED (ok=0, sorry=0, axiom=0, fail=1)"},
        {record_of(1, 2, 3, 4), true,
         "\u2717 lean4: \u041e\u0428\u0418\u0411\u041a\u0410 (\u043e\u043a=1, sorry=2, "
         "\u0430\u043a\u0441\u0438\u043e\u043c\u044b=3, \u043e\u0448\u0438\u0431\u043a\u0438=4)"},
        {record_of(2, 0, 0, 0, {"Classical.choice", "propext"}), false,
         "\u2713 lean4: ok (2 verified) [Classical.choice, propext]"},
        {record_of(2, 1, 0, 0, {"Classical.choice", "propext"}), false,
         "\u2717 lean4: FAILED (ok=2, sorry=1, axiom=0, fail=0) [Classical.choice, propext]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lean_verdict_summary_line(c.record, c.russian), c.line);
}

TEST(LeanAnswerChecks, TheRetryNoteCarriesTheShortSummary)
{
    // With no summary set, the note falls back to a line made from the counts. That line has
    // neither the mark nor the ok/FAILED word of the summary line, so 1, 1, 0, 0 gives "ok=1
    // sorry=1 axiom=0 fail=0".
    LeanEvidence counted = record_of(1, 1, 0, 0);
    EXPECT_EQ(lean_evidence_retry_note(counted),
              "The embedded Lean 4 kernel rejected the proof(s) in your last answer (sorry/custom axioms/ill-typed "
              "terms are disallowed):\nlean4: ok=1 sorry=1 axiom=0 fail=0\nFix the Lean 4 proof(s) and verify with "
              "`lean_check` or present a corrected ```lean block.");
    // A rendered summary wins over the counts.
    counted.summary = "[sorry] theorem t (line 1): declaration depends on `sorry`/`admit`";
    // The newline at the head of the searched text matters: it shows that the summary starts a
    // line of its own after the introduction.
    EXPECT_NE(lean_evidence_retry_note(counted).find("\n[sorry] theorem t (line 1)"), std::string::npos);
}

TEST(LeanAnswerChecks, WhetherAConversationIsAboutLean)
{
    // One message with a single text block. The tool call cases build their messages by hand,
    // because they need a ToolUseBlock instead.
    const auto text = [](ai::Role role, std::string words) { return ai::ChatMessage{role, {ai::TextBlock{std::move(words)}}}; };
    // The word "lean" alone is not enough, as "the lean startup" shows; it takes a 4 after it, a
    // .lean file name, a lean fence or one of the project's own names, in either role's text. Of a
    // tool call the name counts: `lean_check` matches, while `read` with a .lean path in its
    // arguments does not.
    const struct {
        std::vector<ai::ChatMessage> messages;
        bool about;
    } cases[] = {
        {{text(ai::Role::User, "prove it in Lean4 please")}, true},
        {{text(ai::Role::User, "the lean startup")}, false},
        {{text(ai::Role::Assistant, "see Main.LEAN")}, true},
        {{text(ai::Role::User, "use Quarnel.Harness")}, true},
        {{text(ai::Role::Assistant, "```lean\ntheorem t : 1 = 1 := rfl\n```\n")}, true},
        // A fence whose info word is the only sign, in its other case.
        {{text(ai::Role::Assistant, "  ```LEAN\nexample : True := trivial\n```\n")}, true},
        {{text(ai::Role::User, "EVIDENCE_LEAN: 3 ok")}, true},
        {{text(ai::Role::User, "in Lean 4 style")}, true},
        {{text(ai::Role::User, "a lean-ish build"), text(ai::Role::Assistant, "```leanish\nx\n```\n")}, false},
        {{ai::ChatMessage{ai::Role::Assistant, {ai::ToolUseBlock{"c1", "lean_check", "{}", {}}}}}, true},
        {{ai::ChatMessage{ai::Role::Assistant, {ai::ToolUseBlock{"c1", "read", "{\"path\":\"a.lean\"}", {}}}}}, false},
        {{}, false},
        // Split by a line end, one word inside another, beside UTF-8 letters, past a step's size.
        {{text(ai::Role::User, "quarnel.\nharness and lean\n4")}, false},
        {{text(ai::Role::User, "clean lean4")}, true},
        {{text(ai::Role::User, "the parser keeps its state in one record: lean quarnel.HARNESS")}, true},
        {{text(ai::Role::User, "the parser keeps its state in one record of pending bytes: cleanly")}, false},
        {{text(ai::Role::User, "\xD0\xBB\xD0\xB8 Lean 4")}, true},
        {{text(ai::Role::User, "plain words"), text(ai::Role::Assistant, "then x.LEAN")}, true},
    };
    // A failure prints only the number of messages in the case, not their text, since several rows
    // share the same count.
    for (const auto& c : cases)
        EXPECT_EQ(lean_mentioned_in_messages(c.messages), c.about)
            << (c.messages.empty() ? std::string("(none)") : testing::PrintToString(c.messages.size()));
}

// Follows the order an answer goes through: extract the blocks, check each one, summarise the
// reports, then turn the summary into the note.
TEST(LeanAnswerChecks, TheCheckerWeighsEachBlockAndSummarisesTheAnswer)
{
    const std::shared_ptr<agent::ProofChecker> checker = lean_answer_checker();
    // Both info words, `lean` and `lean4`, open a block, and the prose between them is dropped.
    // The second block holds two theorems, so its report has to count declarations, not blocks.
    const std::vector<agent::LeanBlock> blocks = checker->blocks_extract(
        "Here:\n```lean\ntheorem a : 2 + 2 = 4 := rfl\n```\nand\n```lean4\ntheorem b : 2 + 2 = 5 := rfl\n"
        "theorem c : 1 = 1 := sorry\n```\n");
    ASSERT_EQ(blocks.size(), 2u);
    std::vector<agent::LeanBlockReport> reports;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Labels count from 1, so index 0 becomes "block#1". The empty base directory is enough
        // here because neither block imports anything.
        Result<agent::LeanBlockReport> report = checker->block_check("block#" + std::to_string(i + 1), blocks[i], {});
        ASSERT_TRUE(report);
        reports.push_back(*report);
    }
    EXPECT_EQ(reports[0].ok, 1u);
    EXPECT_EQ(reports[0].failed, 0u);
    // The two faults of the second block land in separate counts: `2 + 2 = 5 := rfl` is the failed
    // one, and the theorem closed by `sorry` adds to sorry without adding to failed.
    EXPECT_EQ(reports[1].failed, 1u);
    EXPECT_EQ(reports[1].sorry, 1u);
    EXPECT_NE(reports[1].verdict.find("type mismatch"), std::string::npos) << reports[1].verdict;

    // A summary comes back for a clean answer too, so callers tell success by failed being 0, not
    // by a missing value.
    const std::optional<agent::LeanSummary> clean = checker->summarize("answer (1 block(s))", {reports[0]});
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->failed, 0u);
    EXPECT_TRUE(clean->text.starts_with("\u2713 lean4: ok (1 verified)\n")) << clean->text;

    const std::optional<agent::LeanSummary> summary = checker->summarize("answer (2 block(s))", reports);
    ASSERT_TRUE(summary);
    // This total is wider than the fail figure in the text below: one failed theorem plus one
    // `sorry` makes 2, while the line prints fail=1.
    EXPECT_EQ(summary->failed, 2u);
    EXPECT_TRUE(summary->text.starts_with("\u2717 lean4: FAILED (ok=1, sorry=1, axiom=0, fail=1)\n")) << summary->text;
    const std::string note = checker->fix_note(*summary);
    EXPECT_TRUE(note.starts_with("The embedded Lean 4 kernel rejected")) << note;
    EXPECT_NE(note.find(reports[1].verdict), std::string::npos) << note;
    EXPECT_EQ(note.find("\u2717"), std::string::npos) << "the note carries the verdicts, not the summary line";
    // No reports give no summary at all, rather than a line saying that 0 were verified.
    EXPECT_FALSE(checker->summarize("answer (0 block(s))", {}));
}

// A block's local imports are read below the base directory its check is given; with none they
// are refused.
TEST(LeanAnswerChecks, ABlocksImportsResolveBelowTheBaseDirectory)
{
    test::TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the checker reads the file.
    std::ofstream(dir.path() / "Lemmas.lean") << "theorem base : 1 = 1 := rfl\n";
    const std::shared_ptr<agent::ProofChecker> checker = lean_answer_checker();
    const agent::LeanBlock block{"import Lemmas\ntheorem use : 1 = 1 := base\n", 2};
    Result<agent::LeanBlockReport> below = checker->block_check("block#1", block, dir.path());
    ASSERT_TRUE(below);
    // The block itself declares one theorem; the count is 2 because `base` from the imported file
    // is counted along with `use`.
    EXPECT_EQ(below->ok, 2u) << below->verdict;
    EXPECT_EQ(below->failed, 0u) << below->verdict;
    // The refused import is not an error of the call: the Result still holds a report, with the
    // refusal counted as one failure and explained in the verdict.
    Result<agent::LeanBlockReport> none = checker->block_check("block#1", block, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->failed, 1u);
    EXPECT_NE(none->verdict.find("cannot resolve local import `Lemmas` without a base directory"), std::string::npos)
        << none->verdict;
}

// A check is shown by its summary line, then its verdicts: a tool's record holds the verdicts
// alone, an answer's record the line it was shown by ahead of them (in either language), which
// is not shown twice.
TEST(LeanAnswerChecks, TheShownTextOfARecord)
{
    // This summary opens with a verdict, so the shown text needs the summary line put ahead of it.
    LeanEvidence tool = record_of(1, 0, 0, 0);
    tool.summary = "[ok] theorem t (line 1)\nsummary: ok=1 sorry=0 axiom=0 fail=0 (5us)";
    LeanEvidence answer = record_of(0, 1, 0, 0);
    answer.summary = "\xE2\x9C\x97 lean4: FAILED (ok=0, sorry=1, axiom=0, fail=0)\nblock#1@L2: [sorry] theorem t";
    // The copy keeps the counts of the answer's record and changes only the text. Its Russian
    // first line is replaced by the English one rebuilt from those counts, which is why the
    // "(...)" does not appear in the expected text.
    LeanEvidence russian = answer;
    russian.summary = "\xE2\x9C\x97 lean4: \xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90 (...)\nblock#1@L2: x";
    // With no summary the shown text is the line alone, without a newline at its end.
    LeanEvidence bare = record_of(2, 0, 0, 0);
    const struct {
        LeanEvidence record;
        std::string shown;
    } cases[] = {
        {tool, "\xE2\x9C\x93 lean4: ok (1 verified)\n[ok] theorem t (line 1)\nsummary: ok=1 sorry=0 axiom=0 fail=0 (5us)"},
        {answer, "\xE2\x9C\x97 lean4: FAILED (ok=0, sorry=1, axiom=0, fail=0)\nblock#1@L2: [sorry] theorem t"},
        {russian, "\xE2\x9C\x97 lean4: FAILED (ok=0, sorry=1, axiom=0, fail=0)\nblock#1@L2: x"},
        {bare, "\xE2\x9C\x93 lean4: ok (2 verified)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lean_verdict_shown_text(c.record), c.shown) << c.record.summary;
}

} // namespace
} // namespace quarnel::lean
