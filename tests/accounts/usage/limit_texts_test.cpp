// The texts of spent accounts and of the limits switch.
#include "accounts/usage/limit_texts.h"
#include "state/lang/lang.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::accounts;

namespace {

// Compares the built limit texts word for word, separators included. Statuses come either from the
// registry, filled by recording a hit or a usage reading, or are put together by hand to reach
// states such as an episode that no longer exists. The registry is emptied around the tests that
// look up episode names. The last test changes the interface language, which is shared by the
// process, and sets it back to English at its end.
constexpr uint64_t T = 5'000'000;

// A status text looks up its episode's scope in the registry. Leftovers from another test could
// add a name such as "(opus)" to a status built by hand.
class LimitTexts : public ::testing::Test {
protected:
    void SetUp() override { quarnel::test::limit_registry_reset(); }
    void TearDown() override { quarnel::test::limit_registry_reset(); }
};

TEST(LimitDuration, RoundsDownToTheUnitsThatMatter)
{
    // Values are cut and never rounded up: 3599 seconds are 59m. At most two units are shown, so
    // 90060 seconds, a day, an hour and a minute, give "1d 1h". Minutes after an hour take two
    // digits.
    const std::pair<uint64_t, const char*> cases[] = {{0, "under a minute"}, {59, "under a minute"}, {60, "1m"},
                                                      {3599, "59m"},         {3600, "1h"},             {3660, "1h01m"},
                                                      {86400, "1d"},         {90000, "1d 1h"},         {90060, "1d 1h"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(limit_duration_text(seconds), text) << seconds;
}

TEST_F(LimitTexts, StatusSaysWhyAndWhen)
{
    // The scope is recorded as "Opus" but shown in lower case, the form the registry keeps. 7200
    // seconds later reads as 2h.
    limit_registry_record_hit("openai/work", "Opus", T + 7200, T);
    const AccountLimitStatus spent = account_limit_status("openai/work", "opus", T);
    EXPECT_EQ(limit_status_text(spent, T), "openai/work is spent (opus) (retry in 2h)");

    // 953 per mille is shown as whole percent, 95, and 3900 seconds as 1h05m. A window that is
    // only partly used says "resets" where an open limit says "retry".
    limit_registry_usage_refresh("xai/b", {{true, T + 3900, "5h", 953, UsageWindowKind::W}}, T);
    const AccountLimitStatus full = account_limit_status("xai/b", "grok-4", T);
    EXPECT_EQ(limit_status_text(full, T), "xai/b at 95% of 5h (resets in 1h05m)");

    // A window without a reset time leaves the bracket out.
    limit_registry_usage_refresh("xai/c", {{false, 0, "5h", 500, UsageWindowKind::W}}, T);
    EXPECT_EQ(limit_status_text(account_limit_status("xai/c", "grok-4", T), T), "xai/c at 50% of 5h");

    // The record is gone since: no name, still the retry time.
    AccountLimitStatus stale{OpenLimit{T + 60, 42}, std::nullopt, "deepseek"};
    EXPECT_EQ(limit_status_text(stale, T), "deepseek is spent (retry in 1m)");
    EXPECT_EQ(limit_status_text(AccountLimitStatus{std::nullopt, std::nullopt, "d"}, T), "d is spent");
}

TEST_F(LimitTexts, SwitchAndNoSwitchNotices)
{
    // The registry is empty here, so episode 1 has no name and the texts go from "spent" straight
    // to the retry time.
    const AccountLimitStatus status{OpenLimit{T + 120, 1}, std::nullopt, "openai/a"};
    EXPECT_EQ(limit_switch_text(status, {"openai/b", "gpt-5", false}, T),
              "limits: openai/a is spent (retry in 2m) \xE2\x86\x92 openai/b \xC2\xB7 cache starts cold");
    // The flag in the target marks a change of model. Only then are the model and the words about
    // it added; with false, the account stands alone even though a model is given.
    EXPECT_EQ(limit_switch_text(status, {"xai/c", "grok-4", true}, T),
              "limits: openai/a is spent (retry in 2m) \xE2\x86\x92 grok-4@xai/c \xC2\xB7 another model \xC2\xB7 "
              "cache starts cold");
    // 30 seconds ahead falls below the smallest unit, hence "under a minute".
    EXPECT_EQ(limit_no_switch_text(status, EarliestReset{"xai/c", T + 30}, T),
              "limits: openai/a is spent (retry in 2m), no eligible account to switch to \xE2\x80\x94 next recorded "
              "reset/retry: xai/c in under a minute");
    EXPECT_EQ(limit_no_switch_text(status, std::nullopt, T),
              "limits: openai/a is spent (retry in 2m), no eligible account to switch to \xE2\x80\x94 reset/retry "
              "time is unknown");
}

// A turn that leaves a reserve account names it and where the turn went, in the person's language.
TEST(LimitReserveReturn, NamesTheReserveAndTheTarget)
{
    struct Case {
        state::UiLanguage language;
        SwitchCandidate target;
        std::string text;
    };
    // Unlike the switch notice, this text never says "another model"; a changed model shows only
    // in the target's name. In the third case the model changed but is not known, so the account
    // stands alone.
    const Case cases[] = {
        {state::UiLanguage::English, {"openai/a", "gpt-5", false},
         "limits: back from the reserve openai/r \u2192 openai/a \u00b7 cache starts cold"},
        {state::UiLanguage::English, {"xai/c", "grok-4", true},
         "limits: back from the reserve openai/r \u2192 grok-4@xai/c \u00b7 cache starts cold"},
        {state::UiLanguage::English, {"xai/c", std::nullopt, true},
         "limits: back from the reserve openai/r \u2192 xai/c \u00b7 cache starts cold"},
        {state::UiLanguage::Russian, {"openai/a", "gpt-5", false},
         "\u043b\u0438\u043c\u0438\u0442\u044b: \u043d\u0430\u0437\u0430\u0434 \u0438\u0437 "
         "\u0440\u0435\u0437\u0435\u0440\u0432\u0430 openai/r \u2192 openai/a \u00b7 \u043a\u044d\u0448 "
         "\u043d\u0430\u0447\u043d\u0451\u0442\u0441\u044f \u0441 \u043d\u0443\u043b\u044f"},
    };
    for (const Case& c : cases) {
        state::set_ui_language(c.language);
        EXPECT_EQ(limit_reserve_return_text("openai/r", c.target), c.text) << c.target.account;
    }
    // Russian is set first so that the scope below has something to override.
    state::set_ui_language(state::UiLanguage::Russian);
    {
        // While this object lives texts come out in English, whatever language is set.
        state::LangEnglishOnlyScope english;
        EXPECT_EQ(limit_reserve_return_text("openai/r", {"openai/a", "gpt-5", false}),
                  "limits: back from the reserve openai/r \u2192 openai/a \u00b7 cache starts cold");
    }
    // The language outlives this test, and other tests expect English without setting it.
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
