// keys/accounts_actions.cpp: the models, accounts and settings window's actions carried out.
#include "keys/accounts_actions.h"

#include "app/at_rest.h"
#include "app/models/settings_card.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_window.h"

#include <algorithm>
#include <chrono>

#include "accounts/usage/active_account.h"
#include "accounts/usage/pools.h"
#include "ai/effort.h"
#include "app/models/checker_share.h"
#include "app/models/model_groups.h"
#include "app/models/model_label.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/commands/look_commands.h"
#include "keys/composites_editor.h"
#include "keys/commands/pair_command.h"
#include "keys/model_levels.h"
#include "keys/preference_choices.h"
#include "keys/relay_settings.h"
#include "keys/role_edits.h"
#include "keys/setup_wizard.h"
#include "keys/slash_dispatch.h"
#include "render/theme/theme.h"
#include "state/env_source.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "state/settings/sections.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

using Tag = SettingsActionKind;

KeyOutcome accounts_handled() { return outcome(OUTCOME_REDRAW); }

// Call it after the new value is in state.settings: the request settings are rebuilt here, and a
// value written later would miss them.
void accounts_changed(app::AppState& state)
{
    app::settings_edit_made(state);
    app::app_refresh_request_settings(state);
}

// The reminder that the edits are not in settings.toml yet, once per run of edits.
void unsaved_reminder(app::AppState& state)
{
    // The noted flag is raised here and not lowered here, so closing the window twice over the
    // same unsaved edits gives one notice.
    if (!state.settings_unsaved || state.settings_edit_noted)
        return;
    state.settings_edit_noted = true;
    app::app_push_notice(state,
                         state::translate_ui_text("the settings edits are in force in this session; to the file \u2014 "
                                                  "/settings \u2192 save (or Ctrl+S)"),
                         app::NoticeStyle{}, 0);
}

// Null when nothing is selected or the index lies past the end of the rows. The pointer goes into
// models.rows, so it must not be kept across anything that rebuilds them.
const app::AccountsRow* selected_row(const app::AppState& state)
{
    const app::ModelsState& models = *state.models;
    if (!models.selected_row || *models.selected_row >= models.rows.size())
        return nullptr;
    return &models.rows[*models.selected_row];
}

// Null when the selection has no model record, as on a typed or composite row; each caller tests
// for it.
const app::AccountsModelRow* selected_model(const app::AppState& state)
{
    return app::accounts_selected_record(*state.models);
}

// The account that a balance or catalogue request is about. The selected account entry comes
// first; after it the Accounts and Roles sections answer for themselves and never fall through to
// the selection in the model list, which could name some other account.
std::optional<std::string> selected_account(const app::AppState& state)
{
    // The Accounts section's rows and a composite source's account rows name their account.
    if (const accounts::CredentialSource* entry = app::settings_selected_account_entry(state))
        return entry->address;
    if (state.accounts_window.section == app::SETTINGS_ACCOUNTS)
        return std::nullopt;
    // A role's row held by a model belongs to that model's account.
    if (state.accounts_window.section == app::SETTINGS_ROLES) {
        if (const app::AccountsModelRow* record = app::settings_card_model(state))
            return record->account;
        return std::nullopt;
    }
    const app::AccountsRow* row = selected_row(state);
    if (!row)
        return std::nullopt;
    // The row's index means a place in a different list for each kind: list_states for account and
    // typed rows, the panel's composites for composite rows. Each is checked against its own list,
    // and a composite answers with its own name in place of an account.
    switch (row->kind) {
    case app::AccountsRowKind::Account:
        if (row->index < state.models->list_states.size())
            return state.models->list_states[row->index].account;
        return std::nullopt;
    case app::AccountsRowKind::Model:
    case app::AccountsRowKind::Group:
        if (const app::AccountsModelRow* record = app::accounts_selected_record(*state.models))
            return record->account;
        return std::nullopt;
    case app::AccountsRowKind::Composite:
        if (row->index < state.accounts_panel.composites.size())
            return state.accounts_panel.composites[row->index];
        return std::nullopt;
    case app::AccountsRowKind::Typed:
        if (row->index < state.models->list_states.size())
            return state.models->list_states[row->index].account;
        return std::nullopt;
    case app::AccountsRowKind::AskUsage:
    case app::AccountsRowKind::AddAccount:
    case app::AccountsRowKind::NothingFound:
    case app::AccountsRowKind::SignInSignedOut:
    case app::AccountsRowKind::Import:
        return std::nullopt;
    }
    return std::nullopt;
}

