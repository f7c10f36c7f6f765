/*
 * Follows a batch of tool calls from gate verdicts to final decisions, including the questions put
 * to a human on the way. The fixture holds one session, and the tests change its asker, rules and
 * configuration directory before calling the decision step. That step pairs calls with verdicts,
 * asks where a verdict is open, and writes its results back into the session as remembered
 * decisions, declined calls, allowed kinds, rules and notices. Verdicts are made by hand or taken
 * from the gate beforehand, so several tests check that an earlier answer in the batch still
 * affects a verdict made before it.
 */
#include "agent/permissions/decide.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

// Answers from a queue and keeps every question it was asked.
class QueueAsker final : public PermissionAsker {
public:
    explicit QueueAsker(std::vector<PermissionAnswer> answers) : m_answers(std::move(answers)) {}
    // The question is stored before the queue is looked at, so one that finds no answer left is
    // still counted. An exhausted queue denies, which means an unexpected extra question cannot
    // turn into a permission.
    PermissionAnswer ask(const PermissionQuestion& question, const InterruptedTest&) override
    {
        questions.push_back(question);
        if (m_next >= m_answers.size())
            return PermissionAnswer::deny();
        return m_answers[m_next++];
    }
    bool can_ask() const override { return true; }
    std::vector<PermissionQuestion> questions;

private:
    std::vector<PermissionAnswer> m_answers;
    size_t m_next = 0;
};

PermissionAnswer answer(PermissionAnswer::Kind kind, std::string text = {})
{
    return PermissionAnswer{kind, std::move(text)};
}

// Starts each test in Ask mode with a Posix shell and a working directory that exists. No asker is
// installed by default, so a test that skips install() runs with nobody to ask.
class DecideCalls : public ::testing::Test {
protected:
    DecideCalls()
    {
        session.working_dir = tmp.path() / "proj";
        fs::create_directories(session.working_dir);
        session.shell_kind = PermitShellKind::Posix;
        set_mode(PermissionMode::Ask);
    }
    void set_mode(PermissionMode mode)
    {
        // The whole shared state is replaced, not just the mode, so its other two members start
        // empty again.
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(mode)), {}, {}});
    }
    QueueAsker& install(std::vector<PermissionAnswer> answers)
    {
        auto asker = std::make_unique<QueueAsker>(std::move(answers));
        // The reference is taken before the pointer moves into the session. The object itself
        // stays where it is, so the reference holds for as long as the session keeps this asker.
        QueueAsker& ref = *asker;
        session.own_asker = std::move(asker);
        return ref;
    }
    std::vector<CallDecision> decide(const std::vector<ToolCall>& calls, const std::vector<GateVerdict>& verdicts,
                                     DecideHooks hooks = {})
    {
        return permit_decide_calls(session, calls, verdicts, {}, hooks).decisions;
    }

    quarnel::test::TempDir tmp;
    PermitSession session;
    const std::string write_args = R"({"path": "/elsewhere/x", "content": "hi"})";
};

TEST_F(DecideCalls, WithNobodyToAskAQuestionIsRefused)
{
    const auto decisions = decide({ToolCall{"c1", "write", write_args}}, {GateVerdict::ask("ask mode")});
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_FALSE(decisions[0].allowed);
    EXPECT_EQ(decisions[0].source, DecisionSource::Nobody);
    // The verdict's own reason opens the display, and the text for the model repeats it after a
    // fixed prefix.
    EXPECT_EQ(decisions[0].display, "ask mode, and there is nobody to ask (started without a terminal)");
    EXPECT_TRUE(decisions[0].model_text.starts_with(
        "call not permitted — a human is needed: ask mode, and there is nobody to ask (started without a terminal).\n"));
}

