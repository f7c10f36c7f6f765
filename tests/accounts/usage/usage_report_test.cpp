// The usage report line of a quota snapshot, part by part, and the usage line it ends with.
#include "accounts/usage/usage_cache.h"
#include "accounts/usage/usage_line.h"
#include "accounts/usage/usage_report.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

using ai::Currency;
using ai::MoneyAmount;
using ai::QuotaSnapshot;
using ai::UsageWindowEntry;

// Builds quota snapshots by hand and compares the sentences rendered from them, first the money
// parts, then the windows, then the Russian wording. The last test covers the machine-readable
// line made from the same snapshot and parses it back. Wording depends on a global UI language,
// which LanguageScope sets for one test and restores. Every reset phrase is measured from this
// constant.
constexpr uint64_t REPORT_NOW = 1'000'000;

// Amounts are in millionths, so 2'500'000 is 2.50 USD.
MoneyAmount report_usd(int64_t millionths) { return MoneyAmount{millionths, Currency::Usd}; }

UsageWindowEntry report_window(std::string label, uint32_t permille, uint64_t reset_at = 0)
{
    UsageWindowEntry entry;
    entry.label = std::move(label);
    entry.used_permille = permille;
    // A reset time of 0 means unknown, and the flag is derived from it so that the two cannot
    // disagree.
    entry.reset_known = reset_at != 0 ? 1 : 0;
    entry.reset_at = reset_at;
    return entry;
}

// The UI language for one test, given back at its end.
struct LanguageScope {
    // Member initialisers run before the constructor's body, so this saves the old language before
    // the new one is set.
    state::UiLanguage before = state::ui_language();
    explicit LanguageScope(state::UiLanguage language) { state::set_ui_language(language); }
    ~LanguageScope() { state::set_ui_language(before); }
    // A copy would restore the language a second time, possibly in the middle of another test.
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};

