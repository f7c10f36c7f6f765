// The goal report audit.
#include "session/run/checkout/background_checks.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

// `error` is the whole expected message: the loop compares it for equality, so a reworded refusal
// fails its row.
struct AuditCase {
    std::vector<AuditAgentType> types;
    std::string error;
};

TEST(GoalAudit, OnlyAReadOnlyExploreTypeAudits)
{
    // The type name is matched by case, so `Explore` is refused just like an empty list. An
    // `explore` type that lists no tools counts as one that can write, and gets the same message
    // as one that lists `edit`.
    const AuditCase cases[] = {
        {{}, "no `explore` type to audit with"},
        {{{"Explore", {"read"}, std::nullopt}}, "no `explore` type to audit with"},
        {{{"explore", {"read", "edit"}, std::nullopt}}, "the `explore` type can write: it does not audit"},
        {{{"explore", {}, std::nullopt}}, "the `explore` type can write: it does not audit"},
    };
    for (const AuditCase& c : cases) {
        // Starts false for each row and must stay so: the refusal has to come before the task is
        // run, not out of its outcome.
        bool ran = false;
        GoalAuditContext context{c.types, std::chrono::seconds(30), std::nullopt, [&](const AuditTaskRequest&) {
                                     ran = true;
                                     return Result<agent::TaskOutcome>(agent::TaskOutcome{});
                                 }};
        Result<agent::TaskOutcome> outcome = goal_report_audit(context, "done");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), c.error);
        EXPECT_FALSE(ran);
    }
}

TEST(GoalAudit, TheExploreChildGetsThePromptTheAccountAndTheDeadline)
{
    std::optional<AuditTaskRequest> seen;
    const agent::TaskOutcome answer{agent::TaskOutcome::Kind::Answer, "ready", std::nullopt, "[]"};
    GoalAuditContext context{{{"explore", {"read", "grep"}, "mini"}}, std::chrono::seconds(90), "openai/work",
                             [&](const AuditTaskRequest& request) {
                                 seen = request;
                                 return Result<agent::TaskOutcome>(answer);
                             }};
    // The call takes its own clock reading, so the deadline can't be compared with one exact
    // value. It is bracketed instead: at least 90 s after this reading, and at most 90 s after one
    // taken once the call has returned.
    const auto before = std::chrono::steady_clock::now();
    Result<agent::TaskOutcome> outcome = goal_report_audit(context, "I fixed a.cpp.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, answer);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->agent_type, "explore");
    EXPECT_EQ(seen->account, "openai/work");
    EXPECT_EQ(seen->model, "mini");
    EXPECT_GE(seen->deadline, before + std::chrono::seconds(90));
    EXPECT_LE(seen->deadline, std::chrono::steady_clock::now() + std::chrono::seconds(90));
    EXPECT_EQ(seen->prompt,
              "Audit this final report of an agent's turn. Check file and code claims against the working tree (read files, "
              "search; change nothing); accept runtime command outcomes shown in <verified_tool_evidence> and clauses waived "
              "in <person_waivers>. Answer with only a JSON array, one item per claim, in exactly this shape:\n"
              "[{\"req\": \"<a claim the report makes>\", \"evidence\": \"<what in the turn shows it, or none>\"}]\n"
              "Put \"none\" as the evidence of a claim unsupported by the tree, <verified_tool_evidence>, or <person_waivers>.\n"
              "\n"
              "The report:\n"
              "I fixed a.cpp.");

    // Only the callback is cleared. The type list that passed above stays, so the error can come
    // only from the missing callback, and it comes back as a value.
    context.run = nullptr;
    Result<agent::TaskOutcome> unavailable = goal_report_audit(context, "done");
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().message(), "subagent tasks: not available yet");
}

} // namespace
} // namespace quarnel::session
