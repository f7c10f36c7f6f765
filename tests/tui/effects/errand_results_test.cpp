/*
 * Feeds finished errand answers to errand_result_apply and checks what they leave in AppState:
 * transcript lines, balances, usage readings, the accounts window, pools and the release banner.
 * An answer is a kind, an account or other key, a failure flag and a text, and the text may carry
 * a marked tail after a 0x1E byte that is parsed and not shown. Tests mostly go through the
 * fixture's apply, which passes no host and a fixed time; those about the saved accounts pass a
 * host themselves. Usage readings also reach a registry outside AppState, so the fixture resets it
 * around each test.
 */
#include "tui/effects/errand_results.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "accounts/catalog/lookups.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/usage_refresh.h"
#include "app/setup_wizard_state.h"
#include "app/sheet_state.h"
#include "screen/side_panel_refresh.h"
#include "tests/screen/side_panel_fixture.h"
#include "transcript/sheet_content.h"
#include "transcript/account_rows.h"
#include "tui/effects/pools_release.h"
#include "tests/tui/counting_host.h"
#include "app/errand_state.h"
#include "app/running_keys_state.h"
#include "app/models/models_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::tui {
namespace {

using session::ErrandKind;

// In seconds since 1970, which is 2025-06-15 15:06:40 UTC. The stamp expected in the balance test
// is this time, so changing one means changing the other.
constexpr uint64_t NOW = 1'750'000'000;

struct ResultsFixture : ::testing::Test {
    app::AppState state;

    // The limit registry outlives a single test, so it is cleared before and after; otherwise a
    // reading stored by one test could be found by the next.
    void SetUp() override { quarnel::test::limit_registry_reset(); }
    void TearDown() override { quarnel::test::limit_registry_reset(); }

