// keys/account_form_keys.cpp: the account form's keys: the provider list's search and moves,
// the fields' focus, editing and choosers, the button and Esc.
#include "keys/account_form_keys.h"

#include <algorithm>

#include "app/models/account_form.h"
#include "app/models/accounts_refresh.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"
#include "text/utf8.h"
#include "app/models/models_state.h"
#include "screen/account_form_view.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using Tag = SettingsActionKind;
using app::AccountForm;
using app::AccountFormField;
using app::AccountFormOutcome;
using app::AccountFormResult;

SettingsAction af_act(Tag tag)
{
    SettingsAction action;
    action.tag = tag;
    return action;
}

bool af_printable(char32_t c) { return c >= 32 && !(c >= 127 && c <= 159); }
bool af_typed(const console::KeyEvent& key)
{
    return key.code.tag() == KeyTag::Char && (key.mods == console::MOD_NONE || key.mods == console::MOD_SHIFT) &&
           af_printable(key.code.ch());
}
bool af_backspace(const console::KeyEvent& key) { return key.code.tag() == KeyTag::Backspace || key.is_ctrl(U'h'); }

std::string af_utf8_of(char32_t c)
{
    std::string out;
    text::utf8_push(out, c);
    return out;
}

void af_drop_last_character(std::string& text)
{
    if (text.empty())
        return;
    size_t cut = text.size() - 1;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
}

std::vector<std::string> af_account_addresses(const app::AppState& state)
{
    std::vector<std::string> addresses;
    for (const accounts::CredentialSource& row : state.models->credential_rows)
        addresses.push_back(row.address);
    return addresses;
}

void af_focus_step(AccountForm& form, bool down)
{
    const std::vector<AccountFormField> fields = app::account_form_fields(form);
    // A focus not among the fields counts as after the last.
    size_t index = size_t(std::ranges::find(fields, form.focus) - fields.begin());
    if (index == fields.size()) {
        form.focus = down ? fields.front() : fields.back();
        return;
    }
    index = down ? (index + 1) % fields.size() : (index + fields.size() - 1) % fields.size();
    form.focus = fields[index];
}

SettingsAction af_message(std::string text)
{
    SettingsAction action = af_act(Tag::ShowMessage);
    action.text = std::move(text);
    return action;
}

// Back to the set-up guide that opened the form just for it, with the account it is to check
// (none: nothing to check).
SettingsAction af_leave_form(std::string account)
{
    SettingsAction action = af_act(Tag::LeaveForm);
    action.text = std::move(account);
    return action;
}

// Esc: from the fields of a new form back to its list; otherwise the form closes, and with it
// the window when the set-up guide opened it for the form.
SettingsAction af_form_escape(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    AccountForm& form = *window.account_form;
    if (form.fields_stage && !form.edited_account && form.origin != 1) {
        form.fields_stage = false;
        return af_act(Tag::Handled);
    }
    const bool for_guide = form.origin != 2;
    window.account_form.reset();
    return for_guide ? af_leave_form({}) : af_act(Tag::Handled);
}

SettingsAction af_provider_stage_key(app::AppState& state, const console::KeyEvent& key)
{
    AccountForm& form = *state.accounts_window.account_form;
    const size_t visible = account_form_list_rows(state);
    if (key.is_plain(KeyTag::Up))
        app::provider_list_move(form, app::ProviderListMove::Up, visible);
    else if (key.is_plain(KeyTag::Down))
        app::provider_list_move(form, app::ProviderListMove::Down, visible);
    else if (key.is_plain(KeyTag::Home))
        app::provider_list_move(form, app::ProviderListMove::Home, visible);
    else if (key.is_plain(KeyTag::End))
        app::provider_list_move(form, app::ProviderListMove::End, visible);
    else if (key.code.tag() == KeyTag::PageUp || key.code.tag() == KeyTag::PageDown)
        app::provider_list_page(form, key.code.tag() == KeyTag::PageUp ? -int64_t(visible) : int64_t(visible), visible);
    else if (key.code.tag() == KeyTag::ScrollUp || key.code.tag() == KeyTag::ScrollDown)
        app::provider_list_page(form, key.code.tag() == KeyTag::ScrollUp ? -3 : 3, visible);
    else if (key.is_plain(KeyTag::Enter))
        app::provider_list_choose(form);
    else if (af_backspace(key))
        app::provider_list_backspace(form);
    else if (af_typed(key))
        app::provider_list_type(form, af_utf8_of(key.code.ch()));
    else
        return af_act(Tag::Handled);
    return af_act(Tag::Handled);
}

