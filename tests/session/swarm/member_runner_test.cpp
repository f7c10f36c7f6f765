// A swarm member's turn as a subagent child: the command, the progress it reports, how its end
// is classified, and the lead's connection kept for it.
#include "session/swarm/member_runner.h"

#include "accounts/catalog/usage_cost.h"
#include "accounts/usage/active_account.h"
#include "agent/swarm/task_progress.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::session {
namespace {

// The lead's launch settings that every test starts from. A turn without a worktree of its own
// falls back to working_dir.
TaskLaunchSpec launch()
{
    TaskLaunchSpec spec;
    spec.program = "/usr/bin/quarnel";
    spec.working_dir = "/work";
    spec.permission = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Yolo));
    return spec;
}

// Returns the word after the first occurrence of the flag. A missing flag and a flag that ends the
// list both give nullopt, so a flag without its value fails the comparison instead of reading past
// the end.
std::optional<std::string> after(const std::vector<std::string>& args, std::string_view flag)
{
    const auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end())
        return std::nullopt;
    return *(it + 1);
}

TEST(SwarmMemberRunner, QuotaWordsInAnyCase)
{
    // The words are found anywhere in the text and in any case, and one is enough. An empty text
    // is not a hit, so a failure without a message is not taken for a used-up quota.
    for (std::string_view hit : {"HTTP 429", "Quota exceeded", "RESOURCE_EXHAUSTED: try later", "rate_limit_error",
                                 "Usage limit reached"})
        EXPECT_TRUE(quota_words_hit(hit)) << hit;
    for (std::string_view miss : {"connection reset by peer", "", "timed out"})
        EXPECT_FALSE(quota_words_hit(miss)) << miss;
}

TEST(SwarmMemberRunner, TheLeadsConnectionKeepsItsModelAndTakesTheAccount)
{
    LeadConnection lead;
    lead_connection_listener(lead, "m1", "acct");
    // An empty model means no news and leaves "m1" in place, while the account is always taken
    // over. An empty account therefore clears the stored one, as the last call shows.
    lead_connection_listener(lead, "", "other");
    EXPECT_EQ(lead.model, "m1");
    EXPECT_EQ(lead.account, "other");
    lead_connection_listener(lead, "", "");
    EXPECT_EQ(lead.model, "m1");
    EXPECT_FALSE(lead.account);
}

TEST(SwarmMemberRunner, TheChildIsAGeneralSubagentWithItsJournalAndWorktree)
{
    // The process's selected account is another test's; this one starts without one.
    const std::optional<std::string> selected = accounts::active_account_get();
    accounts::active_account_set(std::nullopt);
    LeadConnection lead;
    lead.model = "lead-model";
    agent::MemberTurn turn;
    turn.name = "ann";
    turn.journal = "/runs/r1/ann.jsonl";
    // The turn names neither a model nor a worktree, so the lead's model and the launch's
    // directory are used.
    TaskCommand command = member_child_command(launch(), lead, turn);
    EXPECT_EQ(after(command.args, "--agent"), "general");
    EXPECT_EQ(after(command.args, "--model"), "lead-model");
    EXPECT_EQ(after(command.args, "--swarm-journal"), "/runs/r1/ann.jsonl");
    EXPECT_EQ(command.working_dir, "/work");
    // Its own model and worktree.
    turn.model = "m2";
    turn.worktree = "/wt/ann";
    command = member_child_command(launch(), lead, turn);
    EXPECT_EQ(after(command.args, "--model"), "m2");
    EXPECT_EQ(command.working_dir, "/wt/ann");
    // A model of its own ignores the selected account.
    accounts::active_account_set("Team");
    // With an account selected the reference must still be plain "m2", without the account added
    // to it.
    EXPECT_EQ(after(member_child_command(launch(), lead, turn).args, "--model"), "m2");
    accounts::active_account_set(selected);
}

TEST(SwarmMemberRunner, TheEndIsClassifiedAndProgressPassedOn)
{
    LeadConnection lead;
    agent::MemberTurn turn;
    turn.name = "ann";
    turn.prompt = "do it";
    // The fake child returns this variable by reference capture, so the loop below changes what
    // the next run gives back.
    agent::TaskOutcome outcome;
    std::string seen_stdin;
    const MemberChildRun run = [&](TaskCommand, std::string stdin_text, const TaskStopProbe&, const TaskRunSink& sink) {
        seen_stdin = std::move(stdin_text);
        // The command holds an escaped newline, so the reported activity must keep only its first
        // line and mark the cut with an ellipsis.
        sink(agent::TaskEvent(agent::ProgressEvent(agent::ProgressToolStart{std::nullopt, "bash", R"({"command":"ls -la\nmore"})"})));
        return outcome;
    };
    std::vector<agent::MemberProgress> progress;
    const agent::MemberProgressSink sink = [&](const agent::MemberProgress& item) { progress.push_back(item); };
    bool stopped = false;
    // Reads the flag at each call, so every case can set it before its run.
    const agent::SwarmStopProbe stop = [&] { return stopped; };
    const struct {
        agent::TaskOutcome::Kind kind;
        std::string text;
        bool stopped;
        agent::MemberTurnOutcome want;
    } cases[] = {
        {agent::TaskOutcome::Kind::Answer, "done @lead", false, agent::MemberTurnOutcome::Answered},
        {agent::TaskOutcome::Kind::Error, "provider said 429", false, agent::MemberTurnOutcome::QuotaHit},
        {agent::TaskOutcome::Kind::Error, "connection reset", false, agent::MemberTurnOutcome::Failed},
        {agent::TaskOutcome::Kind::Error, "", false, agent::MemberTurnOutcome::Failed},
        {agent::TaskOutcome::Kind::Answer, "late", true, agent::MemberTurnOutcome::Stopped},
    };
    for (const auto& c : cases) {
        outcome.kind = c.kind;
        outcome.text = c.text;
        stopped = c.stopped;
        const agent::MemberTurnResult result = tui_member_runner(launch(), lead, run, turn, stop, sink);
        EXPECT_EQ(result.outcome, c.want) << c.text;
        // The child's text comes through whole in every case, including the error texts and the
        // answer that arrived after the stop.
        EXPECT_EQ(result.text, c.text);
    }
    // The prompt is given to the child on its standard input.
    EXPECT_EQ(seen_stdin, "do it");
    ASSERT_FALSE(progress.empty());
    // The list is not cleared between the cases, so this looks at the first run's item.
    EXPECT_EQ(progress[0], (agent::MemberProgress{agent::MemberProgress::Kind::Activity, "bash ls -la \u2026", 0, std::nullopt}));
}