// An account request moved whole into its outcome, unless a change of model is under way.
KeyOutcome account_request(app::AppState& state, const SettingsAction& action, uint8_t tag, bool gated)
{
    // A gated request made during a model change is dropped, not queued: the person sees the flash
    // and has to ask again.
    if (gated && state.switches_in_flight > 0) {
        app::flash_for(state,
                       std::string(state::translate_ui_text("a change of model is under way: the accounts come after it")),
                       std::chrono::steady_clock::now());
        return accounts_handled();
    }
    // The texts are the action's text, then its words in order, then the optional text if there is
    // one; the single number is the byte. A text with two words gives three texts, or four with
    // the optional one, so a receiver must go by position and count.
    KeyOutcome out = outcome(tag);
    out.texts.push_back(action.text);
    for (const std::string& word : action.words)
        out.texts.push_back(word);
    if (action.optional_text)
        out.texts.push_back(*action.optional_text);
    out.numbers.push_back(action.byte);
    return out;
}

KeyOutcome close_window(app::AppState& state)
{
    // Done first because UseModel offers a chosen model to pair_partner_pick before anything else;
    // a pair left open could take a model chosen later for the session.
    pair_partner_cancel(state);
    unsaved_reminder(state);
    app::picker_reset(state);
    return accounts_handled();
}

// The set-up wizard asked the window for a model: the one to start with, or the fast one.
std::optional<KeyOutcome> wizard_pick(app::AppState& state)
{
    // An empty answer tells UseModel that the wizard asked for nothing, and the ordinary switch
    // goes on.
    if (!state.setup_wizard || !state.setup_wizard->pending_request)
        return std::nullopt;
    app::SetupWizardState& wizard = *state.setup_wizard;
    const std::string pick = *wizard.pending_request;
    const app::AccountsModelRow* row = selected_model(state);
    if (pick == SETUP_REQUEST_MODELS) {
        // The name is copied before the switch, because row points at a record of the window and
        // is not to be read once the switch may have reset it.
        const std::string model = row ? row->model : std::string();
        KeyOutcome out = accounts_use_selected_model(state);
        // Only a real switch made from the Model page moves the wizard on to Extras. With any
        // other outcome the page stays, but the window still closes and the request still ends.
        // The wizard is looked up again because the call in between had the whole state in hand.
        if (outcome_is(out, OUTCOME_SWITCH_MODEL) && state.setup_wizard &&
            state.setup_wizard->page == app::SetupPage::Model) {
            state.setup_wizard->models = {text_single_line(model)};
            state.setup_wizard->page = app::SetupPage::Extras;
            state.setup_wizard->selected = 0;
            state.setup_wizard->first_row = 0;
        }
        app::picker_reset(state);
        if (state.setup_wizard)
            state.setup_wizard->pending_request.reset();
        return out;
    }
    if (pick == SETUP_REQUEST_FAST_MODEL) {
        // Without a model under the cursor the request stays pending and the window stays open, so
        // another row can still be picked.
        if (!row)
            return accounts_handled();
        // A copy, since it is still needed after the role toggle and the picker reset, when row
        // may no longer be valid.
        const std::string reference = row->reference;
        // The suggester is given as the role toggle gives it (its spelling, the composites it
        // displaces); a toggle on the model that already holds it would take it away.
        if (!state.settings.suggestions || !app::model_ref_equals(*state.settings.suggestions, reference))
            accounts_toggle_role(state, app::ROLE_SUGGESTIONS);
        // Compared before the assignment below, which would make the two equal. Picking the model
        // that is already the compactor then answers with a plain redraw instead of announcing a
        // change.
        const bool compactor_changed = state.settings.compactor != reference;
        state.settings.compactor = reference;
        wizard.fast_model = text_single_line(reference);
        wizard.pending_request.reset();
        accounts_changed(state);
        app::picker_reset(state);
        if (!compactor_changed)
            return accounts_handled();
        KeyOutcome out = outcome(OUTCOME_COMPACTOR_CHANGED);
        out.texts.push_back(reference);
        return out;
    }
    return std::nullopt;
}