TEST(UsageReportRender, MoneyPartsInTheirOrder)
{
    const LanguageScope english(state::UiLanguage::English);
    struct Case {
        QuotaSnapshot snapshot;
        std::string text;
    };
    std::vector<Case> cases;
    // An empty snapshot names no sum, and it reads the same as one marked spendable below.
    cases.push_back({QuotaSnapshot{}, "usable; no sum was named"});
    {
        QuotaSnapshot s;
        s.spendable = ai::Spendable::Yes;
        cases.push_back({s, "usable; no sum was named"});
        s.spendable = ai::Spendable::No;
        cases.push_back({s, "cannot be spent from"});
    }
    {
        QuotaSnapshot s;
        s.balance = report_usd(4'000'000);
        s.ceiling = report_usd(10'000'000);
        cases.push_back({s, "4.00 USD left of 10.00 USD"});
        // Without a balance there is nothing to be left of the ceiling, so the ceiling is stated
        // by itself.
        s.balance = {};
        cases.push_back({s, "ceiling 10.00 USD"});
    }
    {
        QuotaSnapshot s;
        // The sign picks the wording: a negative overage is credit, shown without the minus.
        s.overage = report_usd(-2'500'000);
        cases.push_back({s, "2.50 USD in credit"});
        s.overage = report_usd(2'500'000);
        cases.push_back({s, "overage 2.50 USD"});
    }
    {
        QuotaSnapshot s;
        s.spend_items = {{"qwen-max", report_usd(3'000'000)}, {"other (no model)", report_usd(1'200'000)}};
        cases.push_back({s, "this month: qwen-max 3.00 USD, other (no model) 1.20 USD"});
        // The month's total goes before the colon when items follow. Once the items are cleared,
        // the same total becomes a plain "spent" part.
        s.spent_month = report_usd(4'200'000);
        cases.push_back({s, "this month 4.20 USD: qwen-max 3.00 USD, other (no model) 1.20 USD"});
        s.spend_items.clear();
        cases.push_back({s, "4.20 USD spent"});
        // Names from the provider's answer are shown with their controls made visible.
        s.spent_month = {};
        s.spend_items = {{"qwen\x1b[2J", report_usd(1'000'000)}};
        cases.push_back({s, "this month: qwen^[[2J 1.00 USD"});
        s.spend_items.clear();
        // A count of -1 means unlimited. The name carries escape and bell characters, which must
        // come out as ^[ and ^G.
        s.credits = {{"EVIL\x1b]0;T\x07", 5}, {"\x1b[31m", -1}};
        cases.push_back({s, "EVIL^[]0;T^G credits 5 · ^[[31m credits unlimited"});
    }
    {
        QuotaSnapshot s;
        s.balance = report_usd(1'000'000);
        s.grant = report_usd(500'000);
        s.allowance = report_usd(2'000'000);
        s.allowance_state = ai::ALLOWANCE_RENEWS;
        // 90 seconds are shown as 1 min, because partial minutes are cut off.
        s.allowance_reset_at = REPORT_NOW + 90;
        s.plan = "pro";
        s.acu_present = 1;
        s.acu_used = 3;
        s.acu_limit = 10;
        // A zero credit balance is still printed, in contrast to zero limit resets, which are left
        // out below.
        s.credits = {{"flex", -1}, {"boost", 0}};
        s.limit_resets = 3;
        cases.push_back({s, "1.00 USD left · 0.50 USD of that a grant · plan allowance: 2.00 USD left, resets in 1 min · "
                            "plan pro · ACU 3/10 used · flex credits unlimited · boost credits 0 · "
                            "3 limit resets — /usage reset"});
        s = {};
        s.limit_resets = 1;
        cases.push_back({s, "1 limit reset — /usage reset"});
        // With no resets held the part vanishes, and since nothing else is set the fallback
        // sentence returns.
        s.limit_resets = 0;
        cases.push_back({s, "usable; no sum was named"});
    }
    for (const Case& c : cases)
        EXPECT_EQ(usage_report_render_at("", c.snapshot, "", REPORT_NOW), c.text);
}

TEST(UsageReportRender, WindowsByShareCountsScopeAndReset)
{
    const LanguageScope english(state::UiLanguage::English);
    struct Case {
        UsageWindowEntry window;
        bool estimated;
        std::string text;
    };
    UsageWindowEntry counted = report_window("5h", 0, REPORT_NOW + 3 * 3600);
    // With this kind and both counts set, the text gives 12/50 and ignores the zero share.
    counted.kind = 1;
    counted.used_count = 12;
    counted.limit_count = 50;
    // Shares are cut to whole percents, so 999 permille reads 99% and not 100%, while 9 permille
    // becomes <1% to keep it apart from zero. An estimated window gets a tilde. A reset equal to
    // the current time is no longer mentioned.
    const Case cases[] = {
        {report_window("5h", 0), false, "5h 0% used"},
        {report_window("5h", 9), false, "5h <1% used"},
        {report_window("5h", 10), false, "5h 1% used"},
        {report_window("5h", 999), false, "5h 99% used"},
        {report_window("5h", 420), true, "5h ~42% used"},
        {report_window("week", 500, REPORT_NOW), false, "week 50% used"},
        {report_window("7d", 500, REPORT_NOW + 2 * 86400 + 3 * 3600), false, "7d 50% used, resets in 2 d 3 h"},
        {counted, false, "5h 12/50, resets in 3 h 0 min"},
        // A label is the provider's own text: its controls are shown, never sent to the terminal.
        {report_window("\x1b]0;PWNED\x07week", 500), false, "^[]0;PWNED^Gweek 50% used"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usage_window_text(c.window, c.estimated, REPORT_NOW), c.text) << c.window.label;

    QuotaSnapshot s;
    s.windows = {report_window("5h", 100), report_window("7d opus", 200), report_window("7d sonnet", 300, REPORT_NOW)};
    // Transient windows are shown as estimates with a tilde. The 5h one is left out: its reset has
    // come, and a regular 5h window already speaks for it.
    s.transient_windows = {report_window("5h", 400, REPORT_NOW), report_window("7d", 500)};
    EXPECT_EQ(usage_report_render_at("claude-code", s, "", REPORT_NOW),
              "5h 10% used · 7d opus 20% used · 7d sonnet 30% used · 7d ~50% used");
    // Naming a sonnet model removes the opus window. 5h and 7d name no model, so they stay.
    EXPECT_EQ(usage_report_render_at("claude-code", s, "claude-sonnet-4-5", REPORT_NOW),
              "5h 10% used · 7d sonnet 30% used · 7d ~50% used");
}

TEST(UsageReportRender, RussianLabelsAndParts)
{
    const LanguageScope russian(state::UiLanguage::Russian);
    QuotaSnapshot s;
    // Only recognised time labels are translated: "primary" passes through unchanged, and in "5h
    // opus" just the leading 5h changes.
    s.windows = {report_window("30m", 100), report_window("week", 200), report_window("primary", 300), report_window("5h opus", 400, REPORT_NOW + 60)};
    EXPECT_EQ(usage_report_render_at("", s, "", REPORT_NOW),
              "30мин 10% использовано · неделя 20% использовано · primary 30% использовано · "
              "5ч opus 40% использовано, сброс через 1 мин");
    EXPECT_EQ(usage_report_render_at("", QuotaSnapshot{}, "", REPORT_NOW), "можно тратить; сумма не названа");
}

TEST(UsageReportLine, CarriesMoneyResetsAndBothWindowKinds)
{
    QuotaSnapshot s;
    s.balance = report_usd(3'500'000);
    s.spent_month = report_usd(1'000'000);
    s.limit_resets = 2;
    s.top_level_only = 1;
    // The share of 1200 is written as 1000, so the cap applies when writing as well as when
    // parsing.
    s.windows = {report_window("5h", 1200, 5000)};
    s.transient_windows = {report_window("7d Sonnet, extended", 300)};
    const std::string line = usage_report_line("claude-code", s, "me@example.com");
    // Regular windows become w fields and transient ones k fields, top_level_only becomes p=1, and
    // an unknown reset is written as 0.
    EXPECT_EQ(line, "\x1Eusage\te=me@example.com\tr=2\tm=3.50 USD left\ts=1.00 USD spent\tp=1\tw=1000,5000,5h"
                    "\tk=300,0,7d Sonnet, extended");
    // The marker is cut off first, because the parser takes only the fields after it.
    const UsageSnapshot back = usage_snapshot_parse("claude-code", line.substr(USAGE_MARKER.size()), REPORT_NOW);
    EXPECT_EQ(back.money, "3.50 USD left");
    EXPECT_EQ(back.resets_held, 2u);
    // Ends the test if a window is missing, as the lines below index into the list.
    ASSERT_EQ(back.windows.size(), 2u);
    EXPECT_EQ(back.windows[1].label, "7d Sonnet, extended");
    EXPECT_EQ(back.windows[1].kind, UsageWindowKind::K);

    QuotaSnapshot spent_only;
    spent_only.spent_month = report_usd(1'000'000);
    // With no balance to report, the spent sum moves into the m field and there is no s field. An
    // empty e-mail leaves out e altogether.
    EXPECT_EQ(usage_report_line("x", spent_only, ""), "\x1Eusage\tm=1.00 USD spent");
}

} // namespace
} // namespace quarnel::accounts