TEST_F(DecideCalls, AnswersBecomeDecisions)
{
    // Answers are used up in call order: the first goes to /a and the last to /d. The switch to
    // auto comes last, so the three before it are answered while the session is still in Ask mode.
    QueueAsker& asker = install({answer(PermissionAnswer::Kind::Allow), answer(PermissionAnswer::Kind::Deny, "  not now. "),
                                 answer(PermissionAnswer::Kind::Deny), answer(PermissionAnswer::Kind::AllowAuto)});
    std::vector<bool> hook;
    DecideHooks hooks;
    hooks.asking = [&hook](bool asking) { hook.push_back(asking); };
    const std::vector<std::string> args = {R"({"path": "/a"})", R"({"path": "/b"})", R"({"path": "/c"})",
                                           R"({"path": "/d"})"};
    std::vector<ToolCall> calls;
    for (const std::string& a : args)
        calls.push_back(ToolCall{"id", "write", a});
    const auto decisions = decide(calls, std::vector<GateVerdict>(4, GateVerdict::ask("ask mode")), hooks);
    ASSERT_EQ(decisions.size(), 4u);
    EXPECT_EQ(decisions[0].display, "the human allowed it");
    EXPECT_TRUE(decisions[0].allowed);
    EXPECT_EQ(decisions[1].display, "the human denied it: not now.");
    // The padding around the human's words is trimmed before they are quoted, both on screen and
    // to the model.
    EXPECT_EQ(decisions[1].model_text,
              "call not permitted — the human answered: not now.\nDo as they say; do not get round the ban with another tool.");
    EXPECT_EQ(decisions[2].display, "the human denied it");
    // A denial without words gives the model nothing to follow, so it is told to stop and wait
    // instead.
    EXPECT_EQ(decisions[2].model_text,
              "call not permitted — the human did not allow this call. Stop and wait for their word.");
    EXPECT_EQ(decisions[3].display, "the human allowed it; from here on — auto");
    // The answer changes the mode in the shared state, beyond allowing the one call.
    EXPECT_EQ(session.shared->mode->effective(), PermissionMode::Auto);
    EXPECT_EQ(asker.questions.size(), 4u);
    EXPECT_TRUE(asker.questions[0].offer_auto);
    EXPECT_EQ(asker.questions[0].why, "ask mode");
    EXPECT_EQ(asker.questions[0].summary.substr(0, 6), "write ");
    // The hook is raised before a question and lowered after it, so four questions give four true
    // and false pairs.
    EXPECT_EQ(hook, (std::vector<bool>{true, false, true, false, true, false, true, false}));
    // Denials are remembered along with permissions.
    EXPECT_EQ(session.decisions.size(), 4u);
}

TEST_F(DecideCalls, TwoEqualCallsAreBothAskedWithoutAllowedKinds)
{
    QueueAsker& asker = install({answer(PermissionAnswer::Kind::Allow), answer(PermissionAnswer::Kind::Allow)});
    const ToolCall call{"id", "write", write_args};
    // A plain Allow on this write call covers that call alone, even when the next one is
    // identical. The bash batch further down shows the contrast, where one answer covers a whole
    // kind.
    decide({call, call}, {GateVerdict::ask("ask mode"), GateVerdict::ask("ask mode")});
    EXPECT_EQ(asker.questions.size(), 2u);
}

TEST_F(DecideCalls, AnInterruptedTurnAsksNobody)
{
    // The waiting Allow must stay unused; had anyone been asked, the first call would have come
    // out allowed.
    QueueAsker& asker = install({answer(PermissionAnswer::Kind::Allow)});
    DecideHooks hooks;
    hooks.interrupted = [] { return true; };
    CallDecision core = hard_refusal("x");
    // One open question and one liftable refusal, to show that an interruption gives both the same
    // ending. The core's own refusal is replaced by the interruption message.
    const auto decisions = decide({ToolCall{"a", "write", write_args}, ToolCall{"b", "write", write_args}},
                                  {GateVerdict::ask("ask mode"), GateVerdict::liftable(core, Lifter::Core)}, hooks);
    for (const CallDecision& decision : decisions) {
        EXPECT_EQ(decision.display, "the turn was interrupted by the human");
        EXPECT_EQ(decision.source, DecisionSource::Nobody);
    }
    EXPECT_TRUE(asker.questions.empty());
}

