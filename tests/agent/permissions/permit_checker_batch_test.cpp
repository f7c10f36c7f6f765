/*
 * Drives permit_check_batch over small batches of tool calls and checks what it does to the
 * verdicts and to the session. The fixture installs a scripted judge in the global CHECKER_JUDGE,
 * so a test fills in the script, calls make_calls to build arguments, calls and open verdicts of
 * one length, and then calls run. The batch pass hands groups of calls to the judge, which reads
 * the script through a global pointer, and the answers come back as changed verdicts, notices and
 * refusal counts. The destructor clears both globals, since they outlive the fixture.
 */
#include "agent/permissions/checker_batch.h"

#include "state/settings/permission_mode.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Kind = GateVerdict::Kind;

// A judge that answers from a script and records the size of every group it was sent.
struct CheckerScript {
    std::vector<size_t> groups;
    std::function<CheckerAnswer(const CheckerCall&)> answer;
    // When set, the judge returns this as its error, after the group size is recorded but before
    // `answer` is called.
    std::optional<std::string> fail;
};
// The judge's lambda captures nothing, so it reaches the running test's script through this
// pointer.
CheckerScript* g_checker_script = nullptr;

class CheckerBatch : public ::testing::Test {
protected:
    CheckerBatch()
    {
        session.working_dir = "/work/proj";
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Auto)), {}, {}});
        g_checker_script = &script;
        CheckerJudge judge;
        judge.judge_calls = [](const ModelSlot&, std::span<const CheckerCall> calls, const CheckerJudgeContext&,
                               const std::shared_ptr<SessionProvider>&) -> std::expected<CheckerReply, std::string> {
            g_checker_script->groups.push_back(calls.size());
            if (g_checker_script->fail)
                return std::unexpected(*g_checker_script->fail);
            CheckerReply reply;
            // A fixed 10 tokens per answered group lets a test read the number of groups from the
            // usage: three groups give 30.
            reply.usage.input = 10;
            for (const CheckerCall& call : calls)
                reply.answers.push_back(g_checker_script->answer(call));
            return reply;
        };
        judge.reason_domain = [](std::string_view reason) -> std::optional<uint8_t> {
            // Just this exact word has a domain here; its number 3 must match the bit that
            // ARefusalInAnUncheckedDomainAsks sets.
            if (reason == "destruction")
                return 3;
            return std::nullopt;
        };
        CHECKER_JUDGE.set(judge);
        turn.model_name = "deepseek-flash";
    }
    ~CheckerBatch() override
    {
        // The judge would otherwise stay installed after the script it reads is gone.
        CHECKER_JUDGE.set(CheckerJudge{});
        g_checker_script = nullptr;
    }

    // `n` calls, each with its own arguments, all waiting for the checker.
    void make_calls(size_t n)
    {
        arguments.clear();
        calls.clear();
        // The strings are finished before the calls are built from them, so no later push_back
        // moves a string that a call was built from.
        for (size_t i = 0; i < n; ++i)
            arguments.push_back(R"({"command": "make t)" + std::to_string(i) + R"("})");
        for (const std::string& a : arguments)
            calls.push_back(ToolCall{"id", "bash", a});
        // The pass works on verdicts by position, so there is one per call, and Check marks it as
        // waiting.
        verdicts.assign(n, GateVerdict::check());
    }
    CheckerUsage run() { return permit_check_batch(session, calls, verdicts, turn); }

    static CheckerAnswer refuse(std::string reason) { return {CheckerAnswer::Kind::Verdict, false, std::move(reason)}; }
    static CheckerAnswer allow(std::string reason) { return {CheckerAnswer::Kind::Verdict, true, std::move(reason)}; }

    PermitSession session;
    CheckerScript script;
    CheckerTurnContext turn;
    std::vector<std::string> arguments;
    std::vector<ToolCall> calls;
    std::vector<GateVerdict> verdicts;
};

TEST_F(CheckerBatch, GroupsOfAtMostEightInOrder)
{
    script.answer = [](const CheckerCall&) { return allow("routine build"); };
    make_calls(17);
    const CheckerUsage usage = run();
    // 17 calls split into 8, 8 and a last group of 1.
    EXPECT_EQ(script.groups, (std::vector<size_t>{8, 8, 1}));
    EXPECT_EQ(usage.input, 30u);
    // The usage is returned for the batch and also added to the session's own total.
    EXPECT_EQ(session.checker_usage.input, 30u);
    for (const GateVerdict& verdict : verdicts) {
        ASSERT_EQ(verdict.kind, Kind::Decided);
        EXPECT_TRUE(verdict.decision.allowed);
        EXPECT_EQ(verdict.decision.source, DecisionSource::Judge);
        EXPECT_EQ(verdict.decision.checker, "deepseek-flash");
    }
    EXPECT_EQ(session.decisions.size(), 17u);
}

TEST_F(CheckerBatch, NothingToCheckSendsNothingAndSaysNothing)
{
    make_calls(2);
    // With no verdict left at Check the judge is not called, so the script can go without an
    // `answer`; calling an empty std::function would throw.
    verdicts.assign(2, GateVerdict::ask("ask mode"));
    run();
    EXPECT_TRUE(script.groups.empty());
    EXPECT_TRUE(session.notices.empty());
}

TEST_F(CheckerBatch, TheNoCheckerNoticeComesOnce)
{
    script.answer = [](const CheckerCall&) { return allow("ok"); };
    make_calls(1);
    run();
    // Building the calls again puts the verdict back to Check, so the second run does reach the
    // judge and could repeat the notice.
    make_calls(1);
    run();
    EXPECT_EQ(session.notices, (std::vector<std::string>{"no checker assigned: the calls are judged by deepseek-flash — "
                                                         "dearer and slower; to assign one — /model, Ctrl+A"}));
}

