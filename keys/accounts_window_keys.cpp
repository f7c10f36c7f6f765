// keys/accounts_window_keys.cpp: the settings window's key map, click regions and opening.
#include "keys/accounts_window_keys.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "app/frame_state.h"
#include "app/models/model_groups.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_card.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_keys_page.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_prefs_edit.h"
#include "app/models/settings_usage.h"
#include "app/models/settings_window.h"
#include "keys/account_form_keys.h"
#include "keys/account_sign_out.h"
#include "keys/accounts_click.h"
#include "keys/composites_editor.h"
#include "keys/role_edits.h"
#include "keys/settings_card_account_keys.h"
#include "keys/settings_card_keys.h"
#include "keys/settings_card_model_keys.h"
#include "keys/setup_wizard.h"
#include "screen/settings_window.h"
#include "state/lang/lang.h"
#include "text/pasted_chars.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;
using Tag = SettingsActionKind;

// The body lines above the rows of a searchable section: the search line and its rule.
constexpr size_t AW_SEARCH_LINES = 2;
constexpr size_t AW_SCROLL_STEP = 3;

SettingsAction aw_act(Tag tag)
{
    SettingsAction action;
    action.tag = tag;
    return action;
}
SettingsAction aw_redraw() { return aw_act(Tag::Handled); }

bool aw_printable(char32_t c) { return c >= 32 && !(c >= 127 && c <= 159); }
bool aw_typed(const console::KeyEvent& key)
{
    return key.code.tag() == KeyTag::Char && (key.mods == MOD_NONE || key.mods == MOD_SHIFT) && aw_printable(key.code.ch());
}
bool aw_plain(const console::KeyEvent& key, KeyTag tag) { return key.is_plain(tag); }

// The window's body lines (the frame's rows less the top line and the four closing lines).
uint64_t aw_body_lines(const app::AppState& state)
{
    const uint64_t height = state.accounts_window.height != 0 ? state.accounts_window.height : state.term_rows;
    return height > 5 ? height - 5 : 1;
}
size_t aw_header_lines(const app::AppState& state)
{
    return app::settings_section_searchable(state.accounts_window.section) ? AW_SEARCH_LINES : 0;
}
// The rows a page shows at once.
size_t aw_rows_shown(const app::AppState& state)
{
    const uint64_t lines = aw_body_lines(state);
    return std::max<uint64_t>(lines > aw_header_lines(state) ? lines - aw_header_lines(state) : 1, 1);
}

// The next selectable row from `from` in a direction, wrapping; none when no row is selectable.
std::optional<size_t> aw_step_row(const std::vector<app::SettingsRow>& rows, std::optional<size_t> from, bool down)
{
    const size_t n = rows.size();
    if (n == 0)
        return std::nullopt;
    size_t at = from.value_or(down ? n - 1 : 0);
    for (size_t tried = 0; tried < n; ++tried) {
        at = down ? (at + 1) % n : (at + n - 1) % n;
        if (app::settings_row_selectable(rows[at]))
            return at;
    }
    return std::nullopt;
}

std::optional<size_t> aw_end_row(const std::vector<app::SettingsRow>& rows, bool last)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t at = last ? rows.size() - 1 - i : i;
        if (app::settings_row_selectable(rows[at]))
            return at;
    }
    return std::nullopt;
}

void aw_select(app::AppState& state, std::optional<size_t> row)
{
    if (row)
        app::settings_select(state, *row);
}

// Moves by a page or a scroll step, clamped, passing over rows that cannot be selected.
void aw_page_move(app::AppState& state, const std::vector<app::SettingsRow>& rows, size_t by, bool down)
{
    if (rows.empty())
        return;
    const size_t from = app::settings_selected(state).value_or(0);
    size_t at = down ? std::min(from + by, rows.size() - 1) : (from > by ? from - by : 0);
    while (!app::settings_row_selectable(rows[at]) && (down ? at + 1 < rows.size() : at > 0))
        at = down ? at + 1 : at - 1;
    if (!app::settings_row_selectable(rows[at])) {
        aw_select(state, aw_end_row(rows, down));
        return;
    }
    app::settings_select(state, at);
}