KeyOutcome set_theme(app::AppState& state, const std::string& name)
{
    // "auto" is accepted beside the names in THEME_NAMES. A name that is neither still goes into
    // the settings, while the palette in use stays as it was.
    const bool known =
        name == "auto" || std::find(THEME_NAMES.begin(), THEME_NAMES.end(), std::string_view(name)) != THEME_NAMES.end();
    if (known) {
        // The next frame puts the palette on screen (recolouring what is there); writing it is
        // the window's save.
        state.theme_config.name = name;
    }
    state.settings.theme = name;
    accounts_changed(state);
    return accounts_handled();
}

KeyOutcome set_search(app::AppState& state, const SettingsAction& action)
{
    state::SearchChain chain;
    // The byte is held to 0..2 before the cast, so 7 becomes 2, a list. The words are taken only
    // for a list; for the other kinds the items stay empty, so leftover words cannot make two
    // equal choices look different.
    chain.kind = state::ListChoiceKind(std::min<uint8_t>(action.byte, 2));
    if (chain.kind == state::ListChoiceKind::List)
        chain.items = action.words;
    // Choosing what is already set leaves no unsaved edit and no restart message behind.
    if (chain == state.settings.search)
        return accounts_handled();
    state.settings.search = std::move(chain);
    accounts_changed(state);
    accounts_status_set(state, state::translate_ui_text("search changed \u2014 save, then restart this session"), false);
    return accounts_handled();
}

KeyOutcome set_image_model(app::AppState& state, const std::optional<std::string>& model)
{
    // Two empty optionals compare equal, so clearing a model that was never set changes nothing.
    // An empty value that replaces a set one does count as an edit.
    if (state.settings.image_model == model)
        return accounts_handled();
    state.settings.image_model = model;
    accounts_changed(state);
    accounts_status_set(state, state::translate_ui_text("image model changed \u2014 save, then restart this session"),
                        false);
    return accounts_handled();
}

// The composite the session runs on, renamed in the edit: the same place in a list that is
// otherwise unchanged. The session goes on on it under its new name. A composite that is gone is
// left to the reload after the save, which tells the person.
void active_composite_rename_follow(app::AppState& state, const std::vector<std::string>& before)
{
    const std::optional<std::string>& active = state.accounts_panel.selected_label;
    if (!active)
        return;
    // This is a view, not a copy, and may look into the label's own text: do not read it after
    // selected_label is written below.
    const std::string_view name = accounts::label_strip_marker(*active);
    const std::vector<accounts::CompositeAccount>& now = state.models->composites;
    const auto same = [](std::string_view a, std::string_view b) { return text::ascii_equal_nocase(a, b); };
    // The name still exists, whatever its letter case, so there is no rename to follow.
    if (std::any_of(now.begin(), now.end(), [&](const accounts::CompositeAccount& c) { return same(c.name, name); }))
        return;
    const auto at = std::find_if(before.begin(), before.end(), [&](const std::string& old) { return same(old, name); });
    // A changed count means a composite was added or removed, and then the place in the list no
    // longer proves a rename.
    if (at == before.end() || before.size() != now.size())
        return;
    const size_t renamed = size_t(at - before.begin());
    // Every other place must hold its old name. With b active, {a, b, c} turned into {a, x, c}
    // gives renamed = 1 and the session follows to x; {a, x, y} differs at place 2 as well, so
    // nothing is followed.
    for (size_t i = 0; i < now.size(); ++i)
        if (i != renamed && !same(before[i], now[i].name))
            return;
    // The panel's label and the active account change together, and the model label is made
    // afterwards so that it is built on the new name.
    state.accounts_panel.selected_label = now[renamed].name;
    accounts::active_account_set(now[renamed].name);
    app::app_model_label(state);
}