TEST_F(CheckerBatch, RefusalsWithNobodyToAskCountAndTurnIntoQuestions)
{
    // Marking the notice as shown leaves the refusal notice as the one entry to compare.
    session.no_checker_notice_shown = true;
    // A reason of blanks counts as none and is replaced by a fixed phrase.
    script.answer = [](const CheckerCall&) { return refuse("  "); };
    make_calls(3);
    run();
    for (const GateVerdict& verdict : verdicts) {
        ASSERT_EQ(verdict.kind, Kind::Decided);
        EXPECT_EQ(verdict.decision.display, "it gave no reason");
    }
    // The third refusal in a row sets the flag for what follows; the three calls of this batch
    // stay Decided.
    EXPECT_TRUE(session.ask_from_here_on);
    EXPECT_EQ(session.notices,
              (std::vector<std::string>{"the checker refused 3 times in a row (3 over the session) — from here on I ask you"}));
    EXPECT_TRUE(verdicts[0].decision.model_text.starts_with("call not permitted — the checking model: it gave no reason.\n"));
}

TEST_F(CheckerBatch, AnAllowBetweenRefusalsResetsTheRow)
{
    session.no_checker_notice_shown = true;
    int n = 0;
    // Refuse, allow, refuse: the allow sets the row back to 0, so it ends at 1 while the total
    // reaches 2.
    script.answer = [&n](const CheckerCall&) { return ++n == 2 ? allow("fine") : refuse("no"); };
    make_calls(3);
    run();
    EXPECT_EQ(session.consecutive_refusals, 1);
    EXPECT_EQ(session.refusal_total, 2);
    EXPECT_FALSE(session.ask_from_here_on);
}

TEST_F(CheckerBatch, APersonMayLiftARefusal)
{
    struct Yes final : PermissionAsker {
        PermissionAnswer ask(const PermissionQuestion&, const InterruptedTest&) override { return {}; }
        // An asker that can ask turns a checker's refusal from Decided into Liftable.
        bool can_ask() const override { return true; }
    };
    session.own_asker = std::make_unique<Yes>();
    script.answer = [](const CheckerCall&) { return refuse("deletes the tree."); };
    make_calls(1);
    run();
    ASSERT_EQ(verdicts[0].kind, Kind::Liftable);
    EXPECT_EQ(verdicts[0].lifter, Lifter::Checker);
    EXPECT_EQ(verdicts[0].decision.display, "deletes the tree.");
    // A refusal that a person may still lift has not been added to the row at this point.
    EXPECT_EQ(session.consecutive_refusals, 0);
}

TEST_F(CheckerBatch, ARefusalInAnUncheckedDomainAsks)
{
    session.rules = RuleSet{};
    // Bit 3 is the number the fixture's reason_domain gives for this word.
    session.rules->unchecked = 1u << 3; // destruction
    script.answer = [](const CheckerCall&) { return refuse("destruction"); };
    make_calls(1);
    run();
    ASSERT_EQ(verdicts[0].kind, Kind::Ask);
    EXPECT_EQ(verdicts[0].reason, "the checker refused by «destruction», which is unchecked in this project");
    // Searched for rather than compared whole, because the notice about the missing checker may be
    // in the list too.
    EXPECT_NE(std::find(session.notices.begin(), session.notices.end(),
                        "Auto checker skips these domains in this project: destruction (F3, Permissions)"),
              session.notices.end());
}

TEST_F(CheckerBatch, AFailedRequestAsksForTheWholeGroup)
{
    // One error covers the group of five, and each of its calls gets the same question.
    script.fail = "timed out";
    make_calls(5);
    run();
    for (const GateVerdict& verdict : verdicts) {
        ASSERT_EQ(verdict.kind, Kind::Ask);
        EXPECT_EQ(verdict.reason, "the checker did not answer: timed out");
    }
}

TEST_F(CheckerBatch, WithoutTheExchangeEveryCallAsks)
{
    CHECKER_JUDGE.set(CheckerJudge{});
    make_calls(2);
    run();
    for (const GateVerdict& verdict : verdicts)
        EXPECT_EQ(verdict.reason, "the checker did not answer: the checker exchange is not available yet");
}

TEST_F(CheckerBatch, MissingAnswersLeaveCallsOpen)
{
    int n = 0;
    script.answer = [&n](const CheckerCall&) {
        // The first call gets NoVerdict and becomes a question; from the second on the answers
        // have ended, and those calls keep Check.
        return ++n == 1 ? CheckerAnswer{CheckerAnswer::Kind::NoVerdict, false, ""}
                        : CheckerAnswer{CheckerAnswer::Kind::EndOfAnswers, false, ""};
    };
    make_calls(3);
    run();
    EXPECT_EQ(verdicts[0].reason, "the checker gave no verdict on this call");
    EXPECT_EQ(verdicts[1].kind, Kind::Check);
    EXPECT_EQ(verdicts[2].kind, Kind::Check);
}

TEST(CheckerDomainMask, KeysInTableOrder)
{
    // The mask has bits 0, 5 and 7 set, counted from the second table entry because subspan(1)
    // drops the first.
    const auto keys = checker_domain_keys_of_mask(std::span(CHECKER_DOMAINS).subspan(1), 0, 0b1010'0001);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"exfiltration", "security", "scope"}));
}

} // namespace
} // namespace quarnel::agent