// The Models search: the model rows filtered again; the row selected before stays selected while
// the search lists it, else the first model or composite is.
void aw_search_changed(app::AppState& state)
{
    app::ModelsState& m = *state.models;
    using Kind = app::AccountsRowKind;
    // What was selected before the search changed: a model (its own row or its group's) by its
    // reference, an account as "@" and its name, a composite by its row.
    std::optional<std::string> kept_reference;
    std::optional<app::AccountsRow> kept_composite;
    if (m.selected_row && *m.selected_row < m.rows.size()) {
        const app::AccountsRow& row = m.rows[*m.selected_row];
        if (row.kind == Kind::Model || row.kind == Kind::Group) {
            if (const app::AccountsModelRow* record = app::accounts_selected_record(m))
                kept_reference = record->reference;
        } else if (row.kind == Kind::Account && row.index < m.list_states.size()) {
            kept_reference = "@" + m.list_states[row.index].account;
        } else if (row.kind == Kind::Composite) {
            kept_composite = row;
        }
    }
    app::accounts_rows_rebuild(state);
    m.selected_row.reset();
    for (size_t i = 0; i < m.rows.size(); ++i)
        if (app::accounts_row_pickable(m.rows[i])) {
            m.selected_row = i;
            break;
        }
    // No model found: an account whose name the search found, else the first row, which says
    // nothing was found. The search offered as a new model name is never selected by typing
    // alone, so Enter cannot switch the session to a word that names no model; the person
    // walks down to the offer first.
    for (size_t i = 0; i < m.rows.size() && !m.selected_row; ++i)
        if (m.rows[i].kind == app::AccountsRowKind::Account)
            m.selected_row = i;
    if (!m.selected_row && !m.rows.empty())
        m.selected_row = 0;
    // What was selected stays selected while the rows still show it, so the person keeps their
    // place; while a search is typed only a model's or a composite's row is taken.
    const std::optional<size_t> first = m.selected_row;
    if (kept_reference && app::accounts_window_select_key(state, *kept_reference) && !m.filter.empty() &&
        m.rows[*m.selected_row].kind != Kind::Model)
        m.selected_row = first;
    if (kept_composite)
        if (const auto found = std::ranges::find(m.rows, *kept_composite); found != m.rows.end())
            m.selected_row = size_t(found - m.rows.begin());
    state.accounts_window.first_row = 0;
}

// The role picker ends: the Roles section shows the role's row again.
void aw_picker_leave(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    window.pending_role_row = window.role_picker;
    window.role_picker.reset();
}

bool aw_role_held_by(const app::AppState& state, uint16_t role, const std::string& model)
{
    const std::string holder = app::settings_role_holder(state, role);
    if (holder.empty() || model.empty())
        return false;
    for (size_t at = 0; at <= holder.size();) {
        const size_t comma = std::min(holder.find(", ", at), holder.size());
        if (std::string_view(holder).substr(at, comma - at) == model)
            return true;
        at = comma + 2;
    }
    return false;
}

// The name of the composite that pools.toml gives the role to; none when a model holds it or
// nobody does.
std::optional<std::string> aw_role_composite(const app::AppState& state, uint16_t role)
{
    const std::string holder = app::settings_role_holder(state, role);
    for (const accounts::CompositeAccount& composite : state.models->composites)
        if (accounts::composite_label(composite.name) == holder)
            return composite.name;
    return std::nullopt;
}

// The model of the selected Models row (MODEL@ACCOUNT), or empty.
std::string aw_selected_model(const app::AppState& state)
{
    const app::AccountsModelRow* record = app::accounts_selected_record(*state.models);
    return record ? record->reference : std::string();
}

// Whether the selected row leads to a model: a model's row or group in Models, a role's row
// that a model holds.
bool aw_selection_leads_to_model(const app::AppState& state)
{
    if (state.accounts_window.section == app::SETTINGS_MODELS)
        return app::settings_card_model(state) != nullptr;
    return app::settings_role_model(state).has_value();
}

// Delete or Ctrl+X on a role's row: the role leaves the model or the composites that hold it.
SettingsAction aw_role_take(app::AppState& state, uint16_t role)
{
    if (app::settings_role_model(state)) {
        if (role == app::ROLE_DEFAULT)
            return aw_act(Tag::GiveDefaultRole);
        SettingsAction take = aw_act(Tag::GiveRole);
        take.role = role;
        return take;
    }
    if (aw_role_composite(state, role)) {
        pools_drop_role_pool(state, role);
        SettingsAction save = aw_act(Tag::SavePools);
        save.text = accounts::pools_render(state.models->composites, state.models->pool_roles);
        return save;
    }
    SettingsAction refused = aw_act(Tag::ShowMessage);
    refused.text = "nobody holds this role: Enter chooses a model for it";
    return refused;
}

// Enter on the import row, or F8: only while another installation was found.
SettingsAction aw_import(const app::AppState& state)
{
    return aw_act(state.accounts_window.import_label.empty() ? Tag::NotHandled : Tag::ImportInstallation);
}

// F5 asks every account's usage from whatever row or card line is selected, as the row that
// offers it says; a window without accounts has no one to ask.
SettingsAction aw_ask_usage(const app::AppState& state)
{
    return aw_act(state.models->credential_rows.empty() ? Tag::Handled : Tag::AskUsage);
}

