#include "app/models/model_switch.h"

#include "app/app_hooks.h"
#include "app/models/model_ref_rules.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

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

// The composite of that label, the mark and blanks stripped, ASCII case ignored.
bool is_composite_label(const AppState& state, std::string_view label)
{
    std::string_view bare = text::trim_unicode_white_space(label);
    if (bare.starts_with(state::COMPOSITE_MARK))
        bare = text::trim_unicode_white_space(bare.substr(state::COMPOSITE_MARK.size()));
    const auto& names = state.accounts_panel.composites;
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return text::ascii_lower(n) == text::ascii_lower(bare);
    });
}

void clear_selected_account(AppState& state)
{
    state.accounts_panel.selected_label.reset();
}

std::string_view base_name(std::string_view model)
{
    const ModelRefTexts split = model_ref_split(model);
    return ai::model_split_effort_suffix(split.model).base;
}

} // namespace

std::string model_ref_text(const state::ModelRef& ref)
{
    std::string text = ref.model.value_or(std::string());
    if (ref.account)
        text += "@" + state::account_address_text(*ref.account);
    return text;
}

void app_set_model_option(AppState& state, std::string_view model, ai::EffortLevel level)
{
    const std::string_view base = base_name(model);
    if (base.empty())
        return;
    for (ModelEffort& entry : state.models.model_efforts)
        if (entry.base == base) {
            entry.level = level;
            return;
        }
    state.models.model_efforts.push_back({std::string(base), level});
}

std::optional<ai::EffortLevel> app_model_option(const AppState& state, std::string_view base)
{
    for (const ModelEffort& entry : state.models.model_efforts)
        if (entry.base == base)
            return entry.level;
    return std::nullopt;
}

UiAction app_switch_model(AppState& state, state::ModelRef ref)
{
    if (ref.model && !ref.account && is_composite_label(state, *ref.model)) {
        // The composite's sources and their limits live with the account pools.
        hook_missing(state, "switching to a composite account");
        return UiAction::nothing();
    }
    clear_selected_account(state);

    const bool antigravity = ref.account ? ref.account->provider == "antigravity"
                                         : account_is_antigravity(state.current_account);
    if (antigravity && ref.model) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(*ref.model);
        if (split.level) {
            const std::string base(split.base);
            app_set_model_option(state, base, *split.level);
            ref.model = base;
        }
    }

    if (state.sign_in_wait_account)
        state.models.sign_in_resume_turn = false;
    state.switch_back_account.clear();

    const std::string text = model_ref_text(ref);
    if (state.turn_running != 0 && !state.models.pending_rotation)
        notice(state, notice_text(AFTER_TURN_NOTICE, {text}));

    ++state.models.model_generation;
    if (state.switches_in_flight < 255)
        ++state.switches_in_flight;

    UiAction action = UiAction::of(UiActionKind::SwitchModel);
    action.texts.push_back(text);
    return action;
}

UiAction app_switch_back_to_account(AppState& state, std::string_view account)
{
    const bool current = state.current_account == account;
    if (state.switch_back_account.empty() || state.switch_back_account != account ||
        !(current || state.switches_in_flight == 0))
        return UiAction::of(UiActionKind::NoAction);

    const std::string target(account);
    state.switch_back_account.clear();
    if (state.sign_in_wait_account == target)
        state.sign_in_wait_account.reset();
    if (state.models.account_offer == target)
        state.models.account_offer.reset();
    if (current) {
        notice(state, notice_text(BACK_TO_IT, {target}));
        return UiAction::nothing();
    }

    state::ModelRef ref;
    if (auto address = state::account_address_parse(target))
        ref.account = std::move(*address);
    std::string model = std::exchange(state.switch_back_model, std::string());
    if (!model.empty())
        ref.model = model;
    UiAction action = app_switch_model(state, std::move(ref));
    state.previous_selection = ModelAccount{model, target};
    return action;
}

void accounts_mark_signed_out(AppState& state, std::string_view account, bool signed_out)
{
    auto& names = state.models.signed_out_accounts;
    const auto found = std::find(names.begin(), names.end(), account);
    if (signed_out) {
        if (found == names.end())
            names.emplace_back(account);
        return;
    }
    if (found != names.end())
        names.erase(found);
}

UiAction app_sign_in_result(AppCtx& ctx, std::string_view awaited, std::string_view signed_in, bool ok,
                            std::string_view output)
{
    AppState& state = *ctx.state;
    if (!state.sign_in_wait_account || *state.sign_in_wait_account != awaited)
        return UiAction::nothing();

    if (!ok) {
        std::string_view first;
        std::string_view rest = output;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (!text::trim_unicode_white_space(line).empty()) {
                first = line;
                break;
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        std::string message;
        if (first.empty())
            message = state::translate_ui_text(STILL_ASKS);
        else
            text::push_sanitized_text(first, message);
        notice(state, notice_text(DID_NOT_TAKE, {message}), 1);
        return UiAction::nothing();
    }

    accounts_mark_signed_out(state, signed_in, false);
    if (signed_in != awaited)
        accounts_mark_signed_out(state, awaited, false);

    if (state.models.sign_in_resume_turn && state.current_account == signed_in && state.turn_running == 0) {
        state.sign_in_wait_account.reset();
        notice(state, notice_text(TURN_GOES_ON, {signed_in}));
        if (!ctx.hooks || !ctx.hooks->turn_begin) {
            hook_missing(state, "starting a turn");
            return UiAction::nothing();
        }
        UiAction action = UiAction::of(UiActionKind::StartTurn);
        action.job = ctx.hooks->turn_begin(state, "", {});
        state.models.turn_is_resumption = true;
        return action;
    }

    UiAction back = app_switch_back_to_account(state, signed_in);
    if (!back.is(UiActionKind::NoAction))
        return back;
    state.sign_in_wait_account.reset();
    notice(state, notice_text(state.current_account != signed_in ? SIGNED_IN_BACK : SIGNED_IN, {signed_in}));
    return UiAction::nothing();
}

} // namespace quarnel::app
