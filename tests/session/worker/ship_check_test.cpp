// The /ship pass: each command of a step as one shell line, judged by the session's own
// permission pass in order, the first refusal ending it, the history left as it was.
#include "session/worker/ship_check.h"

#include "agent/agent_state.h"
#include "agent/permissions/asker.h"
#include "session/app_event.h"
#include "turn/gate_step.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace ship_check_test {

using namespace quarnel;
using namespace quarnel::session;

// Each case pairs a program and its argument list with the one line it must become. Quoting is
// decided per argument and wraps the whole of it, so `--message=fix the parser` is quoted from its
// dashes on, not just around the spaces.
TEST(ShipCheck, CommandLinesQuoteWhatAShellWouldRead)
{
    struct Case {
        tools::git::ShipStep step;
        std::string_view line;
    };
    // An apostrophe closes the quotes, adds an escaped quote and opens them again, so `it's` reads
    // `it'\''s` inside its quotes. An empty argument must still appear as `''`, or `--body` would
    // be left without a value. The characters `,+%@:=` stay bare, while `$(rm)` is quoted so that
    // a shell would read it as text and run no substitution.
    const Case cases[] = {
        {{"git", {"switch", "--create", "feat/x-1"}}, "git switch --create feat/x-1"},
        {{"git", {"commit", "--message=fix the parser"}}, "git commit '--message=fix the parser'"},
        {{"git", {"commit", "--message=it's done"}}, "git commit '--message=it'\\''s done'"},
        {{"gh", {"pr", "create", "--body", ""}}, "gh pr create --body ''"},
        {{"gh", {"api", "a,b+c%d@e:f=g"}}, "gh api a,b+c%d@e:f=g"},
        {{"git", {"add", "--", "$(rm)"}}, "git add -- '$(rm)'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ship_command_line(c.step), c.line);

    // A job without an action carries its command in its text, which comes back as one line
    // exactly as written: quoting it would turn `&&` into a plain word.
    ShipCheckJob deploy{ShipJob{SHIP_JOB_DEPLOY, "make deploy && echo ok"}, std::nullopt};
    EXPECT_EQ(ship_command_lines(deploy), (std::vector<std::string>{"make deploy && echo ok"}));
}

// Answers every question, refusing the commands that hold `refuse`; keeps what it was asked.
class RecordingAsker final : public agent::PermissionAsker {
public:
    // The list is held by reference because the asker itself moves into the permission state; the
    // caller's list must outlive every question, and can be read even after the asker is gone.
    RecordingAsker(std::vector<std::string>& asked, std::string refuse) : m_asked(asked), m_refuse(std::move(refuse)) {}
    agent::PermissionAnswer ask(const agent::PermissionQuestion& question, const agent::InterruptedTest&) override
    {
        m_asked.push_back(question.arguments);
        // The match is a plain substring search over the JSON arguments. An empty `refuse` is
        // found in any string and would deny every question, so a test that wants approvals passes
        // words no command holds.
        if (question.arguments.find(m_refuse) != std::string::npos)
            return agent::PermissionAnswer::deny("not this one");
        return {agent::PermissionAnswer::Kind::Allow, {}};
    }
    bool can_ask() const override { return true; }

private:
    std::vector<std::string>& m_asked;
    std::string m_refuse;
};

class ShipPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent.model = "m1";
        agent.history = {{ai::Role::User, {ai::TextBlock{"ship it"}}}};
        // The mode byte combines Ask with the explicit bit. The state is rooted in the fixture's
        // own temporary directory.
        agent.permit = turn::permit_session_for_run(dir.path(), std::nullopt, std::nullopt,
        std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask) | state::PERMISSION_MODE_EXPLICIT));
    }
    // Call this after SetUp has made `permit`, which is dereferenced here. A second call replaces
    // the asker but keeps what was already asked.
    void asker(std::string refuse) { agent.permit->own_asker = std::make_unique<RecordingAsker>(asked, std::move(refuse)); }

    quarnel::test::TempDir dir;
    agent::AgentState agent;
    std::vector<std::string> asked;
};

TEST_F(ShipPass, TheFirstRefusalEndsThePass)
{
    asker("second");
    const std::vector<ai::ChatMessage> before = agent.history;
    // The result is empty when all the lines pass, otherwise it is the reason. Here the first line
    // is allowed, the second holds the refused word, and the asker's "not this one" comes back
    // behind the prefix that names the human.
    const std::optional<std::string> refused =
        ship_permission_check(agent, {"git push origin first", "rm -r second", "curl -X POST https://example.com/third"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "the human denied it: not this one");
    ASSERT_EQ(asked.size(), 2u) << "the third command is never judged";
    EXPECT_EQ(asked[0], R"({"command":"git push origin first"})");
    EXPECT_EQ(asked[1], R"({"command":"rm -r second"})");
    EXPECT_EQ(agent.history, before);
    EXPECT_TRUE(agent.permit) << "the permission state is put back";
}

TEST_F(ShipPass, AnApprovedStepIsHandedBack)
{
    asker("nothing refused");
    // The branch action becomes the single line `git switch --create feat/x-1`, which is what gets
    // judged; the job's text "push" is not asked about and is handed back unchanged for the next
    // stage.
    ShipCheckJob check{ShipJob{1, "push"}, tools::git::ShipAction{tools::git::ShipBranch{"feat/x-1"}}};
    AppEventShipStepResult result = ship_permission_job(agent, check);
    ASSERT_TRUE(std::holds_alternative<ShipJob>(result.outcome)) << std::get<std::string>(result.outcome);
    EXPECT_EQ(std::get<ShipJob>(result.outcome).text, "push");
    EXPECT_EQ(asked, (std::vector<std::string>{R"({"command":"git switch --create feat/x-1"})"}));

    // Without a permission state nothing could judge the step: it is refused, nothing asked,
    // and so is the deploy command alone.
    agent.permit.reset();
    // Emptied so that the last check sees only questions from the two refused jobs, not the
    // approval above.
    asked.clear();
    for (const ShipCheckJob& job : {check, ShipCheckJob{ShipJob{2, "make deploy"}, std::nullopt}}) {
        const AppEventShipStepResult refused = ship_permission_job(agent, job);
        ASSERT_TRUE(std::holds_alternative<std::string>(refused.outcome));
        EXPECT_EQ(std::get<std::string>(refused.outcome), "ship: this session has no permission checks: nothing was run");
    }
    EXPECT_TRUE(asked.empty());
}

} // namespace ship_check_test
