// The `/usage` sheet: its lines from the session's counters, the limits the provider named, the
// plan's resets, the role and other accounts' shares and the composite's rule; and the command
// opening it.
#include <gtest/gtest.h>

#include "accounts/usage/pools.h"
#include "keys/commands/usage_sheet.h"
#include "keys/slash_dispatch.h"
#include "transcript/turn_notices.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

// Builds the `/usage` sheet from hand-set session state and searches its text for the expected
// lines. Token totals feed the session line, the stored quota feeds the limits line, and account
// readings feed the resets, role, account and composite lines. Readings are kept as the used share
// in tenths of a percent, while the sheet prints what is left. Passing one fixed clock value in
// seconds makes the reset times come out the same on each run. The last test goes through the
// dispatcher to check that the command opens the sheet and which fetch it requests.
constexpr uint64_t NOW = 1'800'000'000;

struct UsageSheet : ::testing::Test {
    app::AppState state;

    // The sheet is written from the view of one current account, so tests of other accounts rely
    // on `openai` being in use until they change it.
    UsageSheet()
    {
        state.current_account = "openai";
        state.current_model = "gpt-5";
        state.status.model_label = "gpt-5@openai";
    }
    // The text's lines after the first two (the title and the session line), or the whole text.
    std::string text() const { return usage_sheet_text(state, NOW); }
    // Appends a reading and hands back the stored row, so a test can set further fields on it. Use
    // the reference at once: the next call may grow the vector and leave it dangling.
    accounts::UsageSnapshot& reading(std::string account, std::vector<accounts::UsageWindow> windows = {})
    {
        accounts::UsageSnapshot row;
        row.account = std::move(account);
        row.windows = std::move(windows);
        state.errands->usage.snapshots.push_back(std::move(row));
        return state.errands->usage.snapshots.back();
    }
};

// `used` counts tenths of a percent: 400 is 40% used and shows as 60% left. Kind `K` marks an
// estimate, which the sheet prints with a `~`.
accounts::UsageWindow window(std::string label, uint32_t used, accounts::UsageWindowKind kind = accounts::UsageWindowKind::W)
{
    accounts::UsageWindow w;
    w.label = std::move(label);
    w.utilization = used;
    w.kind = kind;
    return w;
}

TEST_F(UsageSheet, AFreshSessionHasSpentNothingAndHeardOfNoLimits)
{
    EXPECT_EQ(text(), "usage \xC2\xB7 gpt-5@openai\n  session  nothing spent yet\n"
                      "  limits   the provider has named none in this session");
}

TEST_F(UsageSheet, TheSessionLineCountsCompactlyWithTheCacheShare)
{
    // The cache share is measured against the input: 500 of 1500 is 33%. With an input of 0 there
    // is nothing to divide by, and the cache read part is left out although 500 were read. Counts
    // shorten to `k` and `M`, and `M` is the largest unit, hence 200000000000M. In the last row
    // 2e17 times 100 would be 2e19, beyond the 64-bit limit of about 1.8e19.
    const struct {
        ai::Usage usage;
        std::string_view line;
    } cases[] = {
        {{.input = 1500, .output = 20, .cache_read = 500},
         "  session  input 1.5k \xC2\xB7 output 20 \xC2\xB7 cache read 500 (33%)"},
        {{.input = 0, .output = 7, .cache_read = 500, .cache_write = 2500},
         "  session  input 0 \xC2\xB7 output 7 \xC2\xB7 cache written 2.5k"},
        {{.input = 2'000'000, .output = 1}, "  session  input 2.0M \xC2\xB7 output 1"},
        // Counts whose product with 100 passes 64 bits keep their true share.
        {{.input = 200'000'000'000'000'000, .output = 5, .cache_read = 200'000'000'000'000'000},
         "  session  input 200000000000M \xC2\xB7 output 5 \xC2\xB7 cache read 200000000000M (100%)"},
    };
    for (const auto& c : cases) {
        state.turn_usage_totals = c.usage;
        // The line breaks on both sides make this a match of the whole line, so an unexpected
        // extra part at its end fails too.
        EXPECT_NE(text().find(std::string("\n") + std::string(c.line) + "\n"), std::string::npos) << text();
    }
}