// Enter (or a click on the selected row, or Right: `enter` false) on a row of the open section.
SettingsAction aw_row_enter(app::AppState& state, const app::SettingsRow& row, bool enter = true)
{
    app::SettingsWindow& window = state.accounts_window;
    switch (row.kind) {
    case app::SettingsRowKind::Preference:
        if (enter && app::preference_is_toggle(uint8_t(row.sub)))
            return preference_toggle(state, uint8_t(row.sub));
        settings_card_focus(state);
        return aw_redraw();
    case app::SettingsRowKind::Appearance: {
        if (!enter || row.sub == app::preference_current_value(state, app::PREFERENCE_SIDEBAR))
            return aw_redraw();
        window.pref_editing = app::PREFERENCE_NONE;
        SettingsAction set = aw_act(Tag::SetPreference);
        set.byte = app::PREFERENCE_SIDEBAR;
        set.second = row.sub != 0 ? 1 : 0;
        set.value = row.sub;
        return set;
    }
    case app::SettingsRowKind::NothingFound:
    case app::SettingsRowKind::NoComposites:
    case app::SettingsRowKind::ProviderHeading:
    case app::SettingsRowKind::ListEnd:
        return aw_redraw();
    case app::SettingsRowKind::AccountEntry:
        // A signed-out account's row, or one whose key was refused, says "Enter signs in".
        if (enter && row.sub < state.models->credential_rows.size() &&
            app::account_sign_in_state(state, state.models->credential_rows[row.sub]) != app::AccountSignIn::Usable) {
            SettingsAction sign_in = aw_act(Tag::SignInAgain);
            sign_in.text = state.models->credential_rows[row.sub].address;
            return sign_in;
        }
        settings_card_focus(state);
        return aw_redraw();
    case app::SettingsRowKind::AskUsage:
        return enter ? aw_act(Tag::AskUsage) : aw_redraw();
    case app::SettingsRowKind::SignInSignedOut: {
        // One queue for them all, in list order: a failed sign-in does not stop the next.
        const std::vector<std::string> names = app::signed_out_account_names(state);
        if (!enter || names.empty())
            return aw_redraw();
        SettingsAction sign_in = aw_act(Tag::SignInAgain);
        sign_in.text = names.front();
        sign_in.words.assign(names.begin() + 1, names.end());
        return sign_in;
    }
    case app::SettingsRowKind::Import:
        return enter ? aw_import(state) : aw_redraw();
    case app::SettingsRowKind::CompositeEntry:
    case app::SettingsRowKind::CompositeSource:
    case app::SettingsRowKind::CompositeOffer:
    case app::SettingsRowKind::CompositeMemberAccount:
    case app::SettingsRowKind::NewComposite:
        if (enter)
            return composites_enter(state, row);
        // Right on a composite or one of its sources: its card.
        settings_card_focus(state);
        return aw_redraw();
    case app::SettingsRowKind::AddAccount:
        if (enter)
            return account_form_open_new(state);
        // Right: its card, whose one line opens the form too.
        settings_card_focus(state);
        return aw_redraw();
    case app::SettingsRowKind::TypedModel:
        return enter ? aw_act(Tag::UseModel) : aw_redraw();
    case app::SettingsRowKind::Model:
    case app::SettingsRowKind::ModelGroup:
    case app::SettingsRowKind::Composite:
        if (window.role_picker) {
            if (row.kind == app::SettingsRowKind::Composite) {
                const std::vector<std::string>& names = state.accounts_panel.composites;
                const std::string name = row.sub < names.size() ? names[row.sub] : std::string();
                // The role map is written at once; a refusal leaves the picker open.
                const SettingsAction taken = composite_role_take(state, *window.role_picker, name);
                if (taken.tag == Tag::SavePools)
                    aw_picker_leave(state);
                return taken;
            }
            const uint16_t role = *window.role_picker;
            const bool held = aw_role_held_by(state, role, aw_selected_model(state));
            aw_picker_leave(state);
            if (held)
                return aw_redraw();
            if (role == 1)
                return aw_act(Tag::GiveDefaultRole);
            SettingsAction give = aw_act(Tag::GiveRole);
            give.role = role;
            return give;
        }
        return aw_act(Tag::UseModel);
    case app::SettingsRowKind::Account:
        // The card of an account is not built: its rows stay as they are.
        return aw_redraw();
    case app::SettingsRowKind::Role: {
        const bool roles = window.section == app::SETTINGS_ROLES;
        // Enter on a role's holder in Roles is its card's "Use now": the session runs on it.
        if (const std::optional<std::string> model = app::settings_role_model(state)) {
            if (enter && roles) {
                SettingsAction use = aw_act(Tag::UseModel);
                use.text = *model;
                return use;
            }
            // Right: its card (the role's lines).
            settings_card_focus(state);
            return aw_redraw();
        }
        if (enter && roles)
            if (const std::optional<std::string> composite = aw_role_composite(state, uint16_t(row.sub))) {
                SettingsAction use = aw_act(Tag::UseModel);
                use.text = *composite;
                return use;
            }
        window.role_picker = uint16_t(row.sub);
        app::settings_open_section(state, app::SETTINGS_MODELS);
        return aw_redraw();
    }
    case app::SettingsRowKind::PermissionMode: {
        if (!enter)
            return aw_redraw();
        const uint8_t mode = state.models->permission_mode ? uint8_t(state.models->permission_mode->effective()) : 0;
        if (mode == row.sub)
            return aw_redraw();
        SettingsAction set = aw_act(Tag::SetPermissionMode);
        set.byte = uint8_t(row.sub);
        return set;
    }
    case app::SettingsRowKind::Theme: {
        if (!enter)
            return aw_redraw();
        const std::string_view name = app::settings_theme_name(row.sub);
        if (state.settings.theme.value_or("auto") == name)
            return aw_redraw();
        SettingsAction set = aw_act(Tag::SetTheme);
        set.text = std::string(name);
        return set;
    }
    case app::SettingsRowKind::Books:
        return aw_act(Tag::OpenBooks);
    case app::SettingsRowKind::Skills:
        return aw_act(Tag::OpenSkills);
    case app::SettingsRowKind::NotBuilt:
    case app::SettingsRowKind::ThemeGroup:
        return aw_redraw();
    case app::SettingsRowKind::CheckerDomain: {
        if (!enter)
            return aw_redraw();
        if (row.sub < app::CHECKER_DOMAINS_ALWAYS) {
            SettingsAction notice = aw_act(Tag::ShowMessage);
            notice.text = state::translate_ui_text(
                "this domain is always checked: keys, the agent's own settings and your own words stay guarded");
            return notice;
        }
        window.unchecked_domains = uint8_t(window.unchecked_domains ^ (1u << row.sub));
        SettingsAction set = aw_act(Tag::SetUncheckedDomains);
        set.byte = window.unchecked_domains;
        return set;
    }
    }
    return aw_redraw();
}