TEST(SwarmMemberProgress, UsageErrorsAndRetriesFromChildEvents)
{
    agent::ProgressStepEnd end;
    end.usage.input = 1000;
    end.usage.cache_read = 1500;
    end.usage.output = 20;
    std::optional<agent::MemberProgress> item = agent::member_progress_from_event(agent::TaskEvent(agent::ProgressEvent(end)));
    ASSERT_TRUE(item);
    // Only the output is counted: the 1000 input and 1500 cached tokens are left out.
    EXPECT_EQ(item->tokens, 20u);
    EXPECT_FALSE(item->cost);
    // A reported cost of 0 is a known cost and must be kept, unlike the missing one above, which
    // stays without a value.
    end.usage.cost = 0;
    EXPECT_EQ(agent::member_progress_from_event(agent::TaskEvent(agent::ProgressEvent(end)))->cost, 0u);
    agent::ProgressRetry retry{3, 5, 1000, "overloaded"};
    EXPECT_EQ(agent::member_progress_from_event(agent::TaskEvent(agent::ProgressEvent(retry)))->text, "3/5: overloaded");
    agent::ProgressToolDone done;
    done.name = "bash";
    // A tool that ended well gives no progress item; only the failed one below is reported, with
    // its reason.
    EXPECT_FALSE(agent::member_progress_from_event(agent::TaskEvent(agent::ProgressEvent(done))));
    done.is_error = true;
    done.reason = "exit 2";
    EXPECT_EQ(agent::member_progress_from_event(agent::TaskEvent(agent::ProgressEvent(done)))->text, "tool bash: exit 2");
}

TEST(SwarmMemberProgress, AUsageWithoutACostIsPricedFromTheCatalogs)
{
    // Builds a catalog account that lists the single model "m1". The model and price lists are
    // parallel, so the first price belongs to the first model.
    auto section = [](std::string address, uint64_t input, uint64_t output) {
        accounts::CatalogAccount account;
        account.address = std::move(address);
        account.models = {"m1"};
        account.input = {input};
        account.output = {output};
        account.cached = {0};
        return account;
    };
    // "team" lists the model with zero prices, which stand for no price, and "cheap" has the
    // lowest real ones. The order is such that neither the first nor the last listing is right in
    // both priced cases.
    const std::vector<accounts::CatalogAccount> catalogs = {section("cheap", 1000000, 2000000),
                                                            section("team", 0, 0), section("dear", 5000000, 9000000)};
    agent::ProgressStepEnd end;
    end.usage.input = 1000000;
    end.usage.output = 1000000;
    const agent::TaskEvent event(agent::ProgressEvent{end});
    // The usage in the event carries no cost, so the catalogs are asked. A cost reported by the
    // child would need no pricing.
    agent::MemberPricing pricing{"m1@dear", std::nullopt, &catalogs};
    // The account's own priced entry wins; a reference with two "@" names the account after the last.
    EXPECT_EQ(agent::member_progress_from_event(event, &pricing)->cost,
              accounts::compute_usage_cost(accounts::CatalogPrices{5000000, 9000000, 0}, "dear", end.usage));
    // The split is at the last "@", which gives the model "m1@x" and the account "dear". No
    // catalog lists that model, so there is no cost, and "m1" is not tried in its place.
    pricing.model_reference = "m1@x@dear";
    EXPECT_FALSE(agent::member_progress_from_event(event, &pricing)->cost); // no model "m1@x"
    // An entry without prices falls through to the cheapest listing; without "@" the lead's account.
    pricing.model_reference = "m1";
    pricing.account = "team";
    // The prices are those of "cheap", but the cost is worked out under the name "team", the
    // account that is actually used.
    EXPECT_EQ(agent::member_progress_from_event(event, &pricing)->cost,
              accounts::compute_usage_cost(accounts::CatalogPrices{1000000, 2000000, 0}, "team", end.usage));
    pricing.model_reference = "unknown";
    // A model that no catalog lists has no cost at all, which is not the same as a cost of 0.
    EXPECT_FALSE(agent::member_progress_from_event(event, &pricing)->cost);
}

} // namespace
} // namespace quarnel::session