TEST_F(UsageSheet, TheLimitsLineReadsTheWindowsOfTheCurrentAccountOnly)
{
    using Reset = ai::RateLimitReset;
    // Each quota pair is what is left and the limit. A limit of 0 gives 0% instead of a division
    // by zero, and 150 left of 100 is held at 100%. An empty pair is left out, and if both are
    // empty a known reset is still told. Times show their two largest units, so 8100 seconds are 2
    // h 15 min, and a moment before the clock value reads as a window that has started over. In
    // the last row the figures belong to another account than the current one, so they are not
    // shown.
    const struct {
        std::string account;
        app::QuotaWindow requests;
        app::QuotaWindow tokens;
        Reset reset;
        std::string_view line;
    } cases[] = {
        {"openai", {30, 100}, {}, {}, "requests 30 of 100 left (30%)"},
        {"openai", {5, 0}, {}, {}, "requests 5 of 0 left (0%)"},
        {"openai", {200'000'000'000'000'000, 200'000'000'000'000'000}, {UINT64_MAX, UINT64_MAX}, {},
         "requests 200000000000000000 of 200000000000000000 left (100%) \xC2\xB7 tokens 18446744073709551615 of "
         "18446744073709551615 left (100%)"},
        {"openai", {150, 100}, {900, 1000}, {Reset::Kind::InSeconds, 8100},
         "requests 150 of 100 left (100%) \xC2\xB7 tokens 900 of 1000 left (90%) \xC2\xB7 resets in 2 h 15 min"},
        {"openai", {}, {}, {Reset::Kind::InSeconds, 30}, "the provider named no whole count \xC2\xB7 resets in 30 s"},
        {"openai", {}, {1, 4}, {Reset::Kind::At, int64_t(NOW) + 3 * 86400 + 4 * 3600},
         "tokens 1 of 4 left (25%) \xC2\xB7 resets in 3 d 4 h"},
        {"openai", {}, {1, 4}, {Reset::Kind::At, int64_t(NOW) - 5}, "tokens 1 of 4 left (25%) \xC2\xB7 the window has started over since"},
        {"anthropic", {30, 100}, {}, {}, "the provider has named none in this session"},
    };
    for (const auto& c : cases) {
        state.status.quota_account = c.account;
        state.status.quota = {c.requests, c.tokens};
        state.status.quota_reset = c.reset;
        EXPECT_NE(text().find("\n  limits   " + std::string(c.line)), std::string::npos) << text();
    }
    // For this account the same pair reads as a share of the plan: 30 of 100 becomes 30% left,
    // without the counts.
    state.current_account = "claude-code";
    state.status.quota_account = "claude-code";
    state.status.quota = {app::QuotaWindow{30, 100}, app::QuotaWindow{}};
    state.status.quota_reset = {};
    EXPECT_NE(text().find("\n  limits   the plan's busiest window: 30% left"), std::string::npos) << text();
}

// The provider's figures after an exchange are the account's snapshot; a later exchange on another
// account takes the line over.
TEST_F(UsageSheet, TheFiguresOfTheLastExchangeAreTheLimitsLine)
{
    agent::ProgressBudget figures;
    figures.requests_left = 40;
    figures.requests_limit = 50;
    // A reset given as a span is counted from the clock value passed along; 90 seconds show as 1
    // min, the rest being dropped.
    figures.reset = agent::BudgetResetIn{90};
    transcript::budget_apply(state, figures, std::chrono::steady_clock::now(), NOW);
    EXPECT_NE(text().find("\n  limits   requests 40 of 50 left (80%) \xC2\xB7 resets in 1 min"), std::string::npos)
        << text();
    // Only the account changes here. The stored figures still belong to `openai`, so the line must
    // not lend them to the new account.
    state.current_account = "anthropic";
    EXPECT_NE(text().find("\n  limits   the provider has named none in this session"), std::string::npos) << text();
    // Emptied first, so the second exchange carries token figures alone, without request counts or
    // a reset.
    figures = {};
    figures.tokens_left = 1;
    figures.tokens_limit = 4;
    transcript::budget_apply(state, figures, std::chrono::steady_clock::now(), NOW);
    EXPECT_NE(text().find("\n  limits   tokens 1 of 4 left (25%)"), std::string::npos) << text();
    EXPECT_EQ(text().find("resets"), std::string::npos) << "the earlier reset went with its figures";
}

