// The limit reset command with its 30-second confirmation, the account classes and the usage
// report's orderings.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/usage_reset.h"
#include "app/app_state.h"
#include "app/errand_state.h"
#include "app/side_panel_state.h"

namespace quarnel::app {
namespace {

// The wall clock in seconds. The windows' reset times are set around it: a later one is still to
// come, an earlier one has passed.
constexpr uint64_t RESET_NOW = 1'800'000'000;

// One session with a chosen account and model, asked for a reset at chosen seconds after start.
// The state carries over between calls to ask(), which is how a second ask can confirm the first.
struct ResetCase {
    AppState state;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::time_point{} + std::chrono::hours(3);

    explicit ResetCase(std::string account, std::string model = "gpt-5")
    {
        state.current_account = std::move(account);
        state.current_model = std::move(model);
    }
    // Adds a usage row for the current account and hands it out for filling in. Don't hold the
    // reference across another call, as push_back can move the rows.
    accounts::UsageSnapshot& row()
    {
        state.errands->usage.snapshots.push_back({});
        state.errands->usage.snapshots.back().account = state.current_account;
        return state.errands->usage.snapshots.back();
    }
    UsageResetOutcome ask(int seconds)
    {
        // Both clocks move by the same seconds. The confirmation's deadline is a steady time,
        // while the windows' resets are measured against wall time.
        return usage_reset_command_at(state, {start + std::chrono::seconds(seconds), RESET_NOW + seconds});
    }
    std::string all_notices() const
    {
        std::string out;
        // The lines are joined so that a single find covers the transcript. A phrase looked for
        // must lie within one line, because a newline separates them.
        for (const std::string& line : state.transcript)
            out += line + "\n";
        return out;
    }
};

// The default outcome: the command dealt with the request itself, by a notice, and no reset is to
// be used.
const UsageResetOutcome HANDLED{};

TEST(UsageResetCommand, ConfirmedWithinThirtySeconds)
{
    ResetCase c("codex");
    // Use is given in tenths of a percent and shown cut down to whole percents, so 455 reads 45%.
    // The 5h window, with no use and no reset time, does not appear in the notice.
    c.row().windows = {{false, 0, "5h", 0, accounts::UsageWindowKind::W}, {true, RESET_NOW + 3600, "7d", 455, accounts::UsageWindowKind::W}};
    EXPECT_EQ(c.ask(0), HANDLED);
    const std::string notice = c.all_notices();
    EXPECT_NE(notice.find("a limit reset turns codex's windows over at once and is gone for good \u2014 7d at 45%; no "
                          "window is used up \u2014 the server may answer that nothing needs one \u2014 Enter on \u21ba or "
                          "/usage reset again within 30 s uses one"),
              std::string::npos)
        << notice;
    // Ten seconds is inside the 30, and the account is the same, so this second ask confirms. The
    // confirmation is used up with it, so a further ask would have to explain first.
    EXPECT_EQ(c.ask(10), (UsageResetOutcome{UsageResetOutcome::Kind::UseLimitReset, "codex"}));
    EXPECT_FALSE(c.state.side_panel->usage.pending_reset.has_value());

    // 31 seconds apart: two explanations, no use.
    ResetCase late("codex");
    late.row();
    EXPECT_EQ(late.ask(0), HANDLED);
    // The first ask sets the deadline at 30 seconds, so at 31 it has run out. This ask counts as a
    // first one and arms a new confirmation.
    EXPECT_EQ(late.ask(31), HANDLED);
    EXPECT_TRUE(late.state.side_panel->usage.pending_reset.has_value());
}

TEST(UsageResetCommand, AnthropicAtOnceAndAnotherAccountArmsAnew)
{
    ResetCase c("claude-code/work");
    // A confirmation left by another account must not survive. This account needs none, so the
    // reset goes out at the first ask with no notice, and the old confirmation is dropped too.
    c.state.side_panel->usage.pending_reset = PendingResetConfirmation{"x", c.start};
    EXPECT_EQ(c.ask(0), (UsageResetOutcome{UsageResetOutcome::Kind::UseLimitReset, "claude-code/work"}));
    EXPECT_TRUE(c.state.transcript.empty());
    EXPECT_FALSE(c.state.side_panel->usage.pending_reset.has_value());

    ResetCase other("codex/b");
    other.state.side_panel->usage.pending_reset =
        PendingResetConfirmation{"codex/a", other.start + std::chrono::seconds(30)};
    // At second 1 the pending confirmation is still in time but belongs to codex/a, so it must not
    // count for codex/b. The ask replaces it, with a deadline of 1 + 30 = 31 seconds.
    EXPECT_EQ(other.ask(1), HANDLED);
    ASSERT_TRUE(other.state.side_panel->usage.pending_reset.has_value());
    EXPECT_EQ(other.state.side_panel->usage.pending_reset->account, "codex/b");
    EXPECT_EQ(other.state.side_panel->usage.pending_reset->deadline, other.start + std::chrono::seconds(31));
}

TEST(UsageResetCommand, ExplanationParts)
{
    ResetCase c("codex");
    accounts::UsageSnapshot& row = c.row();
    // One reset held gives "1 left, 0 after it" in the notice, the second number being what
    // remains once this one is used.
    row.resets_held = 1;
    // Only 5h is named. The 7d window's reset time passed 5 seconds ago, so its 70% no longer
    // holds, and the window named after a model other than the session's gpt-5 is left out as
    // well.
    row.windows = {{true, RESET_NOW + 600, "5h", 950, accounts::UsageWindowKind::W}, {true, RESET_NOW - 5, "7d", 700, accounts::UsageWindowKind::W}, {false, 0, "gemini-3-pro", 300, accounts::UsageWindowKind::W}};
    EXPECT_EQ(c.ask(0), HANDLED);
    std::string notice = c.all_notices();
    EXPECT_NE(notice.find("for good \u2014 5h at 95%; 1 left, 0 after it \u2014 Enter on"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("no window is used up"), std::string::npos);

    // The plan's own flag also leaves the sentence out; no row gives the shorter text.
    ResetCase flagged("codex");
    // Use is just 10% here and no reset count is set, so the missing sentence comes from the
    // plan_resets flag below.
    flagged.row().windows = {{false, 0, "5h", 100, accounts::UsageWindowKind::W}};
    flagged.state.side_panel->usage.plan_resets = true;
    flagged.ask(0);
    EXPECT_EQ(flagged.all_notices().find("no window is used up"), std::string::npos);

    ResetCase bare("openai/x");
    // Without a usage row there are no percentages to give and no Enter hint, but the ask still
    // arms the confirmation.
    bare.ask(0);
    EXPECT_NE(bare.all_notices().find("a limit reset turns openai/x's windows over at once and is gone for good; /usage "
                                      "shows how many are left \u2014 /usage reset again within 30 s uses one"),
              std::string::npos);
    EXPECT_TRUE(bare.state.side_panel->usage.pending_reset.has_value());

    ResetCase nobody("");
    // With no account there is nothing to confirm, so the ask leaves a notice and arms nothing.
    EXPECT_EQ(nobody.ask(0), HANDLED);
    EXPECT_NE(nobody.all_notices().find("the session has no account to reset"), std::string::npos);
    EXPECT_FALSE(nobody.state.side_panel->usage.pending_reset.has_value());
}

TEST(UsageAccounts, ClassesAndCoverage)
{
    accounts::UsageSnapshot windows;
    windows.windows = {{}};
    accounts::UsageSnapshot notes;
    notes.money = "balance";
    accounts::UsageSnapshot empty;
    struct Case {
        std::string_view account;
        const accounts::UsageSnapshot* row;
        UsageAccountClass cls;
    };
    // The name before the slash decides first, and it must match whole: anthropicx is not
    // anthropic. For openai and gemini the row matters too: openai with windows is a subscription,
    // and either of them with a money text is a balance. For openrouter windows change nothing.
    const Case cases[] = {
        {"anthropic", nullptr, UsageAccountClass::WebResets},  {"claude-code/me", &windows, UsageAccountClass::WebResets},
        {"codex", nullptr, UsageAccountClass::Subscription},   {"openai/x", &windows, UsageAccountClass::Subscription},
        {"openai/x", &notes, UsageAccountClass::Balance},      {"openai", nullptr, UsageAccountClass::Other},
        {"deepseek", nullptr, UsageAccountClass::Balance},     {"openrouter/k", &windows, UsageAccountClass::Balance},
        {"gemini", &notes, UsageAccountClass::Balance},        {"gemini", &windows, UsageAccountClass::Other},
        {"gemini", &empty, UsageAccountClass::Other},          {"anthropicx", nullptr, UsageAccountClass::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usage_account_class(c.account, c.row), c.cls) << c.account;

}

TEST(UsageReport, ShareRowsAndOrderings)
{
    std::vector<accounts::UsageSnapshot> rows(3);
    rows[0].account = "codex/a";
    rows[0].windows = {{false, 0, "5h", 700, accounts::UsageWindowKind::W}, {true, RESET_NOW - 1, "7d", 990, accounts::UsageWindowKind::W}};
    rows[1].account = "codex/b";
    rows[1].windows = {{false, 0, "gemini-3-pro", 300, accounts::UsageWindowKind::K}};
    rows[2].account = "codex/c"; // no windows: skipped
    AccountShareProducer p;
    // Candidates come out with first ahead of rest, whatever the order of the rows. Of the four,
    // "missing" has no row and codex/c has no windows, so two remain.
    p.first = AccountShareCandidate{"codex/b", "gpt-5"};
    p.rest = {{"missing", std::nullopt}, {"codex/a", std::nullopt}, {"codex/c", std::nullopt}};
    p.current_model = "gpt-5";
    // The producer holds a pointer to the rows, so they must outlive it and stay unchanged while
    // it is being read.
    p.rows = &rows;
    p.now = RESET_NOW;
    std::vector<AccountShareRow> out;
    // The producer keeps its place between calls. An account that gives no row is skipped inside
    // the call, so an empty result means the end and not a gap.
    while (auto row = account_share_rows_next(p))
        out.push_back(*row);
    ASSERT_EQ(out.size(), 2u);
    // No window covers gpt-5 for b: its highest window, an estimate.
    EXPECT_EQ(out[0].account, "codex/b");
    EXPECT_EQ(out[0].used, 300u);
    EXPECT_TRUE(out[0].estimate);
    // a: the passed 7d window counts 0.
    EXPECT_EQ(out[1].account, "codex/a");
    EXPECT_EQ(out[1].used, 700u);
    EXPECT_FALSE(out[1].estimate);
    // The comparison gives a sign, and below zero means first. Lower use comes first, 300 before
    // 700, and the stable sort leaves equal rows in the order they were produced.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return account_share_rows_compare(x, y) < 0; });
    EXPECT_EQ(out[0].account, "codex/b");
    EXPECT_LT(account_share_rows_compare({"x", 1, false}, {"y", 2, false}), 0);
    // Equal use is a tie even though the names and the estimate flags differ.
    EXPECT_EQ(account_share_rows_compare({"x", 2, false}, {"y", 2, true}), 0);

    // Here the higher count comes first, 5 before 3, and the name decides only between equal
    // counts, a prefix such as "ab" before "abc".
    EXPECT_LT(name_count_rows_compare("b", 5, "a", 3), 0);
    EXPECT_LT(name_count_rows_compare("a", 3, "b", 3), 0);
    EXPECT_LT(name_count_rows_compare("ab", 3, "abc", 3), 0);
    EXPECT_EQ(name_count_rows_compare("a", 3, "a", 3), 0);
    EXPECT_GT(name_count_rows_compare("a", 1, "b", 3), 0);
}

} // namespace
} // namespace quarnel::app
