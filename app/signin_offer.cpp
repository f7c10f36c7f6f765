// app/signin_offer.cpp: the refusal test reads fixed phrases of the provider exchange's error
// texts; the outside agents' accounts (`claude-code`, `agy-cli`) say so in words of their own.
#include "app/signin_offer.h"

#include <array>

#include "app/notices.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"
#include "text/packed_texts.h"

namespace quarnel::app {

namespace {

// Found anywhere in an error, this text rules out a sign-in offer, since a new sign-in would not
// change the refusal.
constexpr std::string_view POLICY_BLOCK =
    "the request was blocked by the provider's policy; the same request again gets the same refusal";
constexpr std::string_view OUTSIDE_NEEDS_SIGN_IN = "the account needs a sign-in";
// Matched as substrings, so each must stay word for word as the error texts have it. The second
// stops at the opening backtick because what follows it varies.
constexpr auto KEY_REFUSALS = text::pack_texts([] {
    return std::array<std::string_view, 4>{
        "the key was not accepted",
        "key not accepted \xE2\x80\x94 `",
        "the provider answered 401",
        "the provider answered 403",
    };
});
constexpr auto OUTSIDE_AGENTS = text::pack_texts([] {
    return std::array<std::string_view, 2>{"claude-code", "agy-cli"};
});
constexpr std::string_view MODEL_CHANGE_UNDER_WAY = "a change of model is under way: the accounts come after it";

// The outside agent an account belongs to, with its alias: the bare name or "NAME/ALIAS" with an
// alias that is not empty.
struct OutsideAccount {
    std::string_view agent;
    std::string_view alias;
};
// "claude-code/work" gives the agent "claude-code" and the alias "work"; "claude-code" gives an
// empty alias; "claude-code/" and "claude-code2" give none. The alias borrows from `account`, so
// the result must not outlive that text.
std::optional<OutsideAccount> outside_account(std::string_view account)
{
    for (const std::string_view agent : OUTSIDE_AGENTS) {
        if (account == agent)
            return OutsideAccount{agent, {}};
        // The size test comes first: it demands at least one character after the slash and keeps
        // the index of the slash in range.
        if (account.size() > agent.size() + 1 && account.starts_with(agent) && account[agent.size()] == '/')
            return OutsideAccount{agent, account.substr(agent.size() + 1)};
    }
    return std::nullopt;
}

KeyOutcome handled()
{
    return KeyOutcome::of(UiActionKind::Nothing);
}

// The meaning of `texts` depends on the tag: agent and alias for an outside agent, the account
// alone for an ordinary sign-in.
KeyOutcome with_tag(uint8_t tag, std::vector<std::string> texts)
{
    KeyOutcome out;
    out.variant = tag;
    out.texts = std::move(texts);
    return out;
}

// Setting a new account also restarts the repeat count, so a count from an earlier account does
// not carry over.
void remember(AppState& state, std::string_view account)
{
    state.sign_in_wait_account = std::string(account);
    state.sign_in_repeat = 0;
}

} // namespace

// The account decides which phrases count: an outside agent's error is tested only for its own
// sentence, so "the provider answered 401" gives false for "claude-code" but true for an ordinary
// account.
bool refusal_wants_sign_in(std::string_view error, std::string_view account)
{
    // Comes first so that a policy block wins even when the same error also holds one of the key
    // phrases.
    if (error.find(POLICY_BLOCK) != std::string_view::npos)
        return false;
    if (outside_account(account))
        return error.find(OUTSIDE_NEEDS_SIGN_IN) != std::string_view::npos;
    for (const std::string_view phrase : KEY_REFUSALS)
        if (error.find(phrase) != std::string_view::npos)
            return true;
    return false;
}

std::string signin_hint_text(std::string_view account_name, bool again)
{
    return again ? state::translate_filled("Enter (or Ctrl+L) sign in to {} again", {account_name})
                 : state::translate_filled("Enter (or Ctrl+L) sign in to {} \xC2\xB7 F2 another model \xC2\xB7 the turn waits",
                                           {account_name});
}

// `account` is what gets remembered for the sign-in; `shown_name` appears only in the notice.
void signin_hint_show(AppState& state, std::string_view account, std::string_view shown_name)
{
    remember(state, account);
    app_push_notice(state, "  " + signin_hint_text(shown_name, false), NoticeStyle{}, 0);
}

// The order of the checks matters: a running turn postpones the sign-in by remembering the account
// and setting a flag, while a model change under way only flashes a message and remembers nothing,
// so the person has to ask again. Only past both does the caller get a sign-in outcome.
KeyOutcome signin_start_for_account(AppState& state, std::string_view account, Instant now)
{
    if (state.turn_running != 0) {
        remember(state, account);
        state.sign_in_after_turn = true;
        return handled();
    }
    if (state.switches_in_flight != 0) {
        flash_for(state, std::string(state::translate_ui_text(MODEL_CHANGE_UNDER_WAY)), now);
        return handled();
    }
    // A pick still pending from an earlier sign-in is dropped before a new one starts.
    if (state.models->sign_in_sources)
        state.models->sign_in_sources->pending_pick.reset();
    if (const std::optional<OutsideAccount> outside = outside_account(account))
        return with_tag(OUTCOME_OUTSIDE_AGENT_SIGN_IN, {std::string(outside->agent), std::string(outside->alias)});
    // "claude-code/" with nothing after the slash is an account like any other.
    return with_tag(OUTCOME_SIGN_IN, {std::string(account)});
}

} // namespace quarnel::app