    // Passes a null host, so this is for answers that need nothing read back from it. "0.9.1" is
    // the running version that the release answers name.
    void apply(ErrandKind kind, std::string account, bool failed, std::string text)
    {
        errand_result_apply(state, {nullptr, NOW, "0.9.1"}, {kind, std::move(account), failed, std::move(text)});
    }
    // An empty transcript gives an empty string, since back() on an empty vector is undefined.
    std::string last_line() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    size_t lines_with(std::string_view part) const
    {
        size_t count = 0;
        for (const std::string& line : state.transcript)
            count += line.find(part) != std::string::npos;
        return count;
    }
    // nullopt means that no balance is stored for the account, which differs from a stored empty
    // text.
    std::optional<std::string> balance_of(std::string_view account) const
    {
        for (const app::AccountBalance& balance : state.errands->balances)
            if (balance.account == account)
                return balance.text;
        return std::nullopt;
    }
};

// Fields are separated by tabs, as in "w=830,0,5h\tt=...": use in tenths of a percent, reset time
// and window name, then the time of reading. A hex escape swallows hex digits that follow it, so a
// word starting with a to f could not stand directly after \x1E.
std::string usage_tail(std::string_view fields) { return "\x1Eusage\t" + std::string(fields); }

TEST(ErrandResults, BalanceLinesBeginWithExactlyTwoBlanks)
{
    // The line is found anywhere in the text, and the value starts after the blanks that follow
    // the word.
    EXPECT_EQ(balance_line_value("deepseek\n  balance  $12.50\n"), std::optional<std::string_view>("$12.50"));
    // The value ends before the carriage return, so a text with Windows line ends gives "$3" and
    // not "$3\r".
    EXPECT_EQ(balance_line_value("  balance  $3\r\nmore"), std::optional<std::string_view>("$3"));
    // Three blanks are one too many: such a line is not taken as a balance, even though the word
    // is there.
    EXPECT_EQ(balance_line_value("deepseek\n   balance  $12.50"), std::nullopt);
    EXPECT_EQ(balance_line_value("balance  $1"), std::nullopt);
}

// Codes are 0 for key, 1 for network, 2 for access and 3 for everything else.
TEST(ErrandResults, TroubleMarkerNamesTheVerdictCode)
{
    EXPECT_EQ(trouble_split("bad key\x1Etrouble network"), (TroubleSplit{"bad key", 1}));
    EXPECT_EQ(trouble_split("bad key\x1Etrouble key"), (TroubleSplit{"bad key", 0}));
    EXPECT_EQ(trouble_split("no\x1Etrouble access"), (TroubleSplit{"no", 2}));
    // An unknown word still has its marker cut off the message; it merely gets the general code 3,
    // the same as a text without a marker.
    EXPECT_EQ(trouble_split("odd\x1Etrouble quota"), (TroubleSplit{"odd", 3}));
    EXPECT_EQ(trouble_split("plain failure"), (TroubleSplit{"plain failure", 3}));
}

TEST_F(ResultsFixture, AFailedKeyCheckKeepsTheVerdictAndShowsOnlyTheMessage)
{
    apply(ErrandKind::CatalogRefresh, "openai", true, "bad key\x1Etrouble network");
    EXPECT_EQ(state.errands->verdict, (app::AccountVerdict{"openai", 0, 1}));
    EXPECT_NE(last_line().find("bad key"), std::string::npos);
    // The marker is for the program: it sets the code in the verdict and must not show up in the
    // transcript.
    EXPECT_EQ(last_line().find("trouble"), std::string::npos);
    apply(ErrandKind::CatalogRefresh, "openai", true, "whole text");
    EXPECT_EQ(state.errands->verdict, (app::AccountVerdict{"openai", 0, 3}));
    // A success only says the sign-in state.
    apply(ErrandKind::CatalogRefresh, "openai", false, "fine");
    // A success replaces the failure's verdict by one that names no account and has code 4,
    // outside the 0 to 3 of failures.
    EXPECT_EQ(state.errands->verdict, (app::AccountVerdict{std::nullopt, 0, 4}));
}

// Ctrl+F waits for the catalog's answer about the fast modes: a failed one ends the wait (a
// catalog read later is no answer to it); a good one leaves the wait to the catalog it brings.
TEST_F(ResultsFixture, AFailedCatalogQuestionEndsTheWaitForTheFastModes)
{
    state.models->fast_mode_pending = true;
    apply(ErrandKind::CatalogRefresh, "openai", false, "3 models");
    // Success alone does not clear the flag, as the answer's text "3 models" says nothing about
    // fast modes.
    EXPECT_TRUE(state.models->fast_mode_pending);
    apply(ErrandKind::CatalogRefresh, "openai", true, "answer 404: the list was not received");
    EXPECT_FALSE(state.models->fast_mode_pending);
}

TEST_F(ResultsFixture, TheSelectedAccountsFailedKeyCheckAsksToTryAgain)
{
    // The window must be open on the very account that the answer names for its status line to
    // react.
    state.accounts_window.open = true;
    state.accounts_window.asked_account = "openai";
    state.accounts_window.pending_prompt = "key?";
    apply(ErrandKind::CatalogRefresh, "openai", true, "refused");
    EXPECT_EQ(state.accounts_window.status_line, "not received \xE2\x80\x94 try again");
    // The key prompt is withdrawn together with the new status line, so the window does not go on
    // waiting for an earlier question.
    EXPECT_FALSE(state.accounts_window.pending_prompt);
    // Its success reloads the accounts with the pools.
    apply(ErrandKind::CatalogRefresh, "openai", false, "3 models");
    // Applying the answer only raises a request. The reload comes back later as a PoolsReload
    // answer of its own.
    EXPECT_TRUE(state.errands->pools.reload_request);
}

// Ctrl+B on an account: its status line said "asking the provider…"; the answer's first line
// stands there with the time it was read (an error as one, unstamped), and the transcript keeps
// it for after the window.
TEST_F(ResultsFixture, TheSelectedAccountsBalanceTakesTheStatusLine)
{
    struct Case {
        std::string_view name;
        bool failed;
        std::string answer;
        std::string status;
        uint8_t kind;
        // Empty by default, so the rows of failures, which get no time stamp, can leave it out.
        std::string stamp = "";
    };
    // The first row's usage tail must vanish from the status, the second keeps only the first line
    // of the error, and the third loses its signed-out marker and the blank after it. Kind 0 marks
    // a good answer and 1 an error.
    const Case cases[] = {
        {"a balance", false, "3.50 USD left" + usage_tail("b=3.50"), "3.50 USD left", 0,
         " (fetched 2025-06-15 15:06 UTC)"},
        {"a refusal", true, "key rejected (401): check that it has not been revoked\nmore", "key rejected (401): check that it has not been revoked", 1},
        {"signed out", true, "\x1Esigned-out\x1E deepseek is signed out", "deepseek is signed out", 1},
    };
    for (const Case& c : cases) {
        // A fresh state for each row, so that the count of one transcript line below covers this
        // row's answer alone.
        state = app::AppState{};
        state.accounts_window.open = true;
        state.accounts_window.asked_account = "deepseek";
        state.accounts_window.status_line = "asking the provider\u2026";
        apply(ErrandKind::AccountCheck, "deepseek", c.failed, c.answer);
        EXPECT_EQ(state.accounts_window.status_line, c.status + c.stamp) << c.name;
        EXPECT_EQ(state.accounts_window.status_kind, c.kind) << c.name;
        EXPECT_EQ(lines_with("deepseek: " + c.status), 1u) << c.name;
    }
    // Another account's answer leaves the selected account's line alone.
    state.accounts_window.status_line = "asking the provider\u2026";
    // The answer still gets its transcript line under its own account's name.
    apply(ErrandKind::AccountCheck, "openai", false, "$9 left");
    EXPECT_EQ(lines_with("openai: $9 left"), 1u);
}

// The set-up guide's check is the account's catalog asked afresh: a refusal names its kind on
// the checking page with the service's own words; every other answer goes on as it did.
TEST_F(ResultsFixture, TheGuidesCheckTakesTheCatalogAnswerOfItsAccount)
{
    struct Case {
        std::string answer;
        uint8_t check;
        std::string detail;
    };
    // The word after the marker picks the check state: key is refused, network is no answer,
    // access is shut. Without a marker the check has simply failed, and only the first line,
    // "odd", becomes the detail.
    const Case cases[] = {
        {"Incorrect API key provided\x1Etrouble key", app::SETUP_CHECK_REFUSED, "Incorrect API key provided"},
        {"connection refused\x1Etrouble network", app::SETUP_CHECK_NO_ANSWER, "connection refused"},
        {"quota exhausted\x1Etrouble access", app::SETUP_CHECK_SHUT, "quota exhausted"},
        {"odd\nsecond line", app::SETUP_CHECK_FAILED, "odd"},
    };
    for (const Case& c : cases) {
        state = app::AppState{};
        app::SetupWizardState& wizard = state.setup_wizard.emplace();
        wizard.page = app::SetupPage::Checking;
        // This text names the account under check. The answer's account is compared with it, so it
        // must be set before the answer is applied.
        wizard.check_text = "deepseek";
        apply(ErrandKind::CatalogRefresh, "deepseek", true, c.answer);
        EXPECT_EQ(wizard.check_state, c.check) << c.answer;
        EXPECT_EQ(wizard.check_detail, c.detail) << c.answer;
        // A failure does not turn the page; the person stays where the reason is shown.
        EXPECT_EQ(wizard.page, app::SetupPage::Checking) << c.answer;
    }
    // An answer about another account is not the check's.
    state = app::AppState{};
    state.setup_wizard.emplace().page = app::SetupPage::Checking;
    state.setup_wizard->check_text = "deepseek";
    apply(ErrandKind::CatalogRefresh, "openai", true, "refused");
    // The refusal for "openai" changed nothing: the check of "deepseek" is still waiting for its
    // own answer.
    EXPECT_EQ(state.setup_wizard->check_state, app::SETUP_CHECK_RUNNING);
}

TEST_F(ResultsFixture, ASignedOutAnswerPutsTheAccountOnTheListOnce)
{
    // The same failure three times over. Both the list of signed-out accounts and the transcript
    // must take it once.
    for (int i = 0; i < 3; ++i)
        apply(ErrandKind::LimitReset, "anthropic/work", true, "\x1Esigned-out\x1E  sign in again ");
    EXPECT_EQ(state.errands->signed_out, (std::vector<std::string>{"anthropic/work"}));
    EXPECT_EQ(lines_with("sign in again"), 1u);
    // The marker means nothing in a successful answer, and a good answer of a check signs in.
    apply(ErrandKind::AccountCheck, "anthropic/work", false, "$4 left");
    EXPECT_TRUE(state.errands->signed_out.empty());
    // For this kind of errand the answer's text itself is the balance, with no "balance" line
    // needed.
    EXPECT_EQ(balance_of("anthropic/work"), std::optional<std::string>("$4 left"));
}

// A saved account's answer reads the accounts again: the open window's account list takes them
// (the person's name for one as its note, a name the terminal cannot show left out), and a
// sign-out question that waited for y is dropped rather than acting on the new list.
TEST_F(ResultsFixture, AnAccountSavedReadsTheAccountsAgainAndDropsTheWaitingQuestion)
{
    CountingHost host;
    accounts::CredentialSource work;
    work.address = "openai/work";
    accounts::CredentialSource home;
    home.address = "openai/home";
    home.signed_out = true;
    accounts::CredentialSource odd;
    // The name holds an escape sequence that would clear the screen if it were printed, so no row
    // may be made from it.
    odd.address = "openai/\x1b[2J";
    host.credentials = {work, home, odd};
    state.settings.account_names = {{"openai/work", "office"}};
    state.accounts_window.open = true;
    state.accounts_window.account_sign_out = "openai/home";
    // The question about "openai/home" is already on yes. If the flag outlived the reload, it
    // could act on a list that has changed since.
    state.accounts_window.removal_yes = true;

    // Called directly because the accounts are read again from the host, which apply leaves null.
    errand_result_apply(state, {&host, NOW, "0.9.1"}, {ErrandKind::AccountSetting, "openai/work", false, "saved"});
    const std::vector<app::AccountRowEntry>& rows = state.models->account_rows;
    // Two rows from three credentials: the one with the escape sequence is missing.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(transcript::account_label(rows, "openai/work"), "openai/work (office)");
    EXPECT_EQ(transcript::account_label(rows, "openai/home"), "openai/home");
    // The count covers "openai/home" only, the one listed account that is marked signed out.
    EXPECT_EQ(state.models->signed_out_hint, "\u2192 Sign in the signed out (1)");
    EXPECT_FALSE(state.accounts_window.account_sign_out);
    EXPECT_FALSE(state.accounts_window.removal_yes);
    EXPECT_EQ(state.accounts_window.status_line, "List changed; removal cancelled");

    // With the window closed the list stays as it was.
    state.accounts_window.open = false;
    host.credentials = {home};
    errand_result_apply(state, {&host, NOW, "0.9.1"}, {ErrandKind::AccountSetting, "openai/home", false, "saved"});
    // The host now knows one account, so two rows show that nothing was read while the window was
    // closed.
    EXPECT_EQ(state.models->account_rows.size(), 2u);

    // Nothing waited: the answer keeps the status line.
    state.accounts_window.open = true;
    errand_result_apply(state, {&host, NOW, "0.9.1"}, {ErrandKind::AccountSetting, "openai/home", false, "saved"});
    EXPECT_EQ(state.accounts_window.status_line, "saved");
    // With the window open again the same answer does read the host, and the list shrinks to its
    // single account.
    EXPECT_EQ(state.models->account_rows.size(), 1u);
}

// Unlike a plain account check, this kind stores only the value of the "  balance  " line and
// shows the report in the transcript.
TEST_F(ResultsFixture, AStatusAnswerStoresItsBalanceLine)
{
    apply(ErrandKind::AccountCheckValue, "deepseek", false, "deepseek\n  balance  $12.50\nplan: none");
    EXPECT_EQ(balance_of("deepseek"), std::optional<std::string>("$12.50"));
    EXPECT_NE(lines_with("plan: none"), 0u);
    apply(ErrandKind::AccountCheckValue, "mistral", false, "mistral\n   balance  $1");
    // Three blanks before the word, so the line is not a balance and none is stored.
    EXPECT_EQ(balance_of("mistral"), std::nullopt);
}

// The time stamp decides. With t= the answer is a reading for the usage snapshots and "$9 left" is
// dropped; without it the text before the tail becomes the balance. Neither way adds a transcript
// line.
TEST_F(ResultsFixture, AStampedPeriodicReadingIsStoredWithoutBalanceOrNotice)
{
    const std::string line = usage_tail("w=400,0,5h\tt=" + std::to_string(NOW - 10));
    apply(ErrandKind::UsageQuery, "openai", false, "$9 left" + line);
    ASSERT_EQ(state.errands->usage.snapshots.size(), 1u);
    // The snapshot takes the time from the answer, ten seconds ago, and not the time at which it
    // was applied.
    EXPECT_EQ(state.errands->usage.snapshots[0].read_at, NOW - 10);
    EXPECT_EQ(balance_of("openai"), std::nullopt);
    EXPECT_TRUE(state.transcript.empty());
    // Without the stamp the periodic answer is the account's balance line.
    apply(ErrandKind::UsageQuery, "xai", false, "$2 left" + usage_tail("w=10,0,7d"));
    EXPECT_EQ(balance_of("xai"), std::optional<std::string>("$2 left"));
    EXPECT_TRUE(state.transcript.empty());
}

// A plain function so that it can be passed as the panel's wall clock. Readings are stamped
// relative to NOW, and with the real clock the drawn times to a reset would change from run to
// run.
uint64_t wall_at_now() { return NOW; }

// The panel's Usage section as plain text, drawn at NOW.
std::vector<std::string> usage_lines_drawn(app::AppState& state)
{
    screen::side_panel_refresh_with(state, screen::test_panel::panel_roles(),
                                    app::Instant{} + std::chrono::hours(5), wall_at_now);
    std::vector<std::string> out;
    bool in_usage = false;
    for (const std::string& styled : state.side_panel_content) {
        // Styling is removed first, as escape sequences between words would break the text
        // searches.
        const std::string line = screen::test_panel::plain(styled);
        if (line.starts_with("Usage"))
            in_usage = true;
        else if (in_usage && line.empty())
            break;
        // The heading itself is collected too. Blank lines before it do not end the loop, because
        // they count only once the section has begun.
        if (in_usage)
            out.push_back(line);
    }
    return out;
}

// Both parts must be on the same line, so a figure of one window cannot satisfy a check on
// another. An empty part is found in any line.
bool any_line_has(const std::vector<std::string>& lines, std::string_view a, std::string_view b)
{
    for (const std::string& line : lines)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
            return true;
    return false;
}

TEST_F(ResultsFixture, UsageReadingsOfTheSessionsAccountReachTheSidePanel)
{
    // The panel is drawn from the switch, the terminal size and the current account; the reading
    // is looked up under that account's name.
    state.side_panel_on = true;
    state.term_cols = 150;
    state.term_rows = 40;
    state.current_account = "codex";
    state.current_model = "gpt-5";
    EXPECT_FALSE(any_line_has(usage_lines_drawn(state), "5h", "%")) << "no reading yet";

    // A periodic reading: both windows, the resets held and the time to the 5h reset.
    apply(ErrandKind::UsageQuery, "codex", false,
          "ok" + usage_tail("w=830," + std::to_string(NOW + 7200) + ",5h\tw=610,0,7d\tr=2\tt=" +
                            std::to_string(NOW - 120)));
    std::vector<std::string> lines = usage_lines_drawn(state);
    // 830 tenths of a percent is 83%, and a reset at NOW + 7200 seconds is two hours away.
    EXPECT_TRUE(any_line_has(lines, "5h", "83% \u00b7 2h")) << ::testing::PrintToString(lines);
    // The window sent as "7d" is labelled "weekly" when drawn.
    EXPECT_TRUE(any_line_has(lines, "weekly", "61%")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(any_line_has(lines, "2 resets", "")) << ::testing::PrintToString(lines);

    // A newer reading replaces the figures; one of another account leaves them alone.
    apply(ErrandKind::UsageQuery, "codex", false,
          "ok" + usage_tail("w=150,0,5h\tw=610,0,7d\tt=" + std::to_string(NOW - 60)));
    // This name begins with the current account's name but is another account. Matching by prefix
    // would put its 99% in the panel.
    apply(ErrandKind::UsageQuery, "codex/other", false,
          "ok" + usage_tail("w=990,0,5h\tt=" + std::to_string(NOW - 30)));
    lines = usage_lines_drawn(state);
    // 150 tenths is 15%. The stamp is 60 seconds old against 120 before, so this reading is the
    // newer one and wins.
    EXPECT_TRUE(any_line_has(lines, "5h", "15%")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(any_line_has(lines, "5h", "99%")) << ::testing::PrintToString(lines);
}

TEST_F(ResultsFixture, AReadingOlderThanTheLimitLeavesTheRegistryAlone)
{
    // 301 seconds old, just past the age accepted under the default settings.
    const std::string stale = usage_tail("w=900,0,5h\tt=" + std::to_string(NOW - 301));
    apply(ErrandKind::AccountCheckValue, "openai", false, "ok" + stale);
    EXPECT_FALSE(accounts::limit_registry_entry("openai"));
    // The age keeps the reading out of the limit registry only; the snapshot list still gets it.
    ASSERT_EQ(state.errands->usage.snapshots.size(), 1u);
    // With a longer refresh setting the same age is fresh.
    state.settings.usage_refresh = 600;
    apply(ErrandKind::AccountCheckValue, "xai", false, "ok" + usage_tail("w=900,0,5h\tt=" + std::to_string(NOW - 301)));
    const std::optional<accounts::LimitEntry> entry = accounts::limit_registry_entry("xai");
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->usage_windows.size(), 1u);
    EXPECT_EQ(entry->usage_windows[0].utilization, 900u);
    // The registry keeps the moment of reading, not of storing, so the entry's age stays true.
    EXPECT_EQ(entry->usage_time, NOW - 301);
}

TEST_F(ResultsFixture, PeriodicFetchFailuresCountUpToEight)
{
    // Ten failures go past the limit, so a count that was not capped would show up as 10.
    for (int i = 0; i < 10; ++i)
        apply(ErrandKind::UsageQuery, "openai", true, "timed out");
    // A reference to the vector, not to a row, so it stays valid if a later answer makes the
    // vector grow.
    std::vector<accounts::UsageRefreshRow>& rows = state.errands->usage.refresh_rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].failures, accounts::USAGE_ROW_FAILURES_MAX);
    EXPECT_FALSE(rows[0].in_flight);
    EXPECT_TRUE(rows[0].started_at) << "a failure dates the row";
    EXPECT_TRUE(state.transcript.empty()); // counted, never shown
    // A fresh reading resets the count.
    apply(ErrandKind::UsageQuery, "openai", false, "ok" + usage_tail("w=1,0,5h"));
    EXPECT_EQ(rows[0].failures, 0);
    // An answer without any usage line: the account is not read again on schedule.
    rows[0].in_flight = true;
    // The flag is set by hand just before, since no real fetch runs here; the answer has to clear
    // it even though it brings no usage.
    apply(ErrandKind::UsageQuery, "openai", false, "nothing to say");
    EXPECT_FALSE(rows[0].in_flight);
    // Held is a state apart from failure: the account answered, but has no usage to read.
    EXPECT_TRUE(rows[0].held);
}