SettingsAction af_fields_stage_key(app::AppState& state, const console::KeyEvent& key)
{
    AccountForm& form = *state.accounts_window.account_form;
    if (key.is_plain(KeyTag::Up) || (key.code.tag() == KeyTag::Tab && key.mods == console::MOD_SHIFT)) {
        af_focus_step(form, false);
        return af_act(Tag::Handled);
    }
    if (key.is_plain(KeyTag::Down) || key.is_plain(KeyTag::Tab)) {
        af_focus_step(form, true);
        return af_act(Tag::Handled);
    }
    if (key.is_plain(KeyTag::Left) || key.is_plain(KeyTag::Right)) {
        app::account_form_cycle_choice(form);
        return af_act(Tag::Handled);
    }
    if (key.is_plain(KeyTag::Enter))
        return account_form_press(state);
    if (std::string* text = app::account_form_focused_text(form)) {
        if (af_backspace(key))
            af_drop_last_character(*text);
        else if (af_typed(key))
            text::utf8_push(*text, key.code.ch());
    }
    return af_act(Tag::Handled);
}

// Selects the account's own row among the open section's rows: its row in Accounts, or in
// Models the row of an account listed by its name. False, the selection unchanged, when no row
// shows it.
bool af_select_account_row(app::AppState& state, std::string_view name)
{
    const app::ModelsState& m = *state.models;
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i) {
        const app::SettingsRow& row = rows[i];
        const bool entry = row.kind == app::SettingsRowKind::AccountEntry && row.sub < m.credential_rows.size() &&
                           m.credential_rows[row.sub].address == name;
        const bool listed = row.kind == app::SettingsRowKind::Account && row.sub < m.list_states.size() &&
                            m.list_states[row.sub].account == name;
        if (entry || listed) {
            app::settings_select(state, i);
            return true;
        }
    }
    return false;
}

// The open section's rows again without their search, the selected row kept when it is still
// listed.
void af_refilter_without_search(app::AppState& state)
{
    std::string& search = state.accounts_window.search;
    if (search.empty())
        return;
    const std::optional<app::SettingsRow> kept = app::settings_selected_row(state);
    search.clear();
    app::settings_search_changed(state);
    if (!kept)
        return;
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    if (const auto found = std::ranges::find(rows, *kept); found != rows.end())
        app::settings_select(state, size_t(found - rows.begin()));
}

SettingsAction af_outcome_action(app::AppState& state, AccountFormOutcome out)
{
    switch (out.result) {
    case AccountFormResult::NotHandled: return af_act(Tag::NotHandled);
    case AccountFormResult::ShowMessage: return af_message(std::move(out.message));
    case AccountFormResult::SelectExisting: {
        // The own program's account is there already: the guide checks it, the window selects it.
        if (state.accounts_window.account_form && state.accounts_window.account_form->origin != 2) {
            state.accounts_window.account_form.reset();
            return af_leave_form(std::move(out.provider));
        }
        // The section shown first; when its rows do not show the account, the Models section
        // gives way to Accounts and any other section drops its search.
        state.accounts_window.account_form.reset();
        if (af_select_account_row(state, out.provider))
            return af_act(Tag::Handled);
        if (state.accounts_window.section == app::SETTINGS_MODELS)
            app::settings_open_section(state, app::SETTINGS_ACCOUNTS);
        else
            af_refilter_without_search(state);
        (void)af_select_account_row(state, out.provider);
        return af_act(Tag::Handled);
    }
    case AccountFormResult::SaveAccount:
    case AccountFormResult::KeepAccessKey:
    case AccountFormResult::SignIn:
    case AccountFormResult::SignInWithCursorAgent: {
        const Tag tag = out.result == AccountFormResult::SaveAccount    ? Tag::SaveAccount
                        : out.result == AccountFormResult::KeepAccessKey ? Tag::KeepAccessKey
                        : out.result == AccountFormResult::SignIn        ? Tag::SignIn
                                                                         : Tag::SignInWithCursorAgent;
        SettingsAction action = af_act(tag);
        action.text = std::move(out.provider);
        action.words = {std::move(out.alias), std::move(out.key), std::move(out.base_url), std::move(out.family),
                        std::move(out.access_key_id)};
        action.optional_text = std::move(out.thinking);
        // The edit form changes a saved account: no key typed means the account keeps its own.
        const app::SettingsWindow& window = state.accounts_window;
        if (tag == Tag::SaveAccount && window.account_form && window.account_form->edited_account)
            action.second = 1;
        return action;
    }
    }
    return af_act(Tag::NotHandled);
}

} // namespace

