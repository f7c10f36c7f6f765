// The journal's record of an answer's lean blocks, as the loop reports it with the verdict.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/run/end_checks.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Runs the check of an answer's Lean blocks once, with a checker whose reports are fixed, and
// compares the record in the verdict event with totals worked out by hand. The listener keeps
// whole payloads, since the record travels beside the summary. The mode is 0, so the check passes
// although one block has failures.
struct LeanRecordEvents final : TurnListener {
    std::vector<LeanVerdictPayload> verdicts;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::LeanVerdict)
            verdicts.push_back(std::get<LeanVerdictPayload>(event.payload));
    }
};

struct LeanRecordChecker final : ProofChecker {
    std::vector<LeanBlock> blocks_extract(std::string_view) override { return {{"a", 1}, {"b", 5}}; }
    // The two reports differ so that the totals show what was added: ok 2 + 2 = 4, sorry 1 + 0 =
    // 1, custom_axiom 1 + 1 = 2 and failed 0 + 3 = 3.
    Result<LeanBlockReport> block_check(std::string label, const LeanBlock& block, const std::filesystem::path&) override
    {
        LeanBlockReport report;
        report.label = std::move(label);
        report.ok = 2;
        report.sorry = block.code == "a" ? 1 : 0;
        report.custom_axiom = 1;
        report.failed = block.code == "b" ? 3 : 0;
        report.axioms = block.code == "a" ? std::vector<std::string>{"propext", "Quot.sound"}
                                          : std::vector<std::string>{"Classical.choice", "propext"};
        return report;
    }
    std::optional<LeanSummary> summarize(std::string source, const std::vector<LeanBlockReport>&) override
    {
        return LeanSummary{3, source + " checked"};
    }
    std::string fix_note(const LeanSummary&) override { return "fix"; }
};

TEST(AgentRunLeanRecord, VerdictCarriesTheJournalRecord)
{
    AgentState agent;
    LoopRunState& run = agent_turn_scratch(agent).run;
    run.proof_checker = std::make_shared<LeanRecordChecker>();
    run.lean_check = 0;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"prove it"}}});
    agent.history.push_back({ai::Role::Assistant, {ai::TextBlock{"proof"}}});
    LeanRecordEvents events;
    EXPECT_EQ(lean_answer_check(agent, events), CheckOutcome::Pass);
    ASSERT_EQ(events.verdicts.size(), 1u);
    const LeanVerdictPayload& verdict = events.verdicts[0];
    EXPECT_EQ(verdict.summary, "answer (2 block(s)) checked");
    // The record is dereferenced below, so the test has to stop here if there is none.
    ASSERT_TRUE(verdict.record);
    LeanCheckRecord expected;
    expected.origin = LeanOrigin::Answer;
    expected.source = "answer (2 block(s))";
    expected.summary = "answer (2 block(s)) checked";
    expected.ok = 4;
    expected.sorry = 1;
    expected.custom_axiom = 2;
    expected.fail = 3;
    // The axioms of both blocks in sorted order; propext, used by both, is listed once.
    expected.axioms = {"Classical.choice", "Quot.sound", "propext"};
    // The time taken differs from run to run, so it is copied from the result to let the rest be
    // compared as a whole.
    expected.elapsed_us = verdict.record->elapsed_us;
    EXPECT_EQ(*verdict.record, expected);
}

} // namespace
} // namespace quarnel::agent