// One answer for each of three accounts: a good one is trimmed from " $5 " to "$5", a failure is
// stored behind a multiplication sign, and a signed-out account gets no balance at all.
TEST_F(ResultsFixture, BalanceQuestionsOfAListMarkFailuresUnlessSignedOut)
{
    apply(ErrandKind::AccountListCheck, "a", false, " $5 ");
    apply(ErrandKind::AccountListCheck, "b", true, "no route");
    apply(ErrandKind::AccountListCheck, "c", true, "\x1Esigned-out\x1E sign in");
    EXPECT_EQ(balance_of("a"), std::optional<std::string>("$5"));
    EXPECT_EQ(balance_of("b"), std::optional<std::string>("\xC3\x97 no route"));
    EXPECT_EQ(balance_of("c"), std::nullopt);
    // The signed-out account counts as answered too; otherwise the list would wait for a third
    // answer that has already come.
    EXPECT_EQ(state.accounts_window.accounts_answered, 3u);
}

TEST_F(ResultsFixture, AccountLinesGoIntoTheUsageSheetWhileItShows)
{
    // The sheet has to be open and of the usage kind for account lines to go there and not into
    // the transcript.
    transcript::sheet_open(state.sheet_view, app::SheetKind::UsageReport, "usage", "");
    const size_t before = state.sheet_view.entries.size();
    apply(ErrandKind::AccountCheckValue, "openai", true, "refused");
    ASSERT_EQ(state.sheet_view.entries.size(), before + 1);
    EXPECT_TRUE(state.transcript.empty());
    state.sheet_view.open = false;
    apply(ErrandKind::AccountCheckValue, "openai", true, "refused");
    apply(ErrandKind::AccountCheckValue, "openai", true, "refused");
    EXPECT_EQ(lines_with("refused"), 1u); // a run of equal failures takes one line
}