SettingsAction account_form_click(app::AppState& state, uint64_t line, uint64_t column, uint64_t width,
                                  uint64_t body)
{
    app::SettingsWindow& window = state.accounts_window;
    if (!window.account_form)
        return af_act(Tag::NotHandled);
    AccountForm& form = *window.account_form;
    // The box as it is drawn: centred over the window.
    const uint64_t box_width = screen::account_form_width(form.providers, width);
    const uint64_t height = screen::account_form_layout(form, box_width, body).height;
    if (height < 3 || width < 32)
        return af_act(Tag::NotHandled);
    const uint64_t top = (body - std::min(body, height)) / 2;
    const uint64_t left = std::max<uint64_t>((width - box_width) / 2, 1);
    if (line < top || line >= top + height || column < left || column >= left + box_width)
        return af_act(Tag::NotHandled);
    const uint64_t at = line - top;
    if (at == 0 || at + 1 == height)
        return af_act(Tag::Handled);
    if (!form.fields_stage) {
        // The list begins on the box's fourth line, under the search line and its rule.
        if (at < 3)
            return af_act(Tag::Handled);
        const std::optional<size_t> index = app::provider_list_nth_match(form, form.list_scroll + (at - 3));
        if (!index)
            return af_act(Tag::Handled);
        if (*index == form.selected)
            app::provider_list_choose(form);
        else
            form.selected = *index;
        return af_act(Tag::Handled);
    }
    const std::optional<AccountFormField> field = screen::account_form_line_field(form, box_width, body, at);
    if (!field)
        return af_act(Tag::Handled);
    form.focus = *field;
    if (*field == AccountFormField::Button)
        return account_form_press(state);
    if (*field == AccountFormField::SignIn || *field == AccountFormField::ApiType)
        app::account_form_cycle_choice(form);
    return af_act(Tag::Handled);
}

size_t account_form_list_rows(const app::AppState& state)
{
    const uint64_t height = state.accounts_window.height != 0 ? state.accounts_window.height : state.term_rows;
    // The box's rows less its borders, its search line and its rule.
    const uint64_t room = height > 5 ? height - 5 : 0;
    return size_t(std::max<uint64_t>(std::min<uint64_t>(room, 16) > 4 ? std::min<uint64_t>(room, 16) - 4 : 3, 1));
}

SettingsAction account_form_open_new(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    window.card_focus = false;
    window.account_form = app::account_form_new(app::account_provider_choices(af_account_addresses(state)));
    return af_act(Tag::Handled);
}

SettingsAction account_form_open_edit(app::AppState& state, bool access_key)
{
    app::SettingsWindow& window = state.accounts_window;
    const accounts::CredentialSource* entry = app::settings_row_account(state);
    if (!entry)
        return af_act(Tag::Handled);
    window.card_focus = false;
    window.account_form = app::account_form_edit(app::account_provider_choices(af_account_addresses(state)),
                                                 entry->address, entry->endpoint.value_or(std::string()),
                                                 entry->family == "anthropic", access_key);
    return af_act(Tag::Handled);
}

SettingsAction account_form_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    if (!window.account_form)
        return af_act(Tag::NotHandled);
    if (key.is_plain(KeyTag::Esc) || key.is_ctrl(U'c'))
        return af_form_escape(state);
    return window.account_form->fields_stage ? af_fields_stage_key(state, key) : af_provider_stage_key(state, key);
}

SettingsAction account_form_press(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    if (!window.account_form)
        return af_act(Tag::NotHandled);
    const AccountForm& form = *window.account_form;
    bool existing = false;
    if (const app::ProviderChoice* provider = app::account_form_provider(form))
        existing = std::ranges::any_of(state.models->credential_rows, [&](const accounts::CredentialSource& row) {
            return row.address == provider->name;
        });
    AccountFormOutcome out = app::account_form_submit(form, existing);
    // cursor-agent's sign-in over an account of that address asks before it replaces it.
    if (out.result == AccountFormResult::SignInWithCursorAgent &&
        std::ranges::any_of(state.models->credential_rows,
                            [&](const accounts::CredentialSource& row) { return row.address == out.provider; })) {
        window.account_question = out.provider;
        window.account_question_kind = app::ACCOUNT_QUESTION_REPLACE;
        window.removal_yes = false;
        return af_act(Tag::Handled);
    }
    return af_outcome_action(state, std::move(out));
}

} // namespace quarnel::keys
