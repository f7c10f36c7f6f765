/*
 * Builds the actions that change the model or account, and picks the source a composite runs on.
 * Requests pass through app_switch_model: a composite label is resolved by trying
 * composite_pick_source under ever looser conditions, while any other reference drops the selected
 * composite. A finished sign-in enters at app_sign_in_result, which resumes the waiting turn,
 * switches back through app_switch_model or only announces the account. These paths share AppState
 * fields for the awaited account, the way back and the effort levels, so the order in which they
 * are read and cleared matters.
 */
#include "app/models/model_switch.h"
#include "accounts/usage/active_account.h"
#include "accounts/usage/backend_usability.h"

#include "app/app_hooks.h"
#include "app/models/model_ref_rules.h"
#include "accounts/usage/limit_registry.h"
#include "app/notices.h"
#include "platform/file.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/models/models_state.h"
#include "app/errand_state.h"

#include <algorithm>

namespace quarnel::app {

namespace {

constexpr std::string_view AFTER_TURN_NOTICE = "the model will change after the turn: {}";
constexpr std::string_view STILL_ASKS = "claude still asks for a sign-in";
constexpr std::string_view DID_NOT_TAKE = "sign-in did not take: {}";
constexpr std::string_view TURN_GOES_ON = "↻ {}: the turn goes on";
constexpr std::string_view SIGNED_IN_BACK = "{} is signed in again — F2 to go back";
constexpr std::string_view SIGNED_IN = "{} is signed in again";
constexpr std::string_view BACK_TO_IT = "↻ {} is signed in again: back to it, the cache starts cold";

void notice(AppState& state, const std::string& text, uint8_t status_kind = 0)
{
    app_push_notice(state, text, NoticeStyle{}, status_kind);
}

std::vector<std::string> known_accounts(const AppState& state)
{
    std::vector<std::string> known;
    for (const accounts::CredentialSource& row : state.models->credential_rows)
        known.push_back(row.address);
    return known;
}

bool model_usable(std::string_view model, std::string_view account)
{
    // The effort suffix is dropped first, so usability is asked for the base model whatever level
    // the name carries.
    return accounts::model_usable_with_config(account, ai::model_split_effort_suffix(model).base);
}

uint64_t unix_seconds_now()
{
    const int64_t ns = platform::wall_clock_ns();
    // A clock before the epoch counts as 0; the plain conversion to unsigned would turn it into a
    // huge time.
    return ns < 0 ? 0 : uint64_t(ns / 1'000'000'000);
}

// Resolves a composite label to one of its sources; none after a refusal notice.
std::optional<state::ModelRef> composite_resolve(AppState& state, const accounts::CompositeAccount& composite)
{
    const bool russian = state::lang_translates_now();
    if (composite.sources.empty()) {
        notice(state, accounts::composite_no_sources_message(composite.name, russian));
        return std::nullopt;
    }
    const std::vector<std::string> known = known_accounts(state);
    const uint64_t now_s = unix_seconds_now();
    const std::vector<accounts::CompositeCandidate> candidates = accounts::account_resolve_for_turn(composite, known, now_s);
    std::optional<accounts::CompositeCandidate> chosen;
    // Each pass pairs a window mode with strictness, from a source with no open window to one
    // whose windows are ignored. Candidate order decides only within a pass, so a later source
    // that meets a stricter pass beats an earlier one that needs a looser one.
    const std::pair<uint8_t, bool> passes[] = {{0, true}, {1, true}, {1, false}, {2, false}};
    for (auto [mode, strict] : passes)
        if ((chosen = composite_pick_source(candidates, now_s, mode, strict)))
            break;
    // When limits, sign-out marks or account states rule out every candidate, the first one whose
    // model is usable is taken anyway; the refusal below is left for composites without even that.
    if (!chosen)
        for (const accounts::CompositeCandidate& c : candidates)
            if (model_usable(c.model, c.account)) {
                chosen = c;
                break;
            }
    if (!chosen) {
        notice(state, accounts::composite_unavailable_message(composite, russian));
        return std::nullopt;
    }
    if (composite.policy != accounts::CompositePolicy::Sticky)
        accounts::composite_cursor_store(composite.name, chosen->model, chosen->account);
    // A word that does not parse leaves the remembered level as it was. This runs before
    // app_switch_model looks at the model name, so on an antigravity account a level in the name's
    // suffix replaces the one set here.
    if (auto word = accounts::composite_effort_for(composite, chosen->account, chosen->model, known))
        if (auto level = ai::effort_parse_word(*word))
            app_set_model_option(state, chosen->model, *level);
    // The worker reads the composite the session runs on from the process-wide cell.
    state.accounts_panel.selected_label = composite.name;
    accounts::active_account_set(composite.name);
    state::ModelRef ref;
    ref.model = chosen->model;
    if (auto address = state::account_address_parse(chosen->account))
        ref.account = std::move(*address);
    return ref;
}

void clear_selected_account(AppState& state)
{
    state.accounts_panel.selected_label.reset();
    // The panel's label and the process-wide cell are cleared together, as composite_resolve sets
    // them together; clearing one alone would leave the window and the worker with different
    // composites.
    accounts::active_account_set(std::nullopt);
}

std::string_view base_name(std::string_view model)
{
    // The reference split removes the suffix only for an antigravity account, so the second split
    // is needed for the others. The result is a view into the argument and must not outlive it.
    const ModelRefTexts split = model_ref_split(model);
    return ai::model_split_effort_suffix(split.model).base;
}

} // namespace

accounts::SwitchMode app_limits_switch_mode(state::LimitsSwitch mode)
{
    switch (mode) {
    case state::LimitsSwitch::Off: return accounts::SwitchMode::Off;
    case state::LimitsSwitch::Ask: return accounts::SwitchMode::Ask;
    case state::LimitsSwitch::Auto:
    case state::LimitsSwitch::Unset: return accounts::SwitchMode::Auto;
    }
    // Reached only by a value outside the enumerators, which is treated like Unset.
    return accounts::SwitchMode::Auto;
}

namespace {

// The accounts a composite's provider-wide sources stand for: the account lines of the last
// accounts reload, else the machine's accounts as the window read them. Before either was read,
// the session's own account and the accounts the composites name stand in, so that the pair the
// session runs on is found among the composite's pairs.
std::vector<std::string> rotation_known_accounts(const AppState& state)
{
    std::vector<std::string> known = state.errands->pools.account_lines;
    if (known.empty())
        known = known_accounts(state);
    if (!known.empty())
        return known;
    // Skips empty names and duplicates and keeps the order of arrival, so the session's own
    // account comes first if it has one.
    const auto add = [&](std::string_view account) {
        if (!account.empty() && std::find(known.begin(), known.end(), account) == known.end())
            known.emplace_back(account);
    };
    add(state.current_account);
    for (const accounts::CompositeAccount& composite : state.models->composites)
        for (const accounts::CompositeSource& source : composite.sources) {
            for (const std::string& account : source.accounts)
                add(account);
            // A source account without a "/" names a whole provider rather than one account, so it
            // is not added.
            if (source.account.find('/') != std::string::npos)
                add(source.account);
        }
    return known;
}

} // namespace

accounts::AccountsConfig app_rotation_snapshot(const AppState& state)
{
    accounts::AccountsConfig config;
    config.known = rotation_known_accounts(state);
    config.composites = state.models->composites;
    config.current_label = state.accounts_panel.selected_label;
    config.mode = app_limits_switch_mode(state.settings.limits_switch);
    // Without a configured threshold, the default that AccountsConfig starts with stays.
    config.switch_at = state.settings.limits_switch_at.value_or(config.switch_at);
    return config;
}

void app_set_model_option(AppState& state, std::string_view model, ai::EffortLevel level)
{
    const std::string_view base = base_name(model);
    if (base.empty())
        return;
    // Overwriting the entry in place keeps one level per base name, which app_model_option relies
    // on when it returns the first match.
    for (ModelEffort& entry : state.models->model_efforts)
        if (entry.base == base) {
            entry.level = level;
            return;
        }
    state.models->model_efforts.push_back({std::string(base), level});
}

std::optional<ai::EffortLevel> app_model_option(const AppState& state, std::string_view base)
{
    // The name is compared as given, so a caller must already have removed the account and the
    // effort suffix.
    for (const ModelEffort& entry : state.models->model_efforts)
        if (entry.base == base)
            return entry.level;
    return std::nullopt;
}

std::optional<accounts::CompositeCandidate> composite_pick_source(std::span<const accounts::CompositeCandidate> candidates,
                                                                  uint64_t now_s, uint8_t window_mode, bool strict)
{
    for (const accounts::CompositeCandidate& c : candidates) {
        // These checks and the two after them hold in every mode; a looser pass relaxes only the
        // strict test and the window tests below.
        if (accounts::limit_registry_model_limited(c.account, c.model, now_s) ||
            accounts::limit_registry_account_state(c.account) != 0)
            continue;
        if (account_provider(c.account) == "agy-cli" && accounts::signed_out_is_marked("agy-cli"))
            continue;
        if (!model_usable(c.model, c.account))
            continue;
        if (strict) {
            // An account with no known status counts as 0 and passes; 999 still passes and 1000
            // does not.
            if (accounts::limit_registry_account_status(c.account, c.model, now_s).value_or(0) >= 1000)
                continue;
        }
        if (window_mode == 0 && accounts::limit_registry_window_kind(c.account, c.model, now_s).first.has_value())
            continue;
        if (window_mode == 1 && accounts::limit_registry_model_window(c.account, c.model, now_s))
            continue;
        return c;
    }
    return std::nullopt;
}

UiAction app_switch_model(AppState& state, state::ModelRef ref)
{
    // Only a model text without an account can be a composite label; with an account it is taken
    // as a plain model.
    const accounts::CompositeAccount* composite =
        ref.model && !ref.account ? accounts::account_find_by_label(state.models->composites, *ref.model) : nullptr;
    if (composite) {
        auto resolved = composite_resolve(state, *composite);
        // A refusal returns before anything below runs, so the generation, the switches in flight
        // and the way back stay untouched.
        if (!resolved)
            return UiAction::nothing();
        ref = std::move(*resolved);
    } else {
        clear_selected_account(state);
    }

    // A reference that names no account is judged by the current one.
    const bool antigravity = ref.account ? ref.account->provider == "antigravity"
                                         : account_is_antigravity(state.current_account);
    if (antigravity && ref.model) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(*ref.model);
        if (split.level) {
            // The base is a view into the model text that is replaced below, so it is copied
            // first. A name without a suffix leaves the remembered level alone.
            const std::string base(split.base);
            app_set_model_option(state, base, *split.level);
            ref.model = base;
        }
    }

