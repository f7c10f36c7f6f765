/*
 * Closes a turn on the UI side and picks the effect that follows. app_turn_ended takes the end
 * report; a failure goes first through turn_failure_show, which marks the models record, prints
 * the error and may offer a sign-in, while limit_reset_decorate adds the reset hint. turn_finish
 * has to run after that, because it reads the failed and limit marks set on the way. The action it
 * returns becomes an AppEffect, and the follow-ups are settled last. All steps work on the shared
 * AppState.
 */
#include "app/limits/turn_ended.h"

#include "app/follow_ups_apply.h"
#include "app/goal_results.h"

#include "agent/context/overflow_words.h"
#include "agent/goals/goal_json.h"
#include "app/app_hooks.h"
#include "app/limits/turn_finish.h"
#include "app/signin_offer.h"
#include "app/auto_turns.h"
#include "app/swarm_board_render.h"
#include "state/lang/lang.h"
#include "state/lang/lines.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "app/models/models_state.h"

#include <array>

namespace quarnel::app {

namespace {

// Kept in lower case because limit_reset_decorate searches an ASCII-lowered copy of the message; a
// capital letter here would never match.
constexpr auto MET_LIMIT_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"usage limit", "hit your limit", "hour limit reached",
                                           "weekly limit reached"};
});
// Found by exact match in the failure text, so the wording and the leading "; " must equal what
// that text carries.
constexpr std::string_view GENERIC_HINT = "; a limit reset, if the plan holds one: /usage reset";
constexpr std::string_view CLAUDE_USAGE_LINE =
    "Claude's limit resets, where the plan holds them, are used at https://claude.ai → Settings → Usage — Enter on "
    "↺ in the sidebar opens it";
constexpr std::string_view KEY_NOT_ACCEPTED = "key not accepted — `";

