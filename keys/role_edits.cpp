// keys/role_edits.cpp: roles given and taken back, rotation places moved.

#include "keys/role_edits.h"

#include <algorithm>
#include <utility>

#include "accounts/usage/pools_write.h"
#include "app/at_rest.h"
#include "app/models/checker_share.h"
#include "app/models/model_groups.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "app/models/rotation.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_window.h"
#include "state/models/model_ref.h"
#include "text/ascii.h"
#include "app/models/models_state.h"
#include "app/notices.h"
#include "state/settings/text_primitives.h"

namespace quarnel::keys {

namespace {

void spare_keep(std::vector<std::string>& spare, std::string&& text)
{
    text.clear();
    spare.push_back(std::move(text));
}

// The name a composite binding of pools.toml gives the role; empty for the roles a composite
// never holds.
std::string_view pool_role_name(uint16_t role)
{
    switch (role) {
    case app::ROLE_DEFAULT:
        return "default";
    case app::ROLE_ADVISOR:
        return "advisor";
    case app::ROLE_CHECKER:
        return "checker";
    case app::ROLE_SUGGESTIONS:
        return "suggestions";
    case app::ROLE_JUDGE:
        return "judge";
    default:
        return {};
    }
}

// Every edit ends the same way: the reminder is due again, the request follows the settings, and
// the open Models list takes its order from the roles as they now stand.
void edit_done(app::AppState& state)
{
    app::settings_edit_made(state);
    app::app_refresh_request_settings(state);
    if (state.accounts_window.open)
        app::accounts_models_resort(state);
}

void rotation_refind(app::AppState& state) { state.models->rotation_cursor = app::rotation_find_current(state); }

// Whether the model holds the role, by the same comparison the toggles use to take it off.
bool role_held(const state::Settings& s, uint16_t role, std::string_view reference)
{
    const auto names = [&](const std::optional<std::string>& slot) {
        return slot && app::model_ref_equals(*slot, reference);
    };
    const auto lists = [&](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& entry) { return app::model_ref_equals(entry, reference); });
    };
    switch (role) {
    case app::ROLE_DEFAULT: return names(s.default_model);
    case app::ROLE_ROTATION: return lists(s.rotation);
    case app::ROLE_ADVISOR: return names(s.advisor);
    case app::ROLE_CHECKER: return names(s.checker);
    case app::ROLE_SUGGESTIONS: return names(s.suggestions);
    case app::ROLE_COMPACTOR: return names(s.compactor);
    case app::ROLE_COUNCIL: return lists(s.council);
    case app::ROLE_JUDGE: return names(s.judge);
    default: return false;
    }
}

// settings.toml cannot hold a reference with a quote, comma, equals sign, bracket or backslash
// (Claude Code's "opus[1m]"): given such a model, a role would be gone after the next save
// without a word, so it is refused at once. Taking a role off stays possible.
bool role_refused_unsaveable(app::AppState& state, uint16_t role, std::string_view reference)
{
    if (role_held(state.settings, role, reference))
        return false;
    std::vector<std::string>& spare = state.models->spare_texts;
    std::string text = model_ref_text(reference, spare);
    const bool writable = state::settings_model_ref_ok(text);
    if (!writable)
        app::app_push_notice(
            state, app::notice_text("{} cannot take a role: a model name in settings.toml cannot contain \" , = [ ] or \\", {text}),
            app::NoticeStyle{}, 0);
    spare_keep(spare, std::move(text));
    return !writable;
}

} // namespace

std::optional<std::string> accounts_view_selected_model(const app::AppState& state)
{
    // In Roles and Permissions the model is the one that holds the selected role.
    if (app::settings_role_section(state))
        return app::settings_role_model(state);
    const app::AccountsModelRow* record = app::accounts_selected_record(*state.models);
    if (!record)
        return std::nullopt;
    const std::string& reference = record->reference;
    if (reference.empty())
        return std::nullopt;
    return reference;
}

std::string model_ref_text(std::string_view reference, std::vector<std::string>& spare)
{
    std::string text;
    if (!spare.empty()) {
        text = std::move(spare.back());
        spare.pop_back();
        text.clear();
    }
    const app::ModelRefTexts split = app::model_ref_split(reference);
    text += split.model;
    if (!split.account.empty()) {
        text += '@';
        text += split.account;
    }
    return text;
}