    // Choosing a model during a sign-in wait gives up resuming the turn, but the wait itself
    // stays, so the sign-in's result is still handled.
    if (state.sign_in_wait_account)
        state.models->sign_in_resume_turn = false;
    state.switch_back_account.clear();

    const std::string text = state::model_ref_display(ref);
    // Steps of an unsettled rotation burst skip this notice, which would otherwise appear for each
    // step during a turn.
    if (state.turn_running != 0 && !state.models->pending_rotation)
        notice(state, notice_text(AFTER_TURN_NOTICE, {text}));

    ++state.models->model_generation;
    // The count stays at 255 once there; app_switch_back_to_account needs it to be 0 before it
    // leaves the current account.
    if (state.switches_in_flight < 255)
        ++state.switches_in_flight;

    UiAction action = UiAction::of(UiActionKind::SwitchModel);
    action.texts.push_back(text);
    return action;
}

UiAction app_switch_back_to_account(AppState& state, std::string_view account)
{
    const bool current = state.current_account == account;
    // The account must be the one remembered for the way back, and unless it is already current,
    // no other switch may be in flight. NoAction tells the caller that nothing was changed here.
    if (state.switch_back_account.empty() || state.switch_back_account != account ||
        !(current || state.switches_in_flight == 0))
        return UiAction::of(UiActionKind::NoAction);

    // Copied because the view may point into one of the fields cleared below.
    const std::string target(account);
    state.switch_back_account.clear();
    if (state.sign_in_wait_account == target)
        state.sign_in_wait_account.reset();
    if (state.models->account_offer == target)
        state.models->account_offer.reset();
    if (current) {
        notice(state, notice_text(BACK_TO_IT, {target}));
        return UiAction::nothing();
    }

    state::ModelRef ref;
    if (auto address = state::account_address_parse(target))
        ref.account = std::move(*address);
    std::string model = std::exchange(state.switch_back_model, std::string());
    // With no remembered model, the reference carries the account alone.
    if (!model.empty())
        ref.model = model;
    UiAction action = app_switch_model(state, std::move(ref));
    state.previous_selection = ModelAccount{model, target};
    return action;
}

void accounts_mark_signed_out(AppState& state, std::string_view account, bool signed_out)
{
    auto& names = state.models->signed_out_accounts;
    const auto found = std::find(names.begin(), names.end(), account);
    if (signed_out) {
        // A name is listed once however often it is marked, so a single erase is enough to clear
        // it.
        if (found == names.end())
            names.emplace_back(account);
        return;
    }
    if (found != names.end())
        names.erase(found);
}

std::string sign_in_failure_text(std::string_view output)
{
    std::string_view last;
    std::string_view rest = output;
    // Keeps the last line that is not blank: "Continue?\r\ndenied\r\n\n" ends with "denied". A
    // last line without a line feed is taken whole, and the carriage return is cut so it does not
    // reach the notice.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!text::trim_unicode_white_space(line).empty())
            last = line;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::string message;
    // This fallback is translated separately because it goes in as an argument; text written by
    // the sign-in itself is only sanitized.
    if (last.empty())
        message = state::translate_ui_text(STILL_ASKS);
    else
        text::push_sanitized_text(last, message);
    return notice_text(DID_NOT_TAKE, {message});
}

UiAction app_sign_in_result(AppCtx& ctx, std::string_view awaited, std::string_view signed_in, bool ok,
                            std::string_view output)
{
    AppState& state = *ctx.state;
    if (!state.sign_in_wait_account || *state.sign_in_wait_account != awaited)
        return UiAction::nothing();

    // A failure keeps the wait and the sign-out marks, so a later result for the same awaited
    // account is still accepted.
    if (!ok) {
        notice(state, sign_in_failure_text(output), 1);
        return UiAction::nothing();
    }

    // The sign-in may end on another account than the awaited one; both marks are cleared then.
    accounts_mark_signed_out(state, signed_in, false);
    if (signed_in != awaited)
        accounts_mark_signed_out(state, awaited, false);

    // The turn resumes only on the account just signed in and only while no other turn runs;
    // otherwise the switch back is tried.
    if (state.models->sign_in_resume_turn && state.current_account == signed_in && state.turn_running == 0) {
        state.sign_in_wait_account.reset();
        notice(state, notice_text(TURN_GOES_ON, {signed_in}));
        if (!ctx.hooks || !ctx.hooks->turn_begin) {
            hook_missing(state, "starting a turn");
            return UiAction::nothing();
        }
        UiAction action = UiAction::of(UiActionKind::StartTurn);
        action.job = ctx.hooks->turn_begin(state, "", {});
        state.models->turn_is_resumption = true;
        return action;
    }

    UiAction back = app_switch_back_to_account(state, signed_in);
    // Only NoAction falls through. Nothing also means handled, as when the account was already
    // current and its notice has been shown.
    if (!back.is(UiActionKind::NoAction))
        return back;
    // The switch back returned before touching the wait, so it is ended here.
    state.sign_in_wait_account.reset();
    notice(state, notice_text(state.current_account != signed_in ? SIGNED_IN_BACK : SIGNED_IN, {signed_in}));
    return UiAction::nothing();
}

} // namespace quarnel::app