bool is_anthropic_account(std::string_view account)
{
    // Without a slash, find gives npos and substr keeps the whole name, so "anthropic" and
    // "anthropic/work" both give "anthropic".
    const std::string_view provider = account.substr(0, account.find('/'));
    return provider == "anthropic" || provider == "claude-code";
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: an empty string is found at every position and the
    // loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// N is the effect's position in the variant, a compile-time constant because it selects the
// alternative's type. The action's tag is not carried over; from here on the position tells the
// kind.
template <uint8_t N>
AppEffect window_slot(UiAction&& action)
{
    return AppEffect(std::in_place_index<N>, EffectSlot<N>{std::move(action.texts), std::move(action.numbers), std::move(action.job)});
}

void error_lines(AppState& state, std::string_view message)
{
    const std::string prefix(state::translate_ui_text("error: "));
    size_t begin = 0;
    // Runs at least once, so an empty message still shows the bare prefix. Two lines x and y come
    // out as "error: x" and "y"; a trailing newline adds an empty line.
    for (bool first = true;; first = false) {
        const size_t end = message.find('\n', begin);
        const std::string_view line = message.substr(begin, end == std::string_view::npos ? message.npos : end - begin);
        std::string shown = first ? prefix : std::string();
        if (text::text_is_terminal_safe(line))
            shown += line;
        else
            text::push_sanitized_text(line, shown);
        turn_line_push(state, render::ThemeRole::Error, shown);
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
}

} // namespace

void turn_failure_show(AppCtx& ctx, const std::string& failure)
{
    AppState& state = *ctx.state;
    if (ctx.hooks && ctx.hooks->clear_turn_handles)
        ctx.hooks->clear_turn_handles(state);
    // Must come before turn_finish, which copies the limit mark set in here into the retry inputs.
    const std::string decorated = limit_reset_decorate(state, failure);
    state.models->last_turn_failed = true;
    state.models->last_failure_class = agent::provider_error_rate_or_overflow(decorated) ? 2 : 0;

    std::string message = agent::goal_provider_error_text(decorated);
    // None means no sign-in offer, an empty string an offer without extra words, any other text an
    // offer led by it. An installed hook decides alone, even when it answers none;
    // refusal_wants_sign_in is asked only without one.
    std::optional<std::string> refusal_hint;
    if (ctx.hooks && ctx.hooks->provider_refusal_hint)
        refusal_hint = ctx.hooks->provider_refusal_hint(state, message);
    else if (refusal_wants_sign_in(message, state.current_account))
        refusal_hint = std::string();
    // The offer below takes the place of the key advice, so the message is cut at its first
    // newline when the next line starts with that advice. A resumed turn gets no new offer and
    // keeps the advice.
    if (!state.models->turn_is_resumption && refusal_hint) {
        const size_t newline = message.find('\n');
        if (newline != std::string::npos && std::string_view(message).substr(newline + 1).starts_with(KEY_NOT_ACCEPTED))
            message.resize(newline);
    }
    const text::MaybeOwnedText translated = state::translate_text_lines(message);
    // The words the model wrote before the failure stay above it.
    if (ctx.hooks && ctx.hooks->live_answer_close)
        ctx.hooks->live_answer_close(state);
    error_lines(state, translated.view());

    if (!refusal_hint)
        return;
    // Read and cleared in one step: a resumed turn refused again ends the wait with a note instead
    // of asking in a loop, and the next refusal counts as a first one.
    const bool was_resumption = std::exchange(state.models->turn_is_resumption, false);
    if (was_resumption) {
        state.sign_in_wait_account.reset();
        turn_line_push(state, render::ThemeRole::Dim,
                  "  " + std::string(state::translate_ui_text("sign-in did not take: the turn stays where it stopped")));
        return;
    }
    state.sign_in_wait_account = state.current_account;
    state.models->sign_in_resume_turn = true;
    turn_line_push(state, render::ThemeRole::Dim,
              "  " + *refusal_hint +
                  state::translate_filled("Enter (or Ctrl+L) sign in to {} · F2 another model · the turn waits",
                                          {state.current_account}));
}

std::string limit_reset_decorate(AppState& state, std::string text)
{
    const std::string lower = text::ascii_lower(text);
    bool met = false;
    for (std::string_view word : MET_LIMIT_WORDS)
        met |= lower.find(word) != std::string::npos;
    if (!met)
        return text;
    UsagePanel& usage = state.models->usage_panel;
    // Set before the account is looked at, so the mark stands even when no hint is added.
    // turn_finish clears it after a turn that ended normally.
    usage.limit_met = true;
    if (is_anthropic_account(state.current_account))
        return text + "\n" + std::string(CLAUDE_USAGE_LINE);
    // The loop has no break: if several rows carry the account, the last one counts.
    const UsageWindowRow* row = nullptr;
    for (const UsageWindowRow& r : usage.windows)
        if (r.account == state.current_account)
            row = &r;
    if (!row || !row->resets_known)
        return text;
    // A count known to be zero takes the generic offer out; an unknown count, handled above,
    // leaves it in place.
    if (row->resets_left == 0) {
        replace_all(text, GENERIC_HINT, "");
        return text;
    }
    const std::string specific = row->resets_left == 1
                                     ? std::string("; 1 limit reset available: /usage reset uses it")
                                     : "; " + std::to_string(row->resets_left) +
                                           " limit resets available: /usage reset uses one";
    // With 3 resets left the generic hint becomes "; 3 limit resets available: /usage reset uses
    // one". Without that hint the same words go on a line of their own, and substr(2) drops the ";
    // ".
    if (text.find(GENERIC_HINT) != std::string::npos)
        replace_all(text, GENERIC_HINT, specific);
    else
        text += "\n" + specific.substr(2);
    return text;
}

MappedAction ui_action_to_window_effect(UiAction action)
{
    // The position is the tag plus 12 throughout: 42 goes to 54, 51 to 63. Each case is spelled
    // out because the template argument cannot be a runtime value.
    switch (action.variant) {
    case 42: return window_slot<54>(std::move(action));
    case 43: return window_slot<55>(std::move(action));
    case 44: return window_slot<56>(std::move(action));
    case 45: return window_slot<57>(std::move(action));
    case 46: return window_slot<58>(std::move(action));
    case 47: return window_slot<59>(std::move(action));
    case 48: return window_slot<60>(std::move(action));
    case 49: return window_slot<61>(std::move(action));
    case 50: return AppEffect(std::in_place_index<62>, EffectSlot<62>{});
    case 51: return window_slot<63>(std::move(action));
    default: return action;
    }
}

void turn_end_restart_timer(AppState& state, Instant now)
{
    // Each turn end sets the time anew: ends at second 10 and second 12 leave it due at 15, not
    // 13. When a restart is not allowed, an earlier due time is dropped too.
    if (update_idle_restart_allowed(state))
        state.update_banner.idle_restart_at = now + std::chrono::seconds(3);
    else
        state.update_banner.idle_restart_at.reset();
}

AppEffect app_turn_ended(AppCtx& ctx, std::optional<std::string> failure,
                         std::optional<std::vector<std::string>> suggestions, Instant now, uint64_t now_unix)
{
    AppState& state = *ctx.state;
    // Follow-ups come under an answer, not under a failure or a turn the person stopped.
    const bool answered = !failure && state.turn_running == 1;
    if (failure)
        turn_failure_show(ctx, *failure);

    turn_end_restart_timer(state, now);

    // Sets turn_running to 0, which is why `answered` is worked out before this call.
    UiAction next = turn_finish(ctx, failure, now, now_unix);
    AppEffect effect = EffectNone{};
    switch (next.variant) {
    case 2:
        effect = EffectStartTurn{next.job ? std::move(*next.job) : TurnJob{}};
        break;
    case 25:
    case 26:
    case 65:
        effect = ui_action_effect(std::move(next));
        break;
    case 42:
    case 43:
    case 44:
        // std::get throws if the action came back unmapped, so a tag added to these labels also
        // needs its case in ui_action_to_window_effect.
        effect = std::get<AppEffect>(ui_action_to_window_effect(std::move(next)));
        break;
    default:
        // The goal's view snapshot is the goal subsystem's; none is held here.
        // Posts that reached the swarm's lead during its turn start its next one.
        swarm_board_render(*state.swarm_board);
        // A failed turn wakes no swarm turn, so posts cannot start a new turn right on top of an
        // error.
        if (!failure)
            if (std::optional<TurnJob> wake = auto_swarm_turn(state, now))
                effect = EffectStartTurn{std::move(*wake)};
        break;
    }
    // The answer's follow-ups become the card, or a request for them is armed.
    followups_turn_closed(state, std::move(suggestions), answered);
    followups_turn_end(state, now);
    return effect;
}

} // namespace quarnel::app