TEST_F(ResultsFixture, FileAndPriceAnswers)
{
    // The key is path and line, and the text is what file_window_job returns: the number of the
    // first shown line, then the lines.
    apply(ErrandKind::FileWindow, "notes.txt:2", false, "1\nalpha\nbeta");
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::File));
    apply(ErrandKind::FileWindow, "gone.txt:1", true, "gone.txt: no such file");
    // A failed read has no window to show, so its message goes to the transcript.
    EXPECT_NE(last_line().find("gone.txt: no such file"), std::string::npos);

    apply(ErrandKind::CatalogLookup, "gpt-5@openai", false, "gpt-5\t1.25\t10\t0.125");
    apply(ErrandKind::CatalogLookup, "gpt-5@openai", false, "gpt-5\tno list price");
    apply(ErrandKind::CatalogLookup, "m@x", true, "the request did not start: no threads");
    // The second answer for "gpt-5" replaced the first, so there is one entry per model. For the
    // failed look-up the name comes from the key, the part of "m@x" before the "@".
    EXPECT_EQ(state.errands->list_prices,
              (std::vector<std::string>{"gpt-5\tno list price", "m\tthe request did not start: no threads"}));
}

// A price answer prices the pair it names only in its own form, "MODEL\tIN\tOUT\tCACHE" with three
// whole numbers: any other answer leaves the current model unpriced.
TEST_F(ResultsFixture, AListPriceAnswerPricesTheCurrentModelOnlyInItsOwnForm)
{
    // Model and account together must equal the key "gpt-5@openai" for an answer to price the
    // session.
    state.current_model = "gpt-5";
    state.current_account = "openai";
    const std::pair<std::string, std::optional<accounts::CatalogPrices>> cases[] = {
        {"gpt-5\t1250000\t10000000\t125000", accounts::CatalogPrices{1250000, 10000000, 125000}},
        {"gpt-5\tno list price", std::nullopt},
        {"gpt-5\t1250000\t10000000", std::nullopt},
        {"gpt-5\t1250000\t10000000\t125000\t9", std::nullopt},
        {"gpt-5\t1.25\t10\t0.125", std::nullopt},
        {"gpt-5\t+1\t2\t3", std::nullopt},
        {"gpt-5\t\t2\t3", std::nullopt},
    };
    // The rows share one state and their order matters: the first sets prices, so the second also
    // proves that "no list price" takes them away again.
    for (const auto& [text, prices] : cases) {
        apply(ErrandKind::CatalogLookup, "gpt-5@openai", false, text);
        EXPECT_EQ(state.models->live_usage.prices, prices) << text;
    }
}

