#include "agent/permissions/asker.h"
#include "agent/permissions/context.h"
#include "state/settings/permission_mode.h"
#include "agent/permissions/session.h"
#include "agent/agent_state.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// An asker that answers from a script and tells its owner what it saw and when it was released.
struct AskerProbe {
    int questions = 0;
    std::string last_id;
    bool saw_interrupted = false;
    bool released = false;
};

class ScriptedAsker final : public PermissionAsker {
public:
    ScriptedAsker(AskerProbe& probe, PermissionAnswer answer, bool can_ask = true)
        : m_probe(probe), m_answer(std::move(answer)), m_can_ask(can_ask) {}
    ~ScriptedAsker() override { m_probe.released = true; }

    PermissionAnswer ask(const PermissionQuestion& question, const InterruptedTest& interrupted) override
    {
        ++m_probe.questions;
        m_probe.last_id = question.id;
        m_probe.saw_interrupted = interrupted && interrupted();
        return m_answer;
    }
    bool can_ask() const override { return m_can_ask; }
    void set_can_ask(bool value) { m_can_ask = value; }

private:
    AskerProbe& m_probe;
    PermissionAnswer m_answer;
    bool m_can_ask;
};

PermissionQuestion question_with_id(std::string id)
{
    PermissionQuestion question;
    question.id = std::move(id);
    question.name = "bash";
    question.why = "ask mode";
    return question;
}

const InterruptedTest NOT_INTERRUPTED = [] { return false; };

TEST(PermitSession, NoticeOnceQueuesEachTextOncePerSession)
{
    PermitSession session;
    permit_notice_once(session, "no checker assigned");
    permit_notice_once(session, "rule skipped");
    permit_notice_once(session, "no checker assigned");
    EXPECT_EQ(session.notices, (std::vector<std::string>{"no checker assigned", "rule skipped"}));

    // Moving the queue out does not make a text new again.
    session.notices.clear();
    permit_notice_once(session, "rule skipped");
    permit_notice_once(session, "a third text");
    EXPECT_EQ(session.notices, (std::vector<std::string>{"a third text"}));
}

TEST(PermitSession, ResetForgetsMemoryAndCountersButKeepsPlacesRulesAndAskers)
{
    AskerProbe own_probe;
    AskerProbe slot_probe;
    PermitSession session;
    session.working_dir = "/work/shop";
    session.config_dir = "/home/ann/.config/quarnel";
    session.home_dir = "/home/ann";
    session.rules = RuleSet{.allow = {{"bash(make *)", "bash", "make *", RuleOrigin::Personal}}};
    session.own_asker = std::make_unique<ScriptedAsker>(own_probe, PermissionAnswer{PermissionAnswer::Kind::Allow});
    session.shared_asker = std::make_shared<SharedAskerSlot>();
    permit_install_asker(*session.shared_asker,
                         std::make_unique<ScriptedAsker>(slot_probe, PermissionAnswer{PermissionAnswer::Kind::Allow}));
    session.allowed_kinds = {"cargo test *"};
    session.declined = {{"bash", R"({"command":"rm -rf x"})", "call not permitted", "rm -rf *"}};
    session.decisions.push_back({"read", R"({"path":"a"})", std::nullopt,
                                 {"the human allowed it", "", std::nullopt, true, DecisionSource::Human}});
    session.consecutive_refusals = 3;
    session.refusal_total = 20;
    session.ask_from_here_on = true;
    permit_notice_once(session, "shown before");

    permit_session_reset(session);

    EXPECT_TRUE(session.allowed_kinds.empty());
    EXPECT_TRUE(session.declined.empty());
    EXPECT_TRUE(session.decisions.empty());
    EXPECT_EQ(session.consecutive_refusals, 0);
    EXPECT_EQ(session.refusal_total, 0);
    EXPECT_FALSE(session.ask_from_here_on);

    EXPECT_EQ(session.working_dir, "/work/shop");
    EXPECT_EQ(session.config_dir, "/home/ann/.config/quarnel");
    EXPECT_EQ(session.home_dir, "/home/ann");
    ASSERT_TRUE(session.rules);
    EXPECT_EQ(session.rules->allow.size(), 1u);
    EXPECT_NE(session.own_asker, nullptr);
    EXPECT_FALSE(own_probe.released);
    EXPECT_FALSE(slot_probe.released);
    EXPECT_TRUE(session.shared_asker->installed());
    // A text already shown stays shown: the reset is not a new session.
    permit_notice_once(session, "shown before");
    EXPECT_EQ(session.notices, (std::vector<std::string>{"shown before"}));
}