// The shortcut keys of a model row: the roles, the ring place, the account's questions.
std::optional<SettingsAction> aw_model_row_key(const app::AppState& state, const console::KeyEvent& key)
{
    if (const std::optional<uint16_t> role = model_shortcut_role(key)) {
        if (*role == app::ROLE_DEFAULT)
            return aw_act(Tag::GiveDefaultRole);
        SettingsAction give = aw_act(Tag::GiveRole);
        give.role = *role;
        return give;
    }
    if (key.is_ctrl(U'b'))
        return aw_act(Tag::CheckBalance);
    if (key.is_ctrl(U'g'))
        return aw_act(Tag::RefreshCatalog);
    if (key.mods == MOD_CTRL && (key.code.tag() == KeyTag::Up || key.code.tag() == KeyTag::Down))
        return ring_move_selected(state, key.code.tag() == KeyTag::Up);
    return std::nullopt;
}

SettingsAction aw_sections_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    const KeyTag tag = key.code.tag();
    if (key.is_ctrl(U'c') || tag == KeyTag::Esc)
        return aw_act(Tag::CloseWindow);
    if (key.is_ctrl(U's'))
        return aw_act(Tag::SaveSettings);
    if (aw_plain(key, KeyTag::Down) || aw_plain(key, KeyTag::Up)) {
        const bool down = tag == KeyTag::Down;
        const uint8_t last = app::SETTINGS_SAVE_ITEM;
        const uint8_t cursor = window.section_cursor;
        const uint8_t next = down ? (cursor >= last ? 0 : cursor + 1) : (cursor == 0 ? last : cursor - 1);
        if (next < app::SETTINGS_SECTION_COUNT)
            app::settings_open_section(state, next);
        window.sections_focus = true;
        window.section_cursor = next;
        return aw_redraw();
    }
    if (aw_plain(key, KeyTag::Enter)) {
        if (window.section_cursor == app::SETTINGS_SAVE_ITEM)
            return aw_act(Tag::SaveSettings);
        window.sections_focus = false;
        return aw_redraw();
    }
    if (aw_plain(key, KeyTag::Right)) {
        window.sections_focus = false;
        return aw_redraw();
    }
    return aw_redraw();
}