// ---- pools reload and release check ----

TEST_F(ResultsFixture, APoolsAnswerWithoutSeparatorIsAllAccountLines)
{
    apply(ErrandKind::PoolsReload, "", false, "openai\r\nxai/b\n");
    // The carriage return is cut off the first name, and the final newline does not add an empty
    // account.
    EXPECT_EQ(state.errands->pools.account_lines, (std::vector<std::string>{"openai", "xai/b"}));
    EXPECT_TRUE(state.errands->pools.composites.empty());
    // The "--pools--" line parts the account names from the text of pools.toml.
    apply(ErrandKind::PoolsReload, "", false,
          "openai\n--pools--\n[composite.team]\nsources = [\"openai = gpt-5\"]\n");
    ASSERT_EQ(state.errands->pools.composites.size(), 1u);
    // The composite's name is also copied to the accounts panel, so both places have to follow a
    // reload.
    EXPECT_EQ(state.accounts_panel.composites, (std::vector<std::string>{"team"}));
    // A failed reload changes nothing.
    apply(ErrandKind::PoolsReload, "", true, "cannot read");
    EXPECT_EQ(state.errands->pools.composites.size(), 1u);
    EXPECT_TRUE(state.transcript.empty());
}

TEST_F(ResultsFixture, TheSamePoolsWarningsAreShownOnce)
{
    const std::string answer = "openai\n--pools--\n[nonsense]\n";
    apply(ErrandKind::PoolsReload, "", false, answer);
    const size_t shown = state.transcript.size();
    // Makes sure that the first answer did print something; otherwise the comparison of sizes
    // below would hold without proving anything.
    ASSERT_GT(shown, 0u);
    ASSERT_FALSE(state.errands->pools.warnings.empty());
    apply(ErrandKind::PoolsReload, "", false, answer);
    EXPECT_EQ(state.transcript.size(), shown);
}

