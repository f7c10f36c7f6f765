#include "tui/ui_switching.h"

#include <gtest/gtest.h>

namespace quarnel::tui {
namespace {

// Records what reaches the session worker; `alive` false makes the queue refuse.
struct WorkerProbe {
    std::vector<WorkerMessage> sent;
    bool alive = true;
    WorkerSend send()
    {
        return [this](WorkerMessage message) {
            if (!alive)
                return false;
            sent.push_back(std::move(message));
            return true;
        };
    }
};

session::AccountCommandOutcome with_switch(std::string provider, std::optional<std::string> alias)
{
    session::AccountCommandOutcome outcome;
    outcome.switch_ = session::AccountSwitch{{std::move(provider), std::move(alias)}, std::string("sonnet")};
    outcome.change.kind = 0;
    outcome.change.context = 42;
    return outcome;
}

TEST(AccountOutcome, TheAccountItNames)
{
    session::AccountCommandOutcome outcome;
    EXPECT_EQ(account_outcome_account(outcome), std::nullopt);
    outcome = with_switch("claude-code", "work");
    EXPECT_EQ(account_outcome_account(outcome), "claude-code/work");
    outcome.target_account = "anthropic";
    EXPECT_EQ(account_outcome_account(outcome), "anthropic");
}

TEST(AccountOutcome, ASwitchSendsOneSwitchAndNoRunContext)
{
    app::AppCtx ctx;
    SwitchView view;
    WorkerProbe worker;
    account_outcome_apply(ctx, view, with_switch("claude-code", "work"), std::string("claude-code/work"), worker.send());
    ASSERT_EQ(worker.sent.size(), 1u);
    const auto* message = std::get_if<WorkerAccountSwitch>(&worker.sent[0]);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->target.account.provider, "claude-code");
    EXPECT_EQ(message->target.model, "sonnet");
    ASSERT_TRUE(view.pending_switch);
    EXPECT_EQ(view.pending_switch->second, "claude-code/work");
    EXPECT_EQ(view.switch_count, 1);
    // The counter saturates.
    view.switch_count = 255;
    account_outcome_apply(ctx, view, with_switch("agy-cli", std::nullopt), std::string("agy-cli"), worker.send());
    EXPECT_EQ(view.switch_count, 255);
    // Without an account text the view is left alone, the switch still goes.
    view = {};
    account_outcome_apply(ctx, view, with_switch("agy-cli", std::nullopt), std::nullopt, worker.send());
    EXPECT_FALSE(view.pending_switch);
    EXPECT_EQ(worker.sent.size(), 3u);
}

TEST(AccountOutcome, RunContextsByKind)
{
    app::AppCtx ctx;
    SwitchView view;
    {
        // Kind 7 with no new main account and no account text: nothing for the worker.
        WorkerProbe worker;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = session::RUN_CONTEXT_NO_CHANGE;
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_TRUE(worker.sent.empty());
    }
    {
        // Kind 6 still goes: the worker then holds an unavailable provider with its message.
        WorkerProbe worker;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = session::RUN_CONTEXT_UNAVAILABLE;
        outcome.change.message = "signed out";
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        ASSERT_EQ(worker.sent.size(), 1u);
        const auto* context = std::get_if<WorkerRunContext>(&worker.sent[0]);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->change.message, "signed out");
    }
    {
        // A new main account: the UI's account changes and the worker hears it first.
        WorkerProbe worker;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = 0;
        outcome.new_main_account = "openai/work";
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_EQ(ctx.state->current_account, "openai/work");
        ASSERT_EQ(worker.sent.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<WorkerMainAccount>(worker.sent[0]));
        EXPECT_TRUE(std::holds_alternative<WorkerRunContext>(worker.sent[1]));
    }
    {
        // A worker that is gone: the messages are dropped, nothing fails.
        WorkerProbe worker;
        worker.alive = false;
        session::AccountCommandOutcome outcome;
        outcome.change.kind = 0;
        account_outcome_apply(ctx, view, outcome, std::nullopt, worker.send());
        EXPECT_TRUE(worker.sent.empty());
    }
}

TEST(AccountOutcome, ASignInNobodyWaitedForStartsNothing)
{
    app::AppCtx ctx;
    SwitchView view;
    WorkerProbe worker;
    session::AccountCommandOutcome outcome;
    outcome.change.kind = 0;
    outcome.output = "signed in";
    account_outcome_apply(ctx, view, outcome, std::string("anthropic"), worker.send());
    // Only the run context; no turn starts.
    ASSERT_EQ(worker.sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<WorkerRunContext>(worker.sent[0]));
    EXPECT_EQ(ctx.state->turn_running, 0);
}

} // namespace
} // namespace quarnel::tui