TEST(PermitAskerSlot, EmptySlotDeniesWithAnEmptyText)
{
    SharedAskerSlot slot;
    EXPECT_FALSE(shared_asker_can_ask(slot));
    EXPECT_FALSE(slot.installed());
    EXPECT_EQ(shared_asker_ask(slot, question_with_id("call_1"), NOT_INTERRUPTED),
              (PermissionAnswer{PermissionAnswer::Kind::Deny, ""}));
}

TEST(PermitAskerSlot, AskingForwardsTheQuestionAndTheInterruptionTest)
{
    AskerProbe probe;
    SharedAskerSlot slot;
    permit_install_asker(slot, std::make_unique<ScriptedAsker>(probe, PermissionAnswer::deny("not on main")));
    const PermissionAnswer answer = shared_asker_ask(slot, question_with_id("call_7"), [] { return true; });
    EXPECT_EQ(answer, (PermissionAnswer{PermissionAnswer::Kind::Deny, "not on main"}));
    EXPECT_EQ(probe.questions, 1);
    EXPECT_EQ(probe.last_id, "call_7");
    EXPECT_TRUE(probe.saw_interrupted);
}

TEST(PermitAskerSlot, InstallReplacesAndReleasesTheOldAsker)
{
    AskerProbe first;
    AskerProbe second;
    SharedAskerSlot slot;
    permit_install_asker(slot, std::make_unique<ScriptedAsker>(first, PermissionAnswer{PermissionAnswer::Kind::Allow}));
    EXPECT_TRUE(slot.installed());
    EXPECT_TRUE(shared_asker_can_ask(slot));

    permit_install_asker(slot, std::make_unique<ScriptedAsker>(
                                   second, PermissionAnswer{PermissionAnswer::Kind::AllowYolo}, false));
    EXPECT_TRUE(first.released);
    EXPECT_FALSE(second.released);
    EXPECT_TRUE(slot.installed());
    EXPECT_FALSE(shared_asker_can_ask(slot));
    EXPECT_EQ(shared_asker_ask(slot, question_with_id("call_2"), NOT_INTERRUPTED).kind,
              PermissionAnswer::Kind::AllowYolo);
    EXPECT_EQ(first.questions, 0);
    EXPECT_EQ(second.questions, 1);

    // No asker empties the slot: it denies again and nobody can be asked.
    permit_install_asker(slot, nullptr);
    EXPECT_TRUE(second.released);
    EXPECT_FALSE(slot.installed());
    EXPECT_FALSE(shared_asker_can_ask(slot));
    EXPECT_EQ(shared_asker_ask(slot, question_with_id("call_3"), NOT_INTERRUPTED), PermissionAnswer::deny());
}

TEST(PermitAskerSlot, CanAskIsTheAnswerGivenAtInstallTime)
{
    AskerProbe probe;
    SharedAskerSlot slot;
    auto asker = std::make_unique<ScriptedAsker>(probe, PermissionAnswer{PermissionAnswer::Kind::Allow}, true);
    ScriptedAsker* installed = asker.get();
    permit_install_asker(slot, std::move(asker));
    installed->set_can_ask(false);
    EXPECT_TRUE(shared_asker_can_ask(slot));
}

TEST(PermitModeCell, EffectiveModeOfEveryByte)
{
    struct Case {
        uint8_t byte;
        state::PermissionMode effective;
    };
    const Case cases[] = {
        {0x00, state::PermissionMode::Ask},  {0x01, state::PermissionMode::Auto}, {0x02, state::PermissionMode::Yolo},
        {0x03, state::PermissionMode::Ask}, // an unknown mode value never reads as yolo
        {0x0A, state::PermissionMode::Ask},  // the project asks for Ask and nothing was chosen
        {0x0B, state::PermissionMode::Ask},  {0x0E, state::PermissionMode::Yolo}, // chosen explicitly: the choice holds
        {0x0D, state::PermissionMode::Auto}, {0x06, state::PermissionMode::Yolo},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state::permit_mode_effective(c.byte), c.effective) << int(c.byte);
}