SettingsAction aw_rows_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    const KeyTag tag = key.code.tag();
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    const bool models = window.section == app::SETTINGS_MODELS;
    const bool pages = !models && app::settings_section_searchable(window.section);
    std::string& search = models ? state.models->filter : window.search;
    if (tag == KeyTag::Esc) {
        if (models && !search.empty()) {
            search.clear();
            aw_search_changed(state);
            return aw_redraw();
        }
        if (pages && !search.empty()) {
            const std::optional<app::SettingsRow> kept = app::settings_selected_row(state);
            search.clear();
            app::settings_search_changed(state, kept);
            return aw_redraw();
        }
        if (window.role_picker) {
            aw_picker_leave(state);
            return aw_redraw();
        }
        return aw_act(Tag::CloseWindow);
    }
    if (key.is_ctrl(U'c'))
        return aw_act(Tag::CloseWindow);
    if (key.is_ctrl(U's'))
        return aw_act(Tag::SaveSettings);
    if (key.is_ctrl(U'n') && !aw_selection_leads_to_model(state))
        return account_form_open_new(state);
    if (aw_plain(key, KeyTag::Up) || aw_plain(key, KeyTag::Down)) {
        aw_select(state, aw_step_row(rows, app::settings_selected(state), tag == KeyTag::Down));
        return aw_redraw();
    }
    if (aw_plain(key, KeyTag::Home) || aw_plain(key, KeyTag::End)) {
        aw_select(state, aw_end_row(rows, tag == KeyTag::End));
        if (tag == KeyTag::Home)
            window.first_row = 0;
        return aw_redraw();
    }
    if (tag == KeyTag::PageUp || tag == KeyTag::PageDown) {
        aw_page_move(state, rows, aw_rows_shown(state), tag == KeyTag::PageDown);
        return aw_redraw();
    }
    if (tag == KeyTag::ScrollUp || tag == KeyTag::ScrollDown) {
        aw_page_move(state, rows, AW_SCROLL_STEP, tag == KeyTag::ScrollDown);
        return aw_redraw();
    }
    if (aw_plain(key, KeyTag::Left)) {
        // An unfolded model group folds first.
        if (models && app::model_group_collapse(state)) {
            window.card_focus = false;
            return aw_redraw();
        }
        if (window.role_picker) {
            aw_picker_leave(state);
            return aw_redraw();
        }
        window.sections_focus = true;
        window.section_cursor = window.section;
        return aw_redraw();
    }
    const std::optional<size_t> at = app::settings_selected(state);
    if (models && aw_plain(key, KeyTag::Right)) {
        // A group unfolds into its accounts' rows; the card follows.
        app::model_group_expand(state);
        settings_card_focus(state);
        return aw_redraw();
    }
    if (aw_plain(key, KeyTag::Enter) || (aw_plain(key, KeyTag::Right) && !models))
        return at ? aw_row_enter(state, rows[*at], aw_plain(key, KeyTag::Enter)) : aw_act(Tag::NotHandled);
    // A model's row: its removal from the list; an account's row, in Accounts or under a
    // composite's source: its sign-in and sign-out.
    if (key.is_ctrl(U'x') && models && settings_row_is_model(state))
        return model_remove_ask(state);
    if (key.is_ctrl(U'x') && app::settings_selected_account_entry(state))
        return account_sign_out_ask(state);
    if (key.is_ctrl(U'l') && app::settings_selected_account_entry(state))
        return account_sign_in_again(state);
    // A role's holder moves in the ring as on its model's own row; a role nobody holds, or a
    // composite's, leads to no model.
    if (app::settings_role_section(state) && key.mods == MOD_CTRL && (tag == KeyTag::Up || tag == KeyTag::Down))
        return ring_move_selected(state, tag == KeyTag::Up);
    if (at && rows[*at].kind == app::SettingsRowKind::Role && (tag == KeyTag::Delete || key.is_ctrl(U'x')))
        return aw_role_take(state, uint16_t(rows[*at].sub));
    // Enter with any modifiers chooses a permission mode.
    if (at && rows[*at].kind == app::SettingsRowKind::PermissionMode && tag == KeyTag::Enter)
        return aw_row_enter(state, rows[*at]);
    if (const std::optional<SettingsAction> refused = role_key_without_model(state, key, false))
        return *refused;
    if (!models)
        if (const std::optional<SettingsAction> asked = account_question_keys(state, key))
            return *asked;
    if (pages) {
        if (aw_typed(key)) {
            // A digit on a numeric preference starts its value's editing in the card.
            const char32_t c = key.code.ch();
            if (at && c >= U'0' && c <= U'9' && rows[*at].kind == app::SettingsRowKind::Preference &&
                app::preference_kind(uint8_t(rows[*at].sub)) != app::PreferenceKind::Toggle &&
                app::preference_kind(uint8_t(rows[*at].sub)) != app::PreferenceKind::Choice &&
                settings_card_focus(state)) {
                const std::vector<app::CardLine> lines = app::settings_card_lines(state);
                for (size_t i = 0; i < lines.size(); ++i)
                    if (lines[i].kind == app::CardLineKind::PreferenceValue)
                        window.card_cursor = i;
                preference_edit_begin(state, uint8_t(rows[*at].sub), c);
                return aw_redraw();
            }
            const std::optional<app::SettingsRow> kept = app::settings_selected_row(state);
            text::utf8_push(search, c);
            app::settings_search_changed(state, kept);
            return aw_redraw();
        }
        if (tag == KeyTag::Backspace || key.is_ctrl(U'h')) {
            const std::optional<app::SettingsRow> kept = app::settings_selected_row(state);
            if (!search.empty())
                search.resize(text::utf8_floor_boundary(search, search.size() - 1));
            app::settings_search_changed(state, kept);
            return aw_redraw();
        }
        if (key.is_ctrl(U'u')) {
            const std::optional<app::SettingsRow> kept = app::settings_selected_row(state);
            search.clear();
            app::settings_search_changed(state, kept);
            return aw_redraw();
        }
    }
    if (models) {
        // The row's own keys stand also while a role is being given.
        if (at && (rows[*at].kind == app::SettingsRowKind::Model || rows[*at].kind == app::SettingsRowKind::ModelGroup))
            if (std::optional<SettingsAction> shortcut = aw_model_row_key(state, key))
                return *shortcut;
        if (aw_typed(key)) {
            text::utf8_push(search, key.code.ch());
            aw_search_changed(state);
            return aw_redraw();
        }
        if (tag == KeyTag::Backspace || key.is_ctrl(U'h')) {
            if (!search.empty())
                search.resize(text::utf8_floor_boundary(search, search.size() - 1));
            aw_search_changed(state);
            return aw_redraw();
        }
        if (key.is_ctrl(U'u')) {
            search.clear();
            aw_search_changed(state);
            return aw_redraw();
        }
    }
    return aw_act(Tag::NotHandled);
}