TEST_F(DecideCalls, LiftingARefusalOnceAndKeepingIt)
{
    // Both calls carry the same refusal but different arguments, so lifting it for the first says
    // nothing about the second.
    CallDecision refused = hard_refusal("the agent does not edit the project's workflows.");
    QueueAsker& asker = install({answer(PermissionAnswer::Kind::Allow), answer(PermissionAnswer::Kind::Deny, " no ")});
    const ToolCall first{"a", "write", write_args};
    const std::string other_args = R"({"path": "/elsewhere/y"})";
    const ToolCall second{"b", "write", other_args};
    const auto decisions = decide({first, second}, {GateVerdict::liftable(refused, Lifter::Core),
                                                    GateVerdict::liftable(refused, Lifter::Core)});
    EXPECT_EQ(decisions[0].display,
              "the human allowed it once over the refusal: the core refused: the agent does not edit the project's workflows.");
    EXPECT_TRUE(decisions[0].allowed);
    EXPECT_EQ(decisions[1].display, "the human kept it refused: no");
    // The model hears the original refusal, that a person was asked, and their trimmed words " no
    // " as "no". It is also told the matter is settled, so that it does not ask again.
    EXPECT_EQ(decisions[1].model_text,
              "call not permitted — the core refused: the agent does not edit the project's workflows. The person was "
              "asked on the screen and kept it refused, saying: no\nDo as they say. It is decided: do not ask them to "
              "allow it or to change the permissions, and do not get round the ban with another tool.");
    ASSERT_EQ(asker.questions.size(), 2u);
    // Lifting a refusal holds for one call, and the question offers yolo rather than auto. An
    // ordinary question in Ask mode offers auto, as tested above.
    EXPECT_TRUE(asker.questions[0].once);
    EXPECT_TRUE(asker.questions[0].offer_yolo);
    EXPECT_FALSE(asker.questions[0].offer_auto);

    // The declined call is refused at once the next time.
    ASSERT_EQ(session.declined.size(), 1u);
    // The queue is empty by now, so a fresh question would also end in a denial. The display and
    // the unchanged question count are what show that nobody was asked again.
    const auto again = decide({second}, {GateVerdict::liftable(refused, Lifter::Core)});
    EXPECT_EQ(again[0].display, "the human declined this very call earlier in the turn");
    // The model gets the very text of the first refusal; just the display tells the two apart.
    EXPECT_EQ(again[0].model_text, decisions[1].model_text);
    EXPECT_EQ(asker.questions.size(), 2u);
    // And so is it through the gate.
    EXPECT_EQ(permit_gate_call(session, second).decision.display, "the human declined this very call earlier in the turn");
}

TEST_F(DecideCalls, ALiftableRefusalWithNobodyToAskStands)
{
    CallDecision refused = hard_refusal("web: refusing a query or URL containing credentials");
    const auto decisions = decide({ToolCall{"a", "web_search", "{}"}}, {GateVerdict::liftable(refused, Lifter::Core)});
    // The refusal comes back unchanged in full, source and texts included. An open question with
    // nobody to ask is rewritten instead, as the first test shows.
    EXPECT_EQ(decisions[0], refused);
}

TEST_F(DecideCalls, CheckVerdictsLeftOpenEndNotDecided)
{
    // A check verdict is expected to be settled before this step. One that arrives still open is
    // refused and not put to a human, so it cannot slip through as allowed.
    const auto decisions = decide({ToolCall{"a", "write", write_args}}, {GateVerdict::check()});
    EXPECT_EQ(decisions[0].display, "not decided");
    EXPECT_EQ(decisions[0].source, DecisionSource::Nobody);
    EXPECT_TRUE(decisions[0].model_text.starts_with("call not permitted — the core: the call was not decided.\n"));
}