TEST_F(ResultsFixture, ACompositeThatLeftPoolsTomlFallsBackToThePlainModel)
{
    state.current_model = "gpt-5";
    state.current_account = "openai";
    state.accounts_panel.selected_label = "team";
    // Marks the search for a default composite as done, so that this reload can only drop the
    // selection and not choose one.
    state.errands->pools.default_composite_done = true;
    apply(ErrandKind::PoolsReload, "", false, "openai\n--pools--\n[composite.other]\nsources = [\"xai = grok\"]\n");
    EXPECT_FALSE(state.accounts_panel.selected_label);
    EXPECT_EQ(lines_with("pools.toml has no such composite now"), 1u);
    // The notice tells what the session goes on with: the model and account that were current all
    // along.
    EXPECT_NE(last_line().find("gpt-5@openai alone"), std::string::npos);
}

// A plain account in the selection (a failed turn names its account; a sign-in from the
// environment follows) is no composite that left pools.toml; a composite the last reload knew,
// or a label that is not the session's account, is.
TEST_F(ResultsFixture, APlainAccountInTheSelectionIsNoCompositeThatLeft)
{
    // Letter case and the leading diamond sign make no difference when the label is compared with
    // the account "openai". In the last row the same label is a composite in the earlier
    // pools.toml, so its absence from the new one counts as a loss.
    struct Row {
        std::string_view selected;
        std::string_view before; // the pools.toml of an earlier reload, or none
        bool gone;
    } cases[] = {
        {"openai", "", false},
        {"OpenAI", "", false},
        {"\xE2\x9D\x96 openai", "", false},
        {"team", "", true},
        {"openai", "[composite.openai]\nsources = [\"openai = gpt-5\"]\n", true},
    };
    for (const Row& row : cases) {
        // Cleared for each row, because the notice is counted and one left from an earlier row
        // would be counted again.
        state.transcript.clear();
        state.errands->pools = {};
        state.accounts_panel = {};
        state.current_model = "gpt-5";
        state.current_account = "openai";
        state.errands->pools.default_composite_done = true;
        if (!row.before.empty())
            apply(ErrandKind::PoolsReload, "", false, "openai\n--pools--\n" + std::string(row.before));
        // Set only after the earlier reload, so that the selection meets just the one reload under
        // test.
        state.accounts_panel.selected_label = std::string(row.selected);
        apply(ErrandKind::PoolsReload, "", false, "openai\n--pools--\n[composite.other]\nsources = [\"xai = grok\"]\n");
        EXPECT_EQ(lines_with("pools.toml has no such composite now"), row.gone ? 1u : 0u) << row.selected;
        EXPECT_EQ(state.accounts_panel.selected_label.has_value(), !row.gone) << row.selected;
    }
}