void role_slot_toggle(std::optional<std::string>& slot, std::string_view reference, std::vector<std::string>& spare)
{
    if (!slot) {
        slot = model_ref_text(reference, spare);
        return;
    }
    if (app::model_ref_equals(*slot, reference)) {
        spare_keep(spare, std::move(*slot));
        slot.reset();
        return;
    }
    // Rewritten in place: the slot's own buffer takes the new text.
    std::string text = model_ref_text(reference, spare);
    std::swap(*slot, text);
    spare_keep(spare, std::move(text));
}

void model_list_toggle(std::vector<std::string>& list, std::string_view reference, std::vector<std::string>& spare)
{
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const std::string& entry) { return app::model_ref_equals(entry, reference); });
    if (found == list.end()) {
        list.push_back(model_ref_text(reference, spare));
        return;
    }
    spare_keep(spare, std::move(*found));
    list.erase(found);
}

void pools_drop_role_pool(app::AppState& state, uint16_t role)
{
    const std::string_view name = pool_role_name(role);
    if (name.empty())
        return;
    const size_t dropped = std::erase_if(state.models->pool_roles, [&](const accounts::RoleBinding& binding) {
        return text::ascii_equal_nocase(binding.role, name);
    });
    if (dropped == 0)
        return;
    state.models->pools_changed = true;
    accounts_rows_sync_pools(state);
}

void accounts_rows_sync_pools(app::AppState& state)
{
    app::ModelsState& m = *state.models;
    std::vector<std::string>& names = state.accounts_panel.composites;
    names.clear();
    for (const accounts::CompositeAccount& composite : m.composites)
        names.push_back(composite.name);
    if (!state.accounts_window.open)
        return;
    std::optional<app::AccountsRow> before;
    if (m.selected_row && *m.selected_row < m.rows.size())
        before = m.rows[*m.selected_row];
    app::accounts_rows_rebuild(state);
    if (!before)
        return;
    const auto found = std::find(m.rows.begin(), m.rows.end(), *before);
    if (found != m.rows.end())
        m.selected_row = size_t(found - m.rows.begin());
}

bool composite_role_give(app::AppState& state, uint16_t role, std::string_view composite)
{
    const std::string_view name = pool_role_name(role);
    if (name.empty() || composite.empty())
        return false;
    app::ModelsState& m = *state.models;
    // The first binding of the role is the one in force; picking the composite that holds it
    // changes nothing, as picking the model that holds a role does.
    const auto held = std::find_if(m.pool_roles.begin(), m.pool_roles.end(), [&](const accounts::RoleBinding& binding) {
        return text::ascii_equal_nocase(binding.role, name);
    });
    if (held != m.pool_roles.end() && accounts::role_holder_names(held->composite, composite))
        return true;
    std::erase_if(m.pool_roles,
                  [&](const accounts::RoleBinding& binding) { return text::ascii_equal_nocase(binding.role, name); });
    m.pool_roles.push_back({std::string(name), std::string(composite)});
    // A composite and a single model never serve one role side by side.
    state::Settings& s = state.settings;
    std::optional<std::string>* slot = role == app::ROLE_DEFAULT       ? &s.default_model
                                       : role == app::ROLE_ADVISOR     ? &s.advisor
                                       : role == app::ROLE_CHECKER     ? &s.checker
                                       : role == app::ROLE_SUGGESTIONS ? &s.suggestions
                                                                       : &s.judge;
    if (*slot) {
        spare_keep(m.spare_texts, std::move(**slot));
        slot->reset();
    }
    if (role == app::ROLE_ADVISOR || role == app::ROLE_CHECKER || role == app::ROLE_JUDGE)
        app::settings_mirror_update(state);
    m.pools_changed = true;
    accounts_rows_sync_pools(state);
    edit_done(state);
    return true;
}