TEST_F(UsageSheet, TheResetsLineFollowsThePlansCountOrTheWebSite)
{
    // Zero and unknown differ: a plan known to hold no resets says so, while a missing count
    // leaves the line out.
    const struct {
        std::optional<uint32_t> held;
        std::string_view line; // empty: no resets line
    } cases[] = {
        {0, "none left on the plan"},
        {1, "1 limit reset \xE2\x80\x94 /usage reset uses it (it asks first)"},
        {3, "3 limit resets \xE2\x80\x94 /usage reset uses one (it asks first)"},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Leaves one reading per row, so a count from the row before cannot be picked up.
        state.errands->usage.snapshots.clear();
        // The window is only 20% used, yet the line appears: for this account a known count is
        // enough, however much room is left.
        reading("openai", {window("5h", 200)}).resets_held = c.held;
        const std::string shown = text();
        if (c.line.empty())
            EXPECT_EQ(shown.find("resets   "), std::string::npos) << shown;
        else
            EXPECT_NE(shown.find("\n  resets   " + std::string(c.line)), std::string::npos) << shown;
    }
    state.errands->usage.snapshots.clear();
    state.current_account = "anthropic";
    state.current_model = "claude-sonnet-4";
    // Half used and without a count of resets, so there is nothing to offer yet.
    reading("anthropic", {window("5h", 500)});
    EXPECT_EQ(text().find("resets   "), std::string::npos) << "a window with room left offers no reset";
    // At 95% used the line appears, and it points to the web site because no count is known for
    // this plan.
    state.errands->usage.snapshots.back().windows = {window("5h", 950)};
    EXPECT_NE(text().find("\n  resets   Claude's limit resets, where the plan holds them, are used at https://claude.ai "
                          "\xE2\x86\x92 Settings \xE2\x86\x92 Usage \xE2\x80\x94 Enter on \xE2\x86\xBA in the sidebar opens it"),
              std::string::npos)
        << text();
}