TEST(PermitModeCell, ExplicitChoiceKeepsTheProjectBit)
{
    state::PermissionModeCell cell(0x0A); // built-in yolo, the project asks for ask
    EXPECT_EQ(cell.effective(), state::PermissionMode::Ask);
    cell.choose(state::PermissionMode::Auto);
    EXPECT_EQ(cell.load(), 0x0D);
    EXPECT_EQ(cell.effective(), state::PermissionMode::Auto);

    state::PermissionModeCell plain(0x00);
    plain.choose(state::PermissionMode::Yolo);
    EXPECT_EQ(plain.load(), 0x06);
}

TEST(PermitModeCell, RulesReloadSetsTheProjectBitKeepsTheChoiceAndNormalisesThree)
{
    struct Case {
        uint8_t before;
        bool project_asks;
        uint8_t after;
    };
    const Case cases[] = {
        {0x02, true, 0x0A},  {0x0A, false, 0x02}, {0x06, true, 0x0E},
        {0x03, false, 0x00}, {0x07, true, 0x0C},  {0x0D, false, 0x05},
    };
    for (const Case& c : cases) {
        state::PermissionModeCell cell(c.before);
        cell.apply_project_rules(c.project_asks);
        EXPECT_EQ(cell.load(), c.after) << int(c.before) << " " << c.project_asks;
    }
}

TEST(PermitDecisionSource, LabelsFollowTheFixedNumbers)
{
    EXPECT_EQ(uint8_t(DecisionSource::Judge), 4);
    EXPECT_EQ(decision_source_label(DecisionSource::Builtin), "builtin");
    EXPECT_EQ(decision_source_label(DecisionSource::Cache), "cache");
    EXPECT_EQ(decision_source_label(DecisionSource::Nobody), "nobody");
}

// A session as the set-up fills it: places, rules, a kind, a checker.
std::unique_ptr<PermitSession> filled_session()
{
    auto session = std::make_unique<PermitSession>();
    session->working_dir = "/work/shop";
    session->config_dir = "/home/ann/.config/quarnel";
    session->home_dir = "/home/ann";
    session->temp_dir = "/tmp";
    session->allowed_subagent_types = {"reviewer"};
    session->shell_kind = PermitShellKind::Posix;
    session->rules = RuleSet{.deny = {{"bash(git push *)", "bash", "git push *", RuleOrigin::Personal}}};
    session->allowed_kinds = {"cargo test *"};
    session->model_slots[ModelRole::Checker].reference = "haiku@anthropic";
    return session;
}

TEST(PermitContext, NothingIsBuiltWithoutAPermissionSession)
{
    AgentState agent;
    shared_permission_context_ensure(agent);
    EXPECT_EQ(agent.permission_context, nullptr);
}

TEST(PermitContext, HoldsCopiesOfTheSessionAndSharesTheModeCell)
{
    AgentState agent;
    agent.permit = filled_session();
    shared_permission_context_ensure(agent);
    ASSERT_NE(agent.permission_context, nullptr);
    const PermissionContext& context = *agent.permission_context;
    EXPECT_EQ(context.working_dir, "/work/shop");
    EXPECT_EQ(context.config_dir, "/home/ann/.config/quarnel");
    EXPECT_EQ(context.home_dir, "/home/ann");
    EXPECT_EQ(context.temp_dir, "/tmp");
    EXPECT_EQ(context.allowed_subagent_types, (std::vector<std::string>{"reviewer"}));
    EXPECT_EQ(context.shell_kind, PermitShellKind::Posix);
    EXPECT_EQ(context.rules, agent.permit->rules);
    EXPECT_EQ(context.allowed_kinds, (std::vector<std::string>{"cargo test *"}));
    EXPECT_EQ(context.checker, "haiku@anthropic");

    // Later changes to the session's lists and settings do not reach the copy.
    agent.permit->working_dir = "/elsewhere";
    agent.permit->rules->deny.clear();
    agent.permit->allowed_kinds.push_back("make *");
    agent.permit->model_slots[ModelRole::Checker].reference.reset();
    EXPECT_EQ(context.working_dir, "/work/shop");
    ASSERT_TRUE(context.rules);
    EXPECT_EQ(context.rules->deny.size(), 1u);
    EXPECT_EQ(context.allowed_kinds, (std::vector<std::string>{"cargo test *"}));
    EXPECT_EQ(context.checker, "haiku@anthropic");

    // The mode is read anew at every check, so the context sees the person's switch.
    agent.permit->shared->mode->choose(state::PermissionMode::Yolo);
    EXPECT_EQ(context.shared->mode->effective(), state::PermissionMode::Yolo);
}