KeyOutcome accounts_toggle_role(app::AppState& state, uint16_t role)
{
    const std::optional<std::string> model = accounts_view_selected_model(state);
    if (!model || role_refused_unsaveable(state, role, *model))
        return outcome(OUTCOME_REDRAW);
    state::Settings& s = state.settings;
    std::vector<std::string>& spare = state.models->spare_texts;
    KeyOutcome out = outcome(OUTCOME_REDRAW);
    switch (role) {
    case app::ROLE_DEFAULT:
        role_slot_toggle(s.default_model, *model, spare);
        if (s.default_model)
            pools_drop_role_pool(state, role);
        break;
    case app::ROLE_ROTATION: {
        model_list_toggle(s.rotation, *model, spare);
        // The default mark goes with the very text that left the rotation; another spelling
        // of the same model keeps it.
        const std::string text = model_ref_text(*model, spare);
        const bool still = std::find(s.rotation.begin(), s.rotation.end(), text) != s.rotation.end();
        if (!still && s.default_model == text) {
            spare_keep(spare, std::move(*s.default_model));
            s.default_model.reset();
        }
        spare_keep(spare, std::string(text));
        rotation_refind(state);
        break;
    }
    case app::ROLE_ADVISOR:
    case app::ROLE_JUDGE: {
        std::optional<std::string>& slot = role == app::ROLE_ADVISOR ? s.advisor : s.judge;
        role_slot_toggle(slot, *model, spare);
        if (slot)
            pools_drop_role_pool(state, role);
        app::settings_mirror_update(state);
        break;
    }
    case app::ROLE_CHECKER:
        role_slot_toggle(s.checker, *model, spare);
        if (s.checker)
            pools_drop_role_pool(state, role);
        app::settings_mirror_update(state);
        out = outcome(OUTCOME_CHECKER_SET);
        out.texts = {s.checker.value_or(std::string())};
        out.numbers = {int64_t(s.checker_effort ? uint8_t(*s.checker_effort) : 6)};
        break;
    case app::ROLE_SUGGESTIONS:
        role_slot_toggle(s.suggestions, *model, spare);
        if (s.suggestions)
            pools_drop_role_pool(state, role);
        break;
    case app::ROLE_COMPACTOR:
        role_slot_toggle(s.compactor, *model, spare);
        out = outcome(OUTCOME_COMPACTOR_CHANGED);
        out.texts = {s.compactor.value_or(std::string())};
        break;
    case app::ROLE_COUNCIL:
        model_list_toggle(s.council, *model, spare);
        break;
    default:
        // Bit 8 and the bits above the judge name no role.
        return outcome(OUTCOME_REDRAW);
    }
    edit_done(state);
    return out;
}

KeyOutcome accounts_toggle_default(app::AppState& state)
{
    const std::optional<std::string> model = accounts_view_selected_model(state);
    if (!model || role_refused_unsaveable(state, app::ROLE_DEFAULT, *model))
        return outcome(OUTCOME_REDRAW);
    state::Settings& s = state.settings;
    std::vector<std::string>& spare = state.models->spare_texts;
    role_slot_toggle(s.default_model, *model, spare);
    const std::string text = model_ref_text(*model, spare);
    if (s.default_model != text) {
        rotation_refind(state);
        edit_done(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (std::find(s.rotation.begin(), s.rotation.end(), text) == s.rotation.end())
        s.rotation.push_back(text);
    pools_drop_role_pool(state, app::ROLE_DEFAULT);
    rotation_refind(state);
    edit_done(state);
    // The model is used at once: the same switch as choosing it in the window.
    Result<state::ModelRef> ref = state::model_ref_parse(text);
    if (!ref)
        return outcome(OUTCOME_REDRAW);
    return app::app_switch_model(state, std::move(*ref));
}

KeyOutcome accounts_move_in_rotation(app::AppState& state, uint8_t direction)
{
    const std::optional<std::string> model = accounts_view_selected_model(state);
    std::vector<std::string>& rotation = state.settings.rotation;
    if (!model || rotation.empty())
        return outcome(OUTCOME_NOTHING);
    const auto found = std::find_if(rotation.begin(), rotation.end(),
                                    [&](const std::string& entry) { return app::model_ref_equals(entry, *model); });
    if (found == rotation.end())
        return outcome(OUTCOME_NOTHING);
    const size_t at = size_t(found - rotation.begin());
    const bool earlier = direction == 1;
    if ((earlier && at == 0) || (!earlier && at + 1 == rotation.size()))
        return outcome(OUTCOME_NOTHING);
    std::swap(rotation[at], rotation[earlier ? at - 1 : at + 1]);
    // In Roles the ring's members stand on rows of their own, in ring order: the selection goes
    // with the model that moved.
    app::SettingsWindow& window = state.accounts_window;
    if (window.section == app::SETTINGS_ROLES)
        window.selected = earlier ? window.selected - 1 : window.selected + 1;
    rotation_refind(state);
    edit_done(state);
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