TEST_F(UsageSheet, RolesInUseOnOtherAccountsAndEveryOtherReadAccountHaveTheirLines)
{
    // A role setting reads as model, `@`, account, and either side may be missing. Only a role
    // that names an account other than the current one can get a line.
    state.settings.advisor = "gpt-5@second";
    state.settings.checker = "gpt-5";         // no account: not listed
    state.settings.suggestions = "@openai";   // the current account: not listed
    state.settings.judge = "o3@judges";       // not used this session
    // The judge's bit is left out on purpose: its account then has no role line and must turn up
    // among the plain account lines instead.
    state.errands->roles_enabled =
        app::USAGE_ROLE_ADVISOR | app::USAGE_ROLE_CHECKER | app::USAGE_ROLE_SUGGESTIONS;
    reading("second", {window("5h", 400)});
    reading("judges", {window("7d", 100, accounts::UsageWindowKind::K)});
    reading("openai", {window("5h", 10)});
    const std::string shown = text();
    EXPECT_NE(shown.find("\n  advisor  second 60%"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("checker"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("suggester"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\n  account  judges ~90%"), std::string::npos) << "an estimate is marked";
    EXPECT_EQ(shown.find("account  second"), std::string::npos) << "the advisor's account counts as shown";
    EXPECT_EQ(shown.find("account  openai"), std::string::npos) << "the current account counts as shown";
}

TEST_F(UsageSheet, OtherAccountsComeLeastUsedFirstAndAReadingWithoutWindowsHasNoLine)
{
    // Added out of order so that only sorting can put `idle` first. `tied` has the same share as
    // `busy` but was read later, which tests that equal shares keep their order.
    reading("busy", {window("5h", 800)});
    reading("idle", {window("5h", 100)});
    reading("blank");
    reading("tied", {window("5h", 800)});
    const std::string shown = text();
    const size_t idle = shown.find("\n  account  idle 90%");
    const size_t busy = shown.find("\n  account  busy 20%");
    const size_t tied = shown.find("\n  account  tied 20%");
    // The order checks need all three found: a missing line gives `npos`, the largest `size_t`,
    // and `idle < busy` would then pass with no `busy` line at all.
    ASSERT_NE(idle, std::string::npos) << shown;
    ASSERT_NE(busy, std::string::npos) << shown;
    ASSERT_NE(tied, std::string::npos) << shown;
    EXPECT_LT(idle, busy) << shown;
    EXPECT_LT(busy, tied) << "equal shares keep the reading order: " << shown;
    EXPECT_EQ(shown.find("account  blank"), std::string::npos) << shown;
}

TEST_F(UsageSheet, TheCompositeLineNamesItsRuleAndItsCandidatesMostUsedFirst)
{
    accounts::CompositeAccount pool;
    pool.name = "team";
    // The account in use is one of the pool's own sources.
    state.current_account = "x/a";
    for (std::string account : {"x/a", "x/b", "x/c"}) {
        accounts::CompositeSource source;
        source.model = "gpt-5";
        source.account = account;
        pool.sources.push_back(source);
    }
    state.models->composites = {pool};
    // The composite line is tied to the panel's selection, so the label has to name this pool.
    state.accounts_panel.selected_label = accounts::composite_label("team");
    reading("x/a", {window("5h", 100)});
    reading("x/b", {window("5h", 300)});
    reading("x/c", {window("5h", 800)});
    // Sets the share at which the switch happens, in whole percent, unlike the readings' tenths.
    state.settings.limits_switch_at = 75;
    std::string shown = text();
    // The fullest candidate comes first: `x/c` at 80% used shows 20% left, then `x/b` at 30% used
    // shows 70%. Being past the 75% mark does not remove `x/c` from the line.
    EXPECT_NE(shown.find("\n  composite team \xC2\xB7 switch auto at 75% \xC2\xB7 x/c 20% x/b 70%"),
              std::string::npos)
        << shown;
    state.settings.limits_switch = state::LimitsSwitch::Off;
    shown = text();
    // With switching off the percentage goes as well, so the separator follows the word directly.
    EXPECT_NE(shown.find("\n  composite team \xC2\xB7 switch off \xC2\xB7"), std::string::npos) << shown;
}

TEST_F(UsageSheet, TheCommandOpensTheSheetAndAsksForFreshFigures)
{
    const std::optional<KeyOutcome> out = slash_dispatch(state, "/usage");
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::UsageReport));
    // The account's status with details is asked for the model in use.
    EXPECT_EQ(out->variant, OUTCOME_USAGE_ACCOUNT);
    // The fetch needs both texts in this order, the account and then the model.
    EXPECT_EQ(out->texts, (std::vector<std::string>{state.current_account, state.current_model}));
    // Closed again by hand, so the later check proves that the second command opened it.
    state.sheet_view = {};
    // Without an account there is no one to ask, so the command falls back to a plain redraw.
    state.current_account.clear();
    const std::optional<KeyOutcome> bare = slash_dispatch(state, "/usage anything");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(state.sheet_view.open) << "any other word shows the sheet";
    EXPECT_EQ(bare->variant, OUTCOME_REDRAW) << "no account, nothing to ask";
}

} // namespace
} // namespace quarnel::keys