TEST_F(DecideCalls, OnlyAsManyDecisionsAsPairsAndTheCacheIsDropped)
{
    // Filled beforehand so that the drop is visible after the call; an empty cache would pass the
    // last check without proving anything.
    session.location_cache.emplace();
    // Two calls against one verdict give one decision: the shorter list sets the length, and the
    // second call gets no entry.
    const auto decisions = decide({ToolCall{"a", "write", write_args}, ToolCall{"b", "write", write_args}},
                                  {GateVerdict::decided(decision_safe_by_construction())});
    EXPECT_EQ(decisions.size(), 1u);
    EXPECT_FALSE(session.location_cache.has_value());
}

TEST_F(DecideCalls, AllowAlwaysWithoutAConfigurationDirectoryStillRuns)
{
    // An empty rule set is put in place so the new rule has somewhere to go, while the
    // configuration directory stays unset.
    session.rules = RuleSet{};
    PermissionQuestion question;
    question.rule = "bash(make test)";
    const CallDecision decision = permit_apply_answer(session, answer(PermissionAnswer::Kind::AllowAlways), question);
    EXPECT_TRUE(decision.allowed);
    EXPECT_EQ(decision.display, "the human allowed it and remembered it");
    // Failing to save the rule does not take back the permission. The human's answer stands, the
    // rule applies in memory for this session, and the notice says why it was not written.
    EXPECT_EQ(session.notices, (std::vector<std::string>{
                                   "rule `bash(make test)` not written: there is no configuration directory for your own rules"}));
    ASSERT_EQ(session.rules->allow.size(), 1u);
    EXPECT_EQ(session.rules->allow[0].text, "bash(make test)");

    // Without a rule there is nothing to save, so the same answer allows the call and leaves no
    // notice.
    question.rule.clear();
    session.notices.clear();
    EXPECT_EQ(permit_apply_answer(session, answer(PermissionAnswer::Kind::AllowAlways), question).display,
              "the human allowed it and remembered it");
    EXPECT_TRUE(session.notices.empty());
}

TEST_F(DecideCalls, RememberedDecisionsKeepTheNewest256)
{
    // Runs from d0 to d256, one more than the limit, so d0 is the entry pushed out and d1 becomes
    // the oldest.
    for (int i = 0; i < 257; ++i) {
        const std::string args = R"({"n": )" + std::to_string(i) + "}";
        CallDecision decision;
        decision.source = DecisionSource::Human;
        decision.display = "d" + std::to_string(i);
        permit_remember_decision(session, ToolCall{"id", "mcp_call", args}, decision);
    }
    ASSERT_EQ(session.decisions.size(), 256u);
    EXPECT_EQ(session.decisions.front().decision.display, "d1");
    // Decisions that are safe by construction are not remembered. Were this one stored, it would
    // be the last entry in place of d256.
    CallDecision builtin = decision_safe_by_construction();
    permit_remember_decision(session, ToolCall{"id", "mcp_call", "{}"}, builtin);
    EXPECT_EQ(session.decisions.back().decision.display, "d256");
}

TEST_F(DecideCalls, AlreadyDecidedFollowsTheMode)
{
    const ToolCall call{"id", "write", write_args};
    CallDecision judge;
    judge.source = DecisionSource::Judge;
    judge.display = "  the checker's no  ";
    judge.model_text = "refused";
    judge.checker = "m";
    permit_remember_decision(session, call, judge);
    // A checker's ruling is reused in Auto but not in Ask or Yolo, so changing the mode does not
    // carry its refusal along.
    EXPECT_FALSE(decision_already_decided(session, call, PermissionMode::Ask));
    EXPECT_FALSE(decision_already_decided(session, call, PermissionMode::Yolo));
    auto reused = decision_already_decided(session, call, PermissionMode::Auto);
    ASSERT_TRUE(reused);
    // A reused decision gets a prefix and loses the padding of the old display. Its source becomes
    // Cache, while the text for the model stays as it was.
    EXPECT_EQ(reused->display, "already decided: the checker's no");
    EXPECT_EQ(reused->source, DecisionSource::Cache);
    EXPECT_EQ(reused->model_text, "refused");

    // Remembered for the same call, which now has a human decision as well as the checker's. The
    // human's one does count in Ask mode.
    CallDecision human;
    human.source = DecisionSource::Human;
    human.allowed = true;
    permit_remember_decision(session, call, human);
    reused = decision_already_decided(session, call, PermissionMode::Ask);
    ASSERT_TRUE(reused);
    // The display was left empty, so the prefix stands without a colon.
    EXPECT_EQ(reused->display, "already decided");
    EXPECT_TRUE(reused->allowed);
}