// The window's composites and roles were edited in place and stay as they are: a reading of
// their rendering could differ from them, and the save must see what the person made.
KeyOutcome pools_changed(app::AppState& state, const std::string& text)
{
    // A role bound to a composite takes the place of the single model set for that role, so the
    // matching settings field is emptied below; otherwise both would claim the role.
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    bool cleared = false;
    bool side_model_cleared = false; // the advisor, checker or judge: the session's share follows
    for (const accounts::RoleBinding& binding : state.models->pool_roles) {
        const bool exists = std::any_of(composites.begin(), composites.end(), [&](const auto& composite) {
            return text::ascii_equal_nocase(composite.name, binding.composite);
        });
        // A binding to a composite that does not exist must not cost the person the model they had
        // set.
        if (!exists)
            continue;
        // Stays null for a role name not listed here, and such a binding clears nothing.
        std::optional<std::string>* field = nullptr;
        if (binding.role == "default")
            field = &state.settings.default_model;
        else if (binding.role == "advisor")
            field = &state.settings.advisor;
        else if (binding.role == "checker")
            field = &state.settings.checker;
        else if (binding.role == "suggestions")
            field = &state.settings.suggestions;
        else if (binding.role == "judge")
            field = &state.settings.judge;
        // Only a field that held something counts as cleared, so saving the same pools again does
        // not mark a fresh settings edit.
        if (field && field->has_value()) {
            field->reset();
            cleared = true;
            side_model_cleared |= binding.role == "advisor" || binding.role == "checker" || binding.role == "judge";
        }
    }
    // Taken before composites_names_follow brings the panel's names up to date; without this copy
    // there would be no old list to find the renamed composite in.
    const std::vector<std::string> names_before = state.accounts_panel.composites;
    composites_names_follow(state);
    active_composite_rename_follow(state, names_before);
    if (side_model_cleared)
        app::settings_mirror_update(state);
    // The settings are marked as edited only if a field was emptied, while the pools outcome below
    // goes out either way.
    if (cleared)
        accounts_changed(state);
    KeyOutcome out = outcome(OUTCOME_POOLS_CHANGED);
    out.texts.push_back(text);
    return out;
}

// SetRelayAddress arrives through the default. A new relay tag needs its own case here, or its
// value would be stored as the address.
RelayField relay_field(Tag tag)
{
    switch (tag) {
    case Tag::SetRelayMachine: return RelayField::Machine;
    case Tag::SetRelayPin: return RelayField::Pin;
    case Tag::SetRelayCertificate: return RelayField::Ca;
    default: return RelayField::Url;
    }
}

// The set-up wizard's entry line takes an account's text: the check of that account starts.
KeyOutcome account_form_set_text(app::AppState& state, const std::optional<std::string>& text)
{
    if (!state.setup_wizard)
        return accounts_handled();
    app::SetupWizardState& wizard = *state.setup_wizard;
    // Text from the entry line ends a request for a model that was still open. This happens before
    // the tests below, so it holds even when there is no text to check.
    if (wizard.pending_request == SETUP_REQUEST_MODELS || wizard.pending_request == SETUP_REQUEST_FAST_MODEL)
        wizard.pending_request.reset();
    // The Model and Extras pages come after the account check, so text arriving there must not
    // throw the wizard back to Checking.
    if (!text || wizard.page == app::SetupPage::Model || wizard.page == app::SetupPage::Extras)
        return accounts_handled();
    // The page is remembered before it is overwritten; it is the only record here of where the
    // check was started from.
    wizard.check_return = wizard.page;
    wizard.page = app::SetupPage::Checking;
    wizard.selected = 0;
    wizard.first_row = 0;
    wizard.check_state = app::SETUP_CHECK_RUNNING;
    wizard.check_text = *text;
    if (wizard.check_text.empty())
        return accounts_handled();
    // The check is a balance request for the account. The same text is also remembered as a
    // CheckSignIn action, so the wizard knows which step is running.
    setup_wizard_remember_action(wizard, app::SetupAction{app::SetupActionKind::CheckSignIn, wizard.check_text, {}, 0});
    KeyOutcome out = outcome(OUTCOME_ASK_BALANCE);
    out.texts.push_back(wizard.check_text);
    return out;
}

