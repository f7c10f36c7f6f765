// The notes on background jobs that ended, which the run's services put into the history between
// the loop's steps: each ended job is told once, whichever road tells it first.
#include "turn/prepare/prepare_services.h"

#include "agent/agent_session.h"
#include "tools/jobs/job_table.h"
#include "turn/opening_sources.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

ai::ChatMessage text_message(ai::Role role, std::string text)
{
    return {role, {ai::TextBlock{std::move(text)}}};
}

// Reads only the last block, because a note that joins an existing message is added behind the
// blocks already there. The message must have at least one block. For another block type a
// readable placeholder makes the comparison fail instead of following a null pointer.
std::string last_text(const ai::ChatMessage& message)
{
    const auto* text = std::get_if<ai::TextBlock>(&message.blocks.back());
    return text ? text->text : std::string("(not a text block)");
}

struct JobNotes : ::testing::Test {
    std::shared_ptr<tools::JobTable> jobs = std::make_shared<tools::JobTable>();
    agent::AgentState agent;
    agent::TurnListenerFn listener{[](const agent::TurnEvent&) {}};

    void SetUp() override { jobs->log_dir_state = tools::JobTable::LogDirState::None; }

    // Registers a job as running and returns its id, which the tests need to mark it ended and to
    // build the expected note.
    uint32_t start(std::string command)
    {
        const uint32_t id = tools::job_next_id(*jobs);
        tools::job_register(jobs, id, std::move(command), 0, false, std::nullopt);
        return id;
    }
};

TEST_F(JobNotes, EndedJobsAreToldOnceOnThePersonsSide)
{
    struct Case {
        const char* name;
        std::vector<ai::ChatMessage> history;
        // With a trailing answer two messages become three; with trailing tool results, which are
        // on the person's side, two stay two.
        size_t messages_after; // the note joins a trailing person message, else makes one
    };
    const Case cases[] = {
        {"after an answer", {text_message(ai::Role::User, "go"), text_message(ai::Role::Assistant, "done")}, 3},
        {"after tool results", {text_message(ai::Role::Assistant, "calls"), text_message(ai::Role::User, "results")}, 2},
        {"on an empty history", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each row, so that jobs told in one row do not count in the next. The
        // services are built after it, since they would otherwise hold the table of the row
        // before.
        jobs = std::make_shared<tools::JobTable>();
        jobs->log_dir_state = tools::JobTable::LogDirState::None;
        PrepareServices services(jobs);
        agent.history = c.history;
        // This job keeps running while the three below end, so the first note must leave it out.
        const uint32_t slow = start("sleep 30");
        const uint32_t quick = start("make -j4 all");
        const uint32_t other = start("true");
        const uint32_t left = start("npm run dev");

        // Asking with only running jobs is no error: the call succeeds with false and leaves the
        // history alone.
        Result<bool> added = services.job_notes_add(agent, listener);
        ASSERT_TRUE(added);
        EXPECT_FALSE(*added) << "nothing ended yet";
        EXPECT_EQ(agent.history.size(), c.history.size());

        tools::job_mark_ended(*jobs, quick, 0);
        tools::job_mark_ended(*jobs, other, 2);
        // Ended without a known exit code, which the note has to say in words instead of giving a
        // number.
        tools::job_mark_ended(*jobs, left, std::nullopt, tools::RootWaited::No);
        added = services.job_notes_add(agent, listener);
        ASSERT_TRUE(added);
        EXPECT_TRUE(*added);
        ASSERT_EQ(agent.history.size(), c.messages_after);
        const ai::ChatMessage& last = agent.history.back();
        EXPECT_EQ(last.role, ai::Role::User);
        // All three ended jobs share one note. A job is named by the first word of its command,
        // with an ellipsis when more follows: "make -j4 all" becomes "make…", while "true" stays
        // as it is.
        EXPECT_EQ(last_text(last), "<note from=\"quarnel\">job " + std::to_string(quick) +
                                               " (make…) ended, exit 0; job " + std::to_string(other) +
                                               " (true) ended, exit 2; job " + std::to_string(left) +
                                               " (npm…) ended, exit code unknown</note>");

        // Nothing has ended since the last note, so the same call now adds nothing.
        added = services.job_notes_add(agent, listener);
        ASSERT_TRUE(added);
        EXPECT_FALSE(*added) << "each job is told once";
        EXPECT_EQ(background_results_note(jobs.get(), nullptr), std::nullopt)
            << "the opening of the next request does not tell them again";

        // A job that ends later still gets its own note; telling the others did not close the
        // table for it.
        tools::job_mark_ended(*jobs, slow, std::nullopt);
        added = services.job_notes_add(agent, listener);
        // The first half checks that the call succeeded, which must hold before the value may be
        // read.
        ASSERT_TRUE(added && *added);
        EXPECT_NE(last_text(agent.history.back()).find("job " + std::to_string(slow) + " (sleep…) ended"),
                  std::string::npos)
            << last_text(agent.history.back());
    }
}

// A job the opening or a tool result already told is not told again between steps.
TEST_F(JobNotes, AJobToldElsewhereIsNotToldAgain)
{
    PrepareServices services(jobs);
    tools::job_mark_ended(*jobs, start("sleep 1"), 0);
    // Building the opening's note already marks the job as told, so this call has to come before
    // the one under test.
    ASSERT_TRUE(background_results_note(jobs.get(), nullptr));
    const Result<bool> added = services.job_notes_add(agent, listener);
    ASSERT_TRUE(added);
    EXPECT_FALSE(*added);
    EXPECT_TRUE(agent.history.empty());
}

TEST_F(JobNotes, WithoutAJobTableNothingIsAdded)
{
    // Built without a table. The call must then report success with nothing added, not fail.
    PrepareServices services;
    agent.history = {text_message(ai::Role::Assistant, "done")};
    const Result<bool> added = services.job_notes_add(agent, listener);
    ASSERT_TRUE(added);
    EXPECT_FALSE(*added);
    EXPECT_EQ(agent.history.size(), 1u);
}

// The answer keeps the model's own blocks, and the ended jobs stay for the note between steps.
TEST_F(JobNotes, AnAnswerKeepsItsBlocksAndLeavesTheJobsToTheHistory)
{
    prepare_services_install(agent, jobs);
    const std::shared_ptr<agent::TurnServices> services = agent::agent_turn_scratch(agent).run.turn_services;
    // The services are used through this pointer below, so the test stops here if none were
    // installed.
    ASSERT_TRUE(services);
    // The job ends before the answer is looked at, so there is something that could wrongly be put
    // into the answer.
    tools::job_mark_ended(*jobs, start("sleep 1"), 0);
    agent::TurnAnswer answer;
    answer.content = text_message(ai::Role::Assistant, "the answer").blocks;
    const agent::TurnAnswer before = answer;
    // The answer must stay the same whether or not it was cut off at the token limit.
    for (const bool max_tokens : {false, true}) {
        EXPECT_TRUE(services->answer_job_notes_add(agent, answer, max_tokens));
        EXPECT_EQ(answer, before);
    }
    agent.history = {text_message(ai::Role::Assistant, "the answer")};
    // The job can still be told here only because the two calls above did not mark it as told.
    const Result<bool> added = services->job_notes_add(agent, listener);
    ASSERT_TRUE(added);
    EXPECT_TRUE(*added) << "the installed services read the run's job table";
}

} // namespace
} // namespace quarnel::turn
