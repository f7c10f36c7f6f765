/*
 * Checks how a refused turn becomes an offer to sign in: whether an error calls for a sign-in for
 * a given account, how the hint reads, what showing it leaves in the state, and which outcome
 * starts the sign-in. Accounts are either plain, such as "openai" or "acme/work", or belong to an
 * outside agent, such as "claude-code" or "agy-cli/work". That split decides both which error
 * wording counts and which outcome tag comes back. The first two tests pass only strings; the
 * others share an AppState.
 */
#include "app/signin_offer.h"
#include "app/app_state.h"
#include "app/confirm_state.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

namespace {

constexpr std::string_view POLICY =
    "the request was blocked by the provider's policy; the same request again gets the same refusal";

} // namespace

// The theme's strings are emptied so that transcript lines carry no colour codes and can be
// compared whole.
struct SignInOffer : ::testing::Test {
    AppState state;
    Instant now = Instant{} + std::chrono::hours(1);
    void SetUp() override
    {
        state.theme.reset.clear();
        for (std::string& style : state.theme.styles)
            style.clear();
    }
};

TEST(SignInRefusal, PhrasesAccountsAndThePolicyBlock)
{
    struct Case {
        std::string error;
        const char* account;
        bool wants;
    };
    // For an ordinary account a 401, a 403 or a key that was not accepted counts, and a 500 does
    // not. The policy text outranks a 401 in the same string, because signing in again would not
    // change that answer.
    const Case cases[] = {
        {"openai: the provider answered 401: bad key", "openai", true},
        {"the provider answered 403", "acme/work", true},
        {"the key was not accepted by the provider", "openai", true},
        {"openai\nkey not accepted \xE2\x80\x94 `/login openai`", "openai", true},
        {"the provider answered 500", "openai", false},
        {std::string(POLICY) + "; the provider answered 401", "openai", false},
        // An outside agent's account says so in its own words, and only those count.
        {"the account needs a sign-in", "claude-code", true},
        {"the account needs a sign-in", "agy-cli/work", true},
        {"the provider answered 401", "agy-cli", false},
        // "claude-code/" with nothing after the slash is an ordinary account.
        {"the account needs a sign-in", "claude-code/", false},
        {"the provider answered 401", "claude-code/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal_wants_sign_in(c.error, c.account), c.wants) << c.error << " / " << c.account;
}

TEST(SignInHint, FirstOfferAndRepeat)
{
    EXPECT_EQ(signin_hint_text("openai", false),
              "Enter (or Ctrl+L) sign in to openai \xC2\xB7 F2 another model \xC2\xB7 the turn waits");
    EXPECT_EQ(signin_hint_text("openai", true), "Enter (or Ctrl+L) sign in to openai again");
}

TEST_F(SignInOffer, HintRemembersTheAccountAndAddsTheLine)
{
    // Starts at 1 so that the check for 0 below proves the call resets it.
    state.sign_in_repeat = 1;
    signin_hint_show(state, "acme/work", "Work");
    EXPECT_EQ(state.sign_in_wait_account, "acme/work");
    EXPECT_EQ(state.sign_in_repeat, 0);
    ASSERT_EQ(state.transcript.size(), 1u);
    // The line shows the display name "Work", while the state keeps the account "acme/work" that
    // the sign-in needs.
    EXPECT_EQ(state.transcript[0], "  Enter (or Ctrl+L) sign in to Work \xC2\xB7 F2 another model \xC2\xB7 the turn waits");
}

TEST_F(SignInOffer, SignInStartsTheRightSignInOrWaits)
{
    struct Case {
        const char* account;
        uint8_t tag;
        std::vector<std::string> texts;
    };
    // An outside agent's account is cut at the slash into two texts, the second empty when there
    // is no slash. "claude-code/" has nothing after it, so it stays whole and takes the ordinary
    // sign-in.
    const Case cases[] = {
        {"openai", OUTCOME_SIGN_IN, {"openai"}},
        {"claude-code", OUTCOME_OUTSIDE_AGENT_SIGN_IN, {"claude-code", ""}},
        {"agy-cli/work", OUTCOME_OUTSIDE_AGENT_SIGN_IN, {"agy-cli", "work"}},
        {"claude-code/", OUTCOME_SIGN_IN, {"claude-code/"}},
    };
    for (const Case& c : cases) {
        const KeyOutcome out = signin_start_for_account(state, c.account, now);
        EXPECT_EQ(out.variant, c.tag) << c.account;
        EXPECT_EQ(out.texts, c.texts) << c.account;
    }
    // While a turn runs nothing starts: the account waits for the turn's end.
    state.turn_running = 1;
    const KeyOutcome waiting = signin_start_for_account(state, "openai", now);
    EXPECT_TRUE(waiting.is(UiActionKind::Nothing));
    EXPECT_TRUE(state.sign_in_after_turn);
    EXPECT_EQ(state.sign_in_wait_account, "openai");
    // A change of model under way: only the footer says why.
    state.turn_running = 0;
    // turn_running is back at 0, so what holds the sign-in here is the count of switches alone.
    state.switches_in_flight = 1;
    const KeyOutcome held = signin_start_for_account(state, "openai", now);
    EXPECT_TRUE(held.is(UiActionKind::Nothing));
    EXPECT_EQ(state.flash_text, "a change of model is under way: the accounts come after it");
}