// Three groups are dropped: control characters, marks that set the writing direction and could
// reorder the text on screen, and white space. The plain blank is among them, which is how
// text_single_line shrinks a run of blanks to one.
bool dropped_in_single_line(char32_t c)
{
    if (c < 32 || (c >= 127 && c <= 159))
        return true;
    if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return true;
    return c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string text_single_line(std::string_view text)
{
    std::string out;
    // Decodes one character at a time, so multi-byte characters are kept or dropped whole. The
    // loop relies on a step length of at least 1, since pos would otherwise stand still.
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (dropped_in_single_line(step.code_point)) {
            // With nothing kept yet no blank is added, which removes leading ones. A line break, a
            // blank, "a", a tab, a blank, "b" and a blank become "a b": the tab adds one blank,
            // the next adds none, and the last is taken off below.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += text.substr(pos, step.length);
        }
        pos += step.length;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void accounts_status_set(app::AppState& state, std::string_view text, bool error)
{
    state.accounts_window.status_line = std::string(text);
    state.accounts_window.status_kind = error ? 1 : 0;
    // The questions go with the old status line, so a later key cannot answer one that is no
    // longer shown. Code that puts a question must therefore set its field after calling this, not
    // before.
    state.accounts_window.model_removal.reset();
    state.accounts_window.account_sign_out.reset();
    state.accounts_window.account_question.reset();
    state.models->pending_question.reset();
}

KeyOutcome accounts_use_selected_model(app::AppState& state)
{
    // The reference comes from the first that fits: the selected model record, the typed filter on
    // the row's account, or the composite's name. The filter " m1 " on account acc becomes
    // "m1@acc". Any other row just redraws.
    const app::AccountsModelRow* row = selected_model(state);
    const app::AccountsRow* at = selected_row(state);
    std::string reference;
    if (row)
        reference = row->reference;
    else if (at && at->kind == app::AccountsRowKind::Typed && at->index < state.models->list_states.size())
        // The model as typed, on that account.
        reference = std::string(text::trim_unicode_white_space(state.models->filter)) + "@" +
                    state.models->list_states[at->index].account;
    else if (at && at->kind == app::AccountsRowKind::Composite && at->index < state.accounts_panel.composites.size())
        // A composite by its name: the session runs on one of its sources.
        reference = state.accounts_panel.composites[at->index];
    else
        return accounts_handled();
    Result<state::ModelRef> ref = state::model_ref_parse(reference);
    // A typed name can fail to parse; the reason is shown as a notice and neither the session nor
    // the window changes.
    if (!ref) {
        app::app_push_notice(state, state::translate_ui_text(ref.error().message()), app::NoticeStyle{}, 0);
        return accounts_handled();
    }
    // The model switch also splits an antigravity model's effort suffix off as its option.
    const bool running = state.turn_running != 0;
    // Whether a turn is running was read before this call, so the answer cannot be altered by the
    // switch. During a turn the window is closed here; otherwise it is left as the switch leaves
    // it.
    KeyOutcome out = app::app_switch_model(state, std::move(*ref));
    if (running)
        app::picker_reset(state);
    return out;
}

KeyOutcome accounts_leave_form(app::AppState& state, std::string_view account)
{
    app::picker_reset(state);
    if (!state.setup_wizard)
        return accounts_handled();
    // Cleared before the account is looked at, so a form left without an account releases the
    // guide too.
    state.setup_wizard->waiting_answer = false;
    // A form left with an account saved one: the guide's first page names it from now on.
    if (!account.empty())
        state.setup_wizard->lists_due = true;
    if (account.empty())
        return accounts_handled();
    return account_form_set_text(state, std::string(account));
}

KeyOutcome accounts_action_apply(app::AppState& state, const SettingsAction& action)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a tag is added. Short edits are made in place; account requests share account_request,
    // whose last argument says whether a model change in progress holds them back.
    switch (action.tag) {
    case Tag::Handled: return accounts_handled();
    case Tag::PlainRequest: return outcome(OUTCOME_PLAIN_REQUEST);
    case Tag::ShowMessage:
    case Tag::ShowOwnedMessage:
        // The form's refusals stand in the window's notice row, beside what was typed.
        if (state.accounts_window.account_form) {
            accounts_status_set(state, state::translate_ui_text(action.text), true);
            return accounts_handled();
        }
        app::app_push_notice(state, state::translate_ui_text(action.text), app::NoticeStyle{}, 0);
        return accounts_handled();
    case Tag::SaveAccount: {
        // The host writes auth.json on an errand; the form closes once it is written.
        KeyOutcome out = outcome(OUTCOME_ACCOUNT_FORM);
        // The layout is fixed, unlike that of account_request: the provider, four words padded
        // with empty strings, then the thinking value, six texts in all. Since a missing thinking
        // value also becomes an empty string, the first number says whether it was given.
        out.texts = {action.text};
        for (size_t i = 0; i < 4; ++i)
            out.texts.push_back(i < action.words.size() ? action.words[i] : std::string());
        out.texts.push_back(action.optional_text.value_or(std::string()));
        out.numbers.push_back(action.optional_text ? 1 : 0);
        out.numbers.push_back(action.second);
        accounts_status_set(state, state::translate_ui_text("saving the account\u2026"), false);
        return out;
    }
    case Tag::KeepAccessKey: {
        KeyOutcome out = outcome(OUTCOME_ACCOUNT_RECORD);
        // Words 4 and 1 are the AccessKey ID and the key, sent in that order after the account. A
        // word that is missing goes out as an empty string, so there are always three texts.
        out.texts = {action.text, action.words.size() > 4 ? action.words[4] : std::string(),
                     action.words.size() > 1 ? action.words[1] : std::string()};
        return out;
    }
    case Tag::SignIn: {
        state.accounts_window.account_form.reset();
        std::string address = action.text;
        // An alias makes the address: provider p with alias work signs in as "p/work", and an
        // empty alias leaves "p".
        if (!action.words.empty() && !action.words[0].empty())
            address += "/" + action.words[0];
        KeyOutcome out = outcome(OUTCOME_SIGN_IN);
        out.texts.push_back(std::move(address));
        return out;
    }
    case Tag::SignInWithCursorAgent: return account_request(state, action, OUTCOME_OUTSIDE_AGENT_SIGN_IN, true);
    case Tag::SetStoreAtGoogle: return account_request(state, action, OUTCOME_ACCOUNT_FLAG, true);
    case Tag::CloseWindow: return close_window(state);
    case Tag::OpenBooks:
        unsaved_reminder(state);
        app::picker_reset(state);
        // The window is closed before the command runs, so that the reset cannot undo what the
        // command opens. A command that gives no outcome still needs the redraw.
        if (std::optional<KeyOutcome> out = slash_dispatch(state, "/books"))
            return std::move(*out);
        return accounts_handled();
    case Tag::OpenSkills: {
        unsaved_reminder(state);
        app::picker_reset(state);
        std::optional<KeyOutcome> out = slash_dispatch(state, "/skills");
        return out ? std::move(*out) : accounts_handled();
    }
    case Tag::UseModel:
        // A composite's "Use now" names the composite, an account's "@ACCOUNT": the session runs
        // on one of the composite's sources, or on the account with its own model.
        if (!action.text.empty()) {
            Result<state::ModelRef> composite = state::model_ref_parse(action.text);
            if (!composite)
                return accounts_handled();
            return app::app_switch_model(state, std::move(*composite));
        }
        // The order matters: an open pair choice takes the model first, then a waiting wizard, and
        // only if neither wants it does the session switch.
        if (const app::AccountsModelRow* row = selected_model(state))
            if (std::optional<KeyOutcome> out = pair_partner_pick(state, row->reference))
                return std::move(*out);
        if (std::optional<KeyOutcome> out = wizard_pick(state))
            return std::move(*out);
        return accounts_use_selected_model(state);
    case Tag::GiveDefaultRole: return accounts_toggle_default(state);
    case Tag::GiveRole: return accounts_toggle_role(state, action.role);
    case Tag::MoveInRing: return accounts_move_in_rotation(state, action.byte);
    case Tag::StepEffort: return accounts_step_effort(state, action.second, action.byte);
    case Tag::StepOutputLimit: return accounts_step_output_limit(state, action.byte);
    case Tag::StepSpeed: return accounts_step_speed_tier(state, action.byte);
    case Tag::SaveLevels: return effort_save_as_model_own(state);
    case Tag::SetPreference:
        return accounts_preference_choice(state, action.byte, action.second, action.value,
                                          std::chrono::steady_clock::now());
    case Tag::SetRelayAddress:
    case Tag::SetRelayMachine:
    case Tag::SetRelayPin:
    case Tag::SetRelayCertificate: return accounts_set_relay_setting(state, relay_field(action.tag), action.optional_text);
    case Tag::SetRelayKey: {
        // Absent and empty stay apart: nullopt is passed on as nullopt, an empty string as an
        // empty key. The view reads the action's own text, which outlives the call.
        const std::optional<std::string_view> key =
            action.optional_text ? std::optional<std::string_view>(*action.optional_text) : std::nullopt;
        return accounts_set_relay_key(state, key, state::ProcessEnv{});
    }
    case Tag::CheckBalance:
    case Tag::RefreshCatalog: {
        // These two go by the selection and not by the action's text. If it names no account,
        // nothing is asked.
        const std::optional<std::string> account = selected_account(state);
        if (!account)
            return accounts_handled();
        KeyOutcome out = outcome(action.tag == Tag::CheckBalance ? OUTCOME_ASK_BALANCE : OUTCOME_ASK_CATALOG);
        out.texts.push_back(*account);
        return out;
    }
    case Tag::AskUsage: {
        KeyOutcome out = outcome(OUTCOME_ASK_ALL_ACCOUNTS);
        for (const app::ModelListState& list : state.models->list_states)
            out.texts.push_back(list.account);
        // The count comes from the very list being sent, and the answered count restarts at zero;
        // leftovers of an earlier round would otherwise make this one look finished too soon.
        state.accounts_window.accounts_asked = uint32_t(out.texts.size());
        state.accounts_window.accounts_answered = 0;
        return out;
    }
    case Tag::SignOut: return account_request(state, action, OUTCOME_FORGET_ACCOUNT, true);
    case Tag::DropModel: {
        KeyOutcome out = outcome(OUTCOME_DROP_MODEL);
        out.texts = {action.text, action.words.empty() ? std::string() : action.words[0]};
        return out;
    }
    case Tag::AccountRecord: return account_request(state, action, OUTCOME_ACCOUNT_RECORD, true);
    case Tag::AccountRequestBlock: return account_request(state, action, OUTCOME_ACCOUNT_FORM, true);
    case Tag::AccountFlag: return account_request(state, action, OUTCOME_ACCOUNT_FLAG, true);
    case Tag::OutsideAgentSignIn: return account_request(state, action, OUTCOME_OUTSIDE_AGENT_SIGN_IN, true);
    case Tag::SignInAgain: return account_request(state, action, OUTCOME_SIGN_IN, true);
    case Tag::ImportInstallation: return outcome(OUTCOME_IMPORT_INSTALLATION);
    case Tag::ReplaceAccount: return account_request(state, action, OUTCOME_REPLACE_ACCOUNT, true);
    case Tag::AccountRequestUngated: return account_request(state, action, OUTCOME_ACCOUNT_REQUEST, false);
    case Tag::SaveSettings:
        // With a switch in flight the gate in account_request always refuses, so this call only
        // shows the flash and nothing is saved. Otherwise the outcome goes out bare, without texts
        // or numbers.
        if (state.switches_in_flight > 0)
            return account_request(state, action, OUTCOME_SAVE_SETTINGS, true);
        return outcome(OUTCOME_SAVE_SETTINGS);
    case Tag::SetAccountName:
        state::settings_set_account_name(state.settings, action.text,
                                         action.optional_text ? std::optional<std::string_view>(*action.optional_text)
                                                              : std::nullopt);
        accounts_changed(state);
        return accounts_handled();
    case Tag::SetupAccountText: return account_form_set_text(state, action.optional_text);
    case Tag::LeaveForm: return accounts_leave_form(state, action.text);
    case Tag::SetPermissionMode: {
        // Without the live permission object the settings are left alone too, so the session and
        // the saved value cannot drift apart.
        if (!state.models->permission_mode)
            return accounts_handled();
        // Held to 0..2 before the cast, so a larger byte becomes mode 2. The mode is then set
        // twice: on the live object for this session, and in the settings for the next save.
        const state::PermissionMode mode = state::PermissionMode(std::min<uint8_t>(action.byte, 2));
        state.models->permission_mode->choose(mode);
        state.settings.permission = mode;
        accounts_changed(state);
        return accounts_handled();
    }
    case Tag::SetTheme: return set_theme(state, action.text);
    case Tag::SetSearchChain: return set_search(state, action);
    case Tag::SetImageModel: return set_image_model(state, action.optional_text);
    case Tag::SetUncheckedDomains: {
        // Nothing changes here; the byte is handed on and the receiver of the outcome applies it.
        KeyOutcome out = outcome(OUTCOME_CHECKER_DOMAINS_SET);
        out.numbers.push_back(action.byte);
        return out;
    }
    case Tag::SavePools: return pools_changed(state, action.text);
    case Tag::NotHandled: return outcome(OUTCOME_NOT_HANDLED);
    }
    // Reached only by a tag value that is not one of the enumerators.
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace quarnel::keys