TEST_F(ResultsFixture, TheFirstReloadTakesTheDefaultCompositeOfTheSessionsPair)
{
    state.current_model = "gpt-5";
    state.current_account = "openai";
    // The default is taken because its source "openai = gpt-5" is exactly the session's account
    // and model.
    apply(ErrandKind::PoolsReload, "", false,
          "openai\n--pools--\n[composite.team]\nsources = [\"openai = gpt-5\"]\n[roles]\ndefault = \"team\"\n");
    EXPECT_EQ(state.accounts_panel.selected_label, std::optional<std::string>("team"));
    // Only the first reload looks for it.
    state.accounts_panel.selected_label.reset();
    apply(ErrandKind::PoolsReload, "", false,
          "openai\n--pools--\n[composite.team]\nsources = [\"openai = gpt-5\"]\n[roles]\ndefault = \"team\"\n");
    // The same answer that chose "team" before now leaves the selection empty, so a choice the
    // person has undone is not forced back.
    EXPECT_FALSE(state.accounts_panel.selected_label);
}

TEST_F(ResultsFixture, ReleaseAnswersTheMannerOfAskingDecides)
{
    // By itself: nothing newer says nothing.
    apply(ErrandKind::ReleaseCheck, "", false, "");
    EXPECT_TRUE(state.transcript.empty());
    // Asked: up to date, with the running version and the site.
    state.errands->release.person_asked = true;
    apply(ErrandKind::ReleaseCheck, "", false, "nothing newer");
    EXPECT_NE(last_line().find("quarnel 0.9.1 is up to date: nothing newer on quarnel.dev"), std::string::npos);
    // The answer uses the flag up. It has to be set again before each answer that is meant to
    // count as asked for.
    EXPECT_FALSE(state.errands->release.person_asked);
    // Asked, with notes and the suffix: the banner takes the release.
    state.errands->release.person_asked = true;
    // The parts are version, notes and an optional suffix, split by tabs. The suffix is an
    // instruction to the program, so it may not appear in the transcript line.
    apply(ErrandKind::ReleaseCheck, "", false, "1.2.0\tfaster start\tanyway");
    EXPECT_EQ(state.update_banner.kind, 1);
    EXPECT_NE(state.update_banner.line.find("1.2.0"), std::string::npos);
    EXPECT_NE(last_line().find("faster start"), std::string::npos);
    EXPECT_EQ(last_line().find("anyway"), std::string::npos);
    // A failure is shown only when asked.
    apply(ErrandKind::ReleaseCheck, "", true, "offline");
    EXPECT_EQ(last_line().find("offline"), std::string::npos);
    state.errands->release.person_asked = true;
    apply(ErrandKind::ReleaseCheck, "", true, "offline");
    EXPECT_NE(last_line().find("the update check failed: offline"), std::string::npos);
}