TEST_F(DecideCalls, AnAllowedCommandKindCoversTheRestOfTheBatch)
{
    QueueAsker& asker = install({answer(PermissionAnswer::Kind::Allow)});
    const std::string first = R"({"command": "make test FOO=1"})";
    // Differs from the first command by a double space and a timeout, so matching the raw
    // arguments would not link the two.
    const std::string second = R"({"command": "make  test FOO=1", "timeout": 60})";
    const std::vector<ToolCall> calls = {ToolCall{"a", "bash", first}, ToolCall{"b", "bash", second}};
    // Both verdicts are taken before any answer exists, so the gate cannot know about the coming
    // permission. The decision step has to compare the second call with the allowed kinds again
    // before asking.
    std::vector<GateVerdict> verdicts;
    for (const ToolCall& call : calls)
        verdicts.push_back(permit_gate_call(session, call));
    ASSERT_EQ(verdicts[1].kind, Kind::Ask);
    const auto decisions = decide(calls, verdicts);
    // The queue held one answer; a second question would have been denied and would show up in
    // this count.
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_FALSE(asker.questions[0].rule.empty());
    EXPECT_EQ(session.allowed_kinds.size(), 1u) << asker.questions[0].rule;
    EXPECT_EQ(decisions[1].display, "the human allowed this kind for the session");
    EXPECT_EQ(decisions[1].source, DecisionSource::Human);
}

TEST_F(DecideCalls, AllowAlwaysWritesTheRuleAndCoversTheNextCall)
{
    session.config_dir = tmp.path() / "config";
    fs::create_directories(*session.config_dir);
    session.rules = RuleSet{};
    QueueAsker& asker = install({answer(PermissionAnswer::Kind::AllowAlways)});
    const std::string args = R"({"command": "make lint"})";
    const ToolCall call{"a", "bash", args};
    // The same call goes through the gate twice while the rule set is empty. The second verdict is
    // therefore out of date once the first answer adds a rule, and the decision step must look at
    // the rules again.
    const std::vector<GateVerdict> verdicts = {permit_gate_call(session, call), permit_gate_call(session, call)};
    const auto decisions = decide({call, call}, verdicts);
    ASSERT_EQ(asker.questions.size(), 1u);
    // Taken from the question instead of being spelled out, so the checks below hold whatever form
    // the suggested rule has.
    const std::string rule = asker.questions[0].rule;
    ASSERT_FALSE(rule.empty());
    EXPECT_EQ(decisions[0].display, "the human allowed it and remembered it");
    // The second call is credited to the new rule and not to the human, since the rule is already
    // in force within the batch.
    EXPECT_EQ(decisions[1].source, DecisionSource::Rule);
    // The display names the usual location even though the directory here is a temporary one.
    EXPECT_EQ(decisions[1].display, "rule `" + rule + "` from ~/.config/quarnel/permissions.toml");
    ASSERT_EQ(session.notices.size(), 1u);
    // The notice names the file where it really is, not the usual place.
    EXPECT_EQ(session.notices[0], "rule `" + rule + "` written to " + (*session.config_dir / "permissions.toml").string() +
                                      ", section [project.\"" + session.working_dir.string() + "\"]");
    EXPECT_TRUE(fs::exists(*session.config_dir / "permissions.toml"));
}

} // namespace
} // namespace quarnel::agent