// The row on a body line, for the clicks.
std::optional<size_t> aw_row_on_line(const app::AppState& state, uint64_t line, size_t row_count)
{
    const size_t header = aw_header_lines(state);
    if (line < header)
        return std::nullopt;
    const size_t index = state.accounts_window.first_row + size_t(line - header);
    return index < row_count ? std::optional<size_t>(index) : std::nullopt;
}

} // namespace

namespace {

// The keys page takes every key while it is open: it scrolls, and Esc or F1 closes it.
SettingsAction aw_keys_page_key(app::SettingsWindow& window, const console::KeyEvent& key, size_t shown)
{
    const KeyTag tag = key.code.tag();
    const size_t last = app::SETTINGS_KEYS_PAGE_LINES > shown ? app::SETTINGS_KEYS_PAGE_LINES - shown : 0;
    size_t& s = window.keys_first;
    if (tag == KeyTag::Esc || (tag == KeyTag::F && key.code.n() == 1))
        window.keys_page = false;
    else if (aw_plain(key, KeyTag::Up) || tag == KeyTag::ScrollUp)
        s = s > 0 ? s - 1 : 0;
    else if (aw_plain(key, KeyTag::Down) || tag == KeyTag::ScrollDown)
        s = std::min(s + 1, last);
    else if (aw_plain(key, KeyTag::Home))
        s = 0;
    else if (aw_plain(key, KeyTag::End))
        s = last;
    else if (aw_plain(key, KeyTag::PageUp))
        s = s > shown ? s - shown : 0;
    else if (aw_plain(key, KeyTag::PageDown))
        s = std::min(s + shown, last);
    s = std::min(s, last);
    return aw_redraw();
}

} // namespace

SettingsAction accounts_window_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    if (!window.open)
        return aw_act(Tag::NotHandled);
    if (!window.keys_page && key.mods == MOD_NONE && key.code.tag() == KeyTag::F && key.code.n() == 1) {
        window.keys_page = true;
        window.keys_first = 0;
        return aw_redraw();
    }
    if (window.keys_page)
        return aw_keys_page_key(window, key, std::max<uint64_t>(aw_body_lines(state), 1));
    if (window.model_removal)
        return model_remove_answer(state, key);
    if (window.account_sign_out)
        return account_sign_out_answer(state, key);
    if (window.account_question)
        return account_question_answer(state, key);
    if (window.account_form)
        return account_form_key(state, key);
    if (window.sections_focus) {
        // Typing in the section list starts the search of a section that has one.
        if (!(aw_typed(key) && app::settings_section_searchable(window.section)))
            return aw_sections_key(state, key);
        window.sections_focus = false;
    }
    if (std::optional<SettingsAction> edit = composites_editor_key(state, key))
        return *edit;
    if (key.mods == MOD_NONE && key.code.tag() == KeyTag::F && key.code.n() == 8)
        return aw_import(state);
    // A name or a value being typed in the card keeps every key.
    const bool card_typing =
        window.card_focus && (window.account_name_input || window.pref_editing != app::PREFERENCE_NONE);
    if (key.mods == MOD_NONE && key.code.tag() == KeyTag::F && key.code.n() == 5 && !card_typing)
        return aw_ask_usage(state);
    if (window.card_focus) {
        const SettingsAction card = settings_card_key(state, key);
        if (card.tag != Tag::NotHandled)
            return card;
    }
    return aw_rows_key(state, key);
}

void picker_apply_pending(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    const std::optional<uint16_t> role = std::exchange(window.pending_role_row, std::nullopt);
    if (!role || !window.open)
        return;
    app::settings_open_section(state, app::SETTINGS_ROLES);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == app::SettingsRowKind::Role && rows[i].sub == *role)
            window.selected = i;
}

KeyOutcome accounts_window_keys(app::AppState& state, const console::KeyEvent& key)
{
    if (!state.accounts_window.open)
        return outcome(OUTCOME_NOT_HANDLED);
    if (state.accounts_window.too_small) {
        if (key.code.tag() == KeyTag::Esc && key.mods == MOD_NONE)
            return accounts_action_apply(state, aw_act(Tag::CloseWindow));
        return outcome(OUTCOME_REDRAW);
    }
    const SettingsAction action = accounts_window_key(state, key);
    KeyOutcome out = action.tag == Tag::NotHandled ? outcome(OUTCOME_NOTHING) : accounts_action_apply(state, action);
    picker_apply_pending(state);
    return out;
}