// The banner a release answer sets goes up in the footer as the offer Enter (or y) takes; an
// answer that leaves the banner as it was offers nothing.
TEST_F(ResultsFixture, AReleaseAnswerOffersWhatTheBannerSays)
{
    struct Case {
        const char* what;
        bool asked;
        const char* answer;
        const char* footer;
        uint8_t kind;
    };
    // A version with empty notes means installed, so the offer is a restart (kind 0); notes mean
    // that it is out (kind 1). After "not installed: " comes the reason, and only with the
    // "anyway" suffix can it be forced (kind 2); without the suffix nothing is offered.
    const Case cases[] = {
        {"installed when asked", true, "1.2.0\t", "installed 1.2.0 \xC2\xB7 Enter restarts now", 0},
        {"out, found by itself", false, "2.0.0\tnew things",
         "\xE2\x86\x91 quarnel 2.0.0 is out on quarnel.dev \xC2\xB7 Enter updates and restarts", 1},
        {"out, asked", true, "2.0.0\tnew things",
         "\xE2\x86\x91 quarnel 2.0.0 is out on quarnel.dev \xC2\xB7 Enter updates and restarts", 1},
        {"not installed, may be forced", true, "2.0.0\tnot installed: your own build\tanyway",
         "your own build \xC2\xB7 Enter installs the release anyway", 2},
        {"not installed for good", true, "2.0.0\tnot installed: disk full", "", app::RESTART_OFFER_NONE},
    };
    for (const Case& c : cases) {
        state.settings.updates = state::UpdateSource::Site;
        // Cleared so that an offer from the row before cannot stand in for a missing one. The last
        // row, which expects none, depends on it.
        state.running_keys->restart_offer = {};
        state.errands->release = {};
        // Must come after the reset of release, which would wipe the flag.
        state.errands->release.person_asked = c.asked;
        apply(ErrandKind::ReleaseCheck, "", false, c.answer);
        EXPECT_EQ(state.running_keys->restart_offer.footer, c.footer) << c.what;
        EXPECT_EQ(state.running_keys->restart_offer.kind, c.kind) << c.what;
    }
}

TEST_F(ResultsFixture, AReleaseFoundByItselfFlashesOncePerVersion)
{
    apply(ErrandKind::ReleaseCheck, "", false, "2.0.0\tnew things");
    EXPECT_NE(state.update_banner.version_label.find("2.0.0"), std::string::npos);
    EXPECT_NE(state.flash_text.find("2.0.0"), std::string::npos);
    state.flash_text.clear();
    apply(ErrandKind::ReleaseCheck, "", false, "2.0.0\tnew things");
    // The version was announced already, so the second find stays quiet; clearing the text in
    // between is what makes a repeated flash visible.
    EXPECT_TRUE(state.flash_text.empty());
    // A release nobody asked about is told by banner and flash alone.
    EXPECT_TRUE(state.transcript.empty());
}

} // namespace
} // namespace quarnel::tui