TEST(PermitContext, IsBuiltOnceAndKept)
{
    AgentState agent;
    agent.permit = filled_session();
    shared_permission_context_ensure(agent);
    const std::shared_ptr<const PermissionContext> first = agent.permission_context;

    agent.permit->allowed_kinds = {"npm test"};
    shared_permission_context_ensure(agent);
    EXPECT_EQ(agent.permission_context, first);
    EXPECT_EQ(agent.permission_context->allowed_kinds, (std::vector<std::string>{"cargo test *"}));

    // Even with the session taken out for a batch, the kept context stays.
    std::unique_ptr<PermitSession> lent = std::move(agent.permit);
    shared_permission_context_ensure(agent);
    EXPECT_EQ(agent.permission_context, first);
}

TEST(PermitContext, TheSessionsOwnAskerIsInstalledInANewSlot)
{
    AskerProbe probe;
    AgentState agent;
    agent.permit = filled_session();
    agent.permit->own_asker = std::make_unique<ScriptedAsker>(probe, PermissionAnswer{PermissionAnswer::Kind::AllowAuto});
    shared_permission_context_ensure(agent);

    const PermissionContext& context = *agent.permission_context;
    ASSERT_NE(context.asker, nullptr);
    EXPECT_EQ(context.asker, agent.permit->shared_asker);
    EXPECT_EQ(agent.permit->own_asker, nullptr);
    EXPECT_TRUE(context.asker->installed());
    EXPECT_TRUE(shared_asker_can_ask(*context.asker));
    EXPECT_EQ(shared_asker_ask(*context.asker, question_with_id("call_4"), NOT_INTERRUPTED).kind,
              PermissionAnswer::Kind::AllowAuto);
    EXPECT_EQ(probe.questions, 1);
    EXPECT_FALSE(probe.released);

    // An asker the front end installs later reaches the context through the same slot.
    AskerProbe later;
    permit_install_asker(*agent.permit->shared_asker, std::make_unique<ScriptedAsker>(later, PermissionAnswer::deny()));
    EXPECT_TRUE(probe.released);
    EXPECT_EQ(shared_asker_ask(*context.asker, question_with_id("call_5"), NOT_INTERRUPTED).kind,
              PermissionAnswer::Kind::Deny);
    EXPECT_EQ(later.questions, 1);
}

TEST(PermitContext, AnInstalledSlotKeepsItsAskerAndTheSessionKeepsItsOwn)
{
    AskerProbe own;
    AskerProbe front_end;
    AgentState agent;
    agent.permit = filled_session();
    auto slot = std::make_shared<SharedAskerSlot>();
    permit_install_asker(*slot, std::make_unique<ScriptedAsker>(front_end, PermissionAnswer{PermissionAnswer::Kind::Allow}));
    agent.permit->shared_asker = slot;
    agent.permit->own_asker = std::make_unique<ScriptedAsker>(own, PermissionAnswer::deny());
    shared_permission_context_ensure(agent);

    EXPECT_EQ(agent.permission_context->asker, slot);
    EXPECT_NE(agent.permit->own_asker, nullptr);
    EXPECT_FALSE(front_end.released);
    EXPECT_EQ(shared_asker_ask(*agent.permission_context->asker, question_with_id("call_6"), NOT_INTERRUPTED).kind,
              PermissionAnswer::Kind::Allow);
    EXPECT_EQ(own.questions, 0);
}

TEST(PermitContext, ASessionWithNoAskerGetsAnEmptySlotThatDenies)
{
    AgentState agent;
    agent.permit = filled_session();
    shared_permission_context_ensure(agent);
    const PermissionContext& context = *agent.permission_context;
    ASSERT_NE(context.asker, nullptr);
    EXPECT_EQ(context.asker, agent.permit->shared_asker);
    EXPECT_FALSE(shared_asker_can_ask(*context.asker));
    EXPECT_EQ(shared_asker_ask(*context.asker, question_with_id("call_8"), NOT_INTERRUPTED), PermissionAnswer::deny());
}

} // namespace
} // namespace quarnel::agent