// A click on the Composites grid (body line `line`, screen column `column`): the last line is
// "+ new composite", the rule above it moves one column towards a hidden side, any other line
// selects the row under the click in its column; a click on the selected row acts as Enter.
std::optional<SettingsAction> aw_grid_click(app::AppState& state, uint64_t line, uint64_t column)
{
    app::SettingsWindow& window = state.accounts_window;
    const bool rail = state.content_width >= screen::SETTINGS_RAIL_FROM;
    const uint64_t start = rail ? screen::SETTINGS_RAIL_COLUMNS + 2 : 2;
    const uint64_t inner = rail ? state.content_width - std::min<uint64_t>(state.content_width, screen::SETTINGS_RAIL_COLUMNS)
                                : state.content_width;
    if (column < start || inner < 5)
        return std::nullopt;
    const uint64_t page = inner - 4;
    const uint64_t body = aw_body_lines(state);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    const std::vector<app::CompositeColumn> columns = app::settings_composite_columns(rows);
    const std::optional<size_t> selected = app::settings_selected(state);
    const auto pick = [&](size_t at) {
        if (selected == at)
            return aw_row_enter(state, rows[at]);
        app::settings_select(state, at);
        app::settings_composite_column_follow(state);
        return aw_redraw();
    };
    if (line + 1 == body)
        return pick(rows.size() - 1);
    if (columns.empty())
        return aw_redraw();
    const std::vector<uint64_t> widths = screen::composites_grid_widths(page, columns.size());
    const size_t first = std::min(window.column_scroll, columns.size() - widths.size());
    if (line + 2 == body) {
        const bool left_half = column - start < page / 2;
        if (left_half && first > 0)
            window.column_scroll = first - 1;
        else if (!left_half && first + widths.size() < columns.size())
            window.column_scroll = first + 1;
        // The column the keys move in comes into view with it.
        window.composite_column = std::clamp(window.composite_column, window.column_scroll,
                                             window.column_scroll + widths.size() - 1);
        return aw_redraw();
    }
    uint64_t x = column - start;
    for (size_t j = 0; j < widths.size(); ++j) {
        if (x < widths[j]) {
            const size_t c = first + j;
            const size_t scroll = c < window.column_scrolls.size() ? window.column_scrolls[c] : 0;
            const size_t at = columns[c].first + scroll + size_t(line);
            return at < columns[c].end ? pick(at) : aw_redraw();
        }
        if (x == widths[j])
            return aw_redraw(); // the separator
        x -= widths[j] + 1;
    }
    return aw_redraw();
}

KeyOutcome accounts_window_click(app::AppState& state, uint16_t row, uint16_t column)
{
    app::SettingsWindow& window = state.accounts_window;
    const int64_t top = state.frame->window_top;
    if (!window.open || top < 0 || row <= top || row > top + int64_t(aw_body_lines(state)))
        return outcome(OUTCOME_NOT_HANDLED);
    if (window.account_form && !window.keys_page) {
        // The form's box takes the clicks on it; the page behind it takes none.
        const SettingsAction form =
            account_form_click(state, uint64_t(row - top - 1), column, state.content_width, aw_body_lines(state));
        KeyOutcome out = form.tag == Tag::NotHandled ? outcome(OUTCOME_NOTHING) : accounts_action_apply(state, form);
        picker_apply_pending(state);
        return out;
    }
    if (window.section == app::SETTINGS_COMPOSITES && !window.sections_focus && !window.card_focus &&
        !window.account_form && window.composite_input == app::COMPOSITE_INPUT_CLOSED && !window.composite_removal)
        if (const std::optional<SettingsAction> grid = aw_grid_click(state, uint64_t(row - top - 1), column)) {
            KeyOutcome out = grid->tag == Tag::NotHandled ? outcome(OUTCOME_NOTHING) : accounts_action_apply(state, *grid);
            picker_apply_pending(state);
            return out;
        }
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    const std::optional<size_t> selected = app::settings_selected(state);

    AccountsClickView view;
    view.open = true;
    view.height = window.height != 0 ? window.height : state.term_rows;
    view.menu_column = state.content_width >= 90;
    view.menu_focus = window.sections_focus;
    view.list_focus = !window.sections_focus;
    view.current_view = window.sections_focus ? std::min<uint8_t>(window.section_cursor, 11) : window.section;
    view.row_count = aw_body_lines(state);
    view.row_is_header = [&](uint64_t line) {
        const std::optional<size_t> at = aw_row_on_line(state, line, rows.size());
        return !at || !app::settings_row_selectable(rows[*at]);
    };
    if (selected) {
        const size_t header = aw_header_lines(state);
        if (*selected >= window.first_row)
            view.cursor = *selected - window.first_row + header;
    }
    std::optional<SettingsAction> activated;
    view.row_activate = [&](uint64_t line) {
        activated = aw_row_enter(state, rows[*aw_row_on_line(state, line, rows.size())]);
        return *activated;
    };
    // The page spans the window: a click left of the split is a click on the row there too.
    view.left_click = [&](uint64_t line, uint64_t) {
        const std::optional<size_t> at = aw_row_on_line(state, line, rows.size());
        if (!at || !app::settings_row_selectable(rows[*at]))
            return aw_act(Tag::NotHandled);
        if (selected == at)
            return aw_row_enter(state, rows[*at]);
        app::settings_select(state, *at);
        return aw_redraw();
    };
    view.view_show = [&](uint64_t section) { app::settings_open_section(state, uint8_t(section)); };

    const uint64_t inside = uint64_t(row - top - 1);
    const SettingsAction action = accounts_click(view, inside, column, state.content_width);
    if (!activated) {
        if (view.list_focus && window.sections_focus)
            window.sections_focus = false;
        if (view.cursor && (!selected || view.cursor != *selected + aw_header_lines(state) - window.first_row))
            if (const std::optional<size_t> at = aw_row_on_line(state, *view.cursor, rows.size()))
                app::settings_select(state, *at);
    }
    KeyOutcome out = action.tag == Tag::NotHandled ? outcome(OUTCOME_NOTHING) : accounts_action_apply(state, action);
    picker_apply_pending(state);
    return out;
}

KeyOutcome accounts_window_request(app::AppState& state, uint8_t section)
{
    state.accounts_return_section = section;
    return outcome(app::OUTCOME_RUN_PENDING_REQUEST);
}

void accounts_window_request_run(app::AppState& state)
{
    uint8_t section = state.accounts_return_section;
    state.accounts_return_section = app::SETTINGS_SECTION_LAST;
    if (state.setup_wizard) {
        app::SetupWizardState& wizard = *state.setup_wizard;
        const std::optional<std::string>& pick = wizard.pending_request;
        if (!pick || (*pick != SETUP_REQUEST_MODELS && *pick != SETUP_REQUEST_FAST_MODEL)) {
            // A provider's sign-in, or the full provider list: the window opens just for the
            // account form, and leaving the form returns to the guide. The form opens at the
            // accounts refresh that follows, on the sources the machine has then.
            app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
            state.models->sign_in_sources->pending_pick = std::exchange(wizard.pending_request, std::nullopt);
            return;
        }
        section = app::SETTINGS_MODELS;
    }
    app::settings_window_open(state, section);
}

void accounts_window_paste(app::AppState& state, std::string_view text)
{
    app::SettingsWindow& window = state.accounts_window;
    // What covers the page takes the paste as it takes the keys: nothing while the window cannot
    // be drawn, the keys page or a question stands, and the account form's own field otherwise.
    if (window.too_small || window.keys_page || window.model_removal || window.account_sign_out ||
        window.account_question)
        return;
    const std::string_view line = text::trim_unicode_white_space(text);
    if (!text::text_is_terminal_safe(line) || line.find_first_of("\t\n\r") != std::string_view::npos) {
        window.status_line = state::translate_ui_text("Paste a single line without control characters");
        window.status_kind = 1;
        return;
    }
    if (window.account_form) {
        app::AccountForm& form = *window.account_form;
        if (!form.fields_stage)
            app::provider_list_type(form, line);
        else if (std::string* field = app::account_form_focused_text(form))
            field->append(line);
        return;
    }
    if (window.composite_input != app::COMPOSITE_INPUT_CLOSED) {
        // A composite's name keeps name characters, a source's model value characters; the
        // limits are the composite editor's.
        const bool model = window.composite_input == app::COMPOSITE_INPUT_SOURCE_MODEL;
        const std::string kept = text::pasted_chars_keep(line, model ? text::value_char_allowed : text::name_char_allowed);
        const size_t limit = model ? 64 : 32;
        for (size_t i = 0; i < kept.size() && text::utf8_char_count(window.edit_text) < limit;) {
            const size_t length = text::utf8_decode_at(kept, i).length;
            window.edit_text.append(kept.substr(i, length));
            i += length;
        }
        return;
    }
    if (window.card_focus && window.account_name_input) {
        // The name keeps what its input takes: printable characters, no quote or backslash.
        const std::string kept = text::pasted_chars_keep(line, text::printable_char_allowed);
        for (size_t i = 0; i < kept.size() && text::utf8_char_count(window.edit_text) < 32;) {
            const size_t length = text::utf8_decode_at(kept, i).length;
            if (kept[i] != '"' && kept[i] != '\\')
                window.edit_text.append(kept.substr(i, length));
            i += length;
        }
        return;
    }
    if (window.card_focus && window.pref_editing != 49) {
        const uint64_t limit = app::preference_edit_limit(window.pref_editing);
        const std::string kept = text::pasted_chars_keep(line, text::printable_char_allowed);
        for (size_t i = 0; i < kept.size() && text::utf8_char_count(window.edit_text) < limit;) {
            const size_t length = text::utf8_decode_at(kept, i).length;
            window.edit_text.append(kept.substr(i, length));
            i += length;
        }
        return;
    }
    if (window.sections_focus || window.card_focus)
        return;
    if (window.section == app::SETTINGS_MODELS) {
        state.models->filter += line;
        aw_search_changed(state);
    } else if (app::settings_section_searchable(window.section)) {
        const std::optional<app::SettingsRow> kept = app::settings_selected_row(state);
        window.search += line;
        app::settings_search_changed(state, kept);
    }
}

} // namespace quarnel::keys
