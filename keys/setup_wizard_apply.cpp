// keys/setup_wizard_apply.cpp: the set-up wizard's actions carried out, its keys' entry and its
// opener.
#include <string>

#include "accounts/credentials/account_views.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "app/at_rest.h"
#include "app/models/effort_rules.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/commands/look_commands.h"
#include "keys/model_levels.h"
#include "keys/prompt_keys.h"
#include "keys/setup_wizard.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/command_menu_state.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

using app::SetupAction;
using app::SetupActionKind;

// The limit is shared by stored sign-ins and environment keys. Sign-ins are added first, so twelve
// of them leave no room for a key's row.
constexpr size_t SETUP_FOUND_MAX = 12;

// Every change of a setting: the reminder of unsaved edits may show again, and the next request
// is built from the settings in force.
void setting_changed(app::AppState& state)
{
    app::settings_edit_made(state);
    app::app_refresh_request_settings(state);
}

// The request is kept in the wizard and also copied into the outcome. Without a request, as for
// AllProviders, the outcome has no text at all. The wizard must be open, which setup_wizard_apply
// checks before calling.
KeyOutcome wizard_request(app::AppState& state, std::optional<std::string> request, bool waits)
{
    app::SetupWizardState& wizard = *state.setup_wizard;
    wizard.pending_request = std::move(request);
    wizard.waiting_answer = waits;
    KeyOutcome out = outcome(OUTCOME_RUN_PENDING_REQUEST);
    if (wizard.pending_request)
        out.texts.push_back(*wizard.pending_request);
    return out;
}

KeyOutcome take_model(app::AppState& state, const SetupAction& action)
{
    // The reference is written as model, @, account: second "m" and text "a" give "m@a".
    const std::string text = action.second + "@" + action.text;
    Result<state::ModelRef> ref = state::model_ref_parse(text);
    if (!ref) {
        app::app_push_notice(state, state::translate_ui_text(ref.error().message()), app::NoticeStyle{}, 0);
        return outcome(OUTCOME_REDRAW);
    }
    // The choice is remembered only once it parses. It becomes the default model when the wizard
    // closes as finished; until then only the session is switched.
    state.setup_wizard->chosen_model = text;
    return app::app_switch_model(state, std::move(*ref));
}

KeyOutcome step_effort(app::AppState& state, uint8_t direction)
{
    const ai::EffortList levels = app::app_effort_levels(state);
    // With fewer than two levels there is nowhere to step, so the key only redraws.
    if (levels.size() < 2)
        return outcome(OUTCOME_REDRAW);
    // Direction 1 goes to the next level; any other value goes to the previous one.
    const ai::EffortLevel next = direction == 1 ? ai::effort_list_next(state.effort_level, levels)
                                                : effort_ladder_previous(state.effort_level, levels);
    app::settings_edit_made(state);
    return slash_effort_words(state, ai::effort_word(next));
}

KeyOutcome set_language(app::AppState& state, uint8_t byte)
{
    // Byte 1 selects Russian and every other value English.
    const std::optional<state::UiLanguage> language = state::lang_parse_name(byte == 1 ? "ru" : "en");
    if (!language)
        return outcome(OUTCOME_REDRAW);
    // Both places must change: the setting is the stored choice, and set_ui_language switches the
    // texts shown from now on.
    state.settings.language = *language;
    state::set_ui_language(*language);
    // The menu's helps are filled in the UI language: they are filled again on next use.
    state.command_menu->entries_filled = false;
    // The entries and their folds are cleared together, so neither keeps anything built from the
    // old language's texts.
    state.command_menu->entries.clear();
    state.command_menu->entry_folds.clear();
    setting_changed(state);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome close_wizard(app::AppState& state, bool unfinished)
{
    // The model is moved out first because reset destroys the wizard that holds it.
    std::string chosen = std::move(state.setup_wizard->chosen_model);
    state.setup_wizard.reset();
    // Leaving early doesn't write the chosen model to the settings or set setup_finished. A model
    // already taken has still been passed to the session's switch.
    if (unfinished) {
        app::app_push_notice(state, state::translate_ui_text("setup is not finished \u2014 type /setup to go on"),
                             app::NoticeStyle{}, 0);
        return outcome(OUTCOME_REDRAW);
    }
    state.setup_finished = true;
    // An empty choice means no model was taken in the wizard, and the existing default is kept.
    if (!chosen.empty()) {
        state.settings.default_model = std::move(chosen);
        setting_changed(state);
    }
    return effort_save_as_model_own(state);
}

// Without a permission mode object the answer is 0, which the key handler reads as ask.
uint8_t session_mode(const app::AppState& state)
{
    return state.models->permission_mode ? uint8_t(state.models->permission_mode->effective()) : 0;
}

// Both conditions count: the language may be Russian while this thread doesn't translate, and then
// the wizard is told not to use Russian.
bool wizard_russian() { return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates(); }

// A provider that isn't in the table is shown under its own name, so an unknown sign-in still has
// a label.
std::string display_of(std::string_view provider)
{
    for (const accounts::ProviderSpec& spec : accounts::PROVIDER_TABLE)
        if (spec.name == provider)
            return std::string(spec.display_name);
    return std::string(provider);
}

} // namespace

KeyOutcome setup_wizard_apply(app::AppState& state, const SetupAction& action)
{
    // This guard is what lets the helpers above dereference setup_wizard without checking it.
    // After Close the wizard is gone, so nothing may touch it once close_wizard returns.
    if (!state.setup_wizard)
        return outcome(OUTCOME_NOT_HANDLED);
    switch (action.kind) {
    case SetupActionKind::Nothing:
    case SetupActionKind::NotHandled: return outcome(OUTCOME_REDRAW);
    case SetupActionKind::CheckSignIn: {
        KeyOutcome out = outcome(OUTCOME_ASK_BALANCE);
        out.texts.push_back(action.text);
        return out;
    }
    // The last argument sets waiting_answer: opening a service or the provider list waits for an
    // answer, while the two model requests below don't.
    case SetupActionKind::OpenService: return wizard_request(state, action.text, true);
    case SetupActionKind::AllProviders: return wizard_request(state, std::nullopt, true);
    case SetupActionKind::TakeModel: return take_model(state, action);
    case SetupActionKind::AllModels: return wizard_request(state, std::string(SETUP_REQUEST_MODELS), false);
    case SetupActionKind::FastModel: return wizard_request(state, std::string(SETUP_REQUEST_FAST_MODEL), false);
    case SetupActionKind::Permission: {
        // The byte is limited before the cast, so it can't name a mode beyond the third: 1 stays
        // 1, and 7 becomes 2.
        const state::PermissionMode mode = state::PermissionMode(std::min<uint8_t>(action.byte, 2));
        // The running session's mode changes only if it has one; the stored setting is written
        // either way.
        if (state.models->permission_mode)
            state.models->permission_mode->choose(mode);
        state.settings.permission = mode;
        setting_changed(state);
        return outcome(OUTCOME_REDRAW);
    }
    case SetupActionKind::Effort: return step_effort(state, action.byte);
    case SetupActionKind::Language: return set_language(state, action.byte);
    case SetupActionKind::Close: return close_wizard(state, action.byte == 1);
    }
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome setup_wizard_keys(app::AppState& state, const console::KeyEvent& key)
{
    if (!state.setup_wizard)
        return outcome(OUTCOME_NOT_HANDLED);
    // Ctrl+D is tested before the page's handler, so no page can take the quit key for itself.
    // Both letter cases are accepted.
    if (key.mods == console::MOD_CTRL && key.code.tag() == console::KeyTag::Char &&
        (key.code.ch() == 'd' || key.code.ch() == 'D'))
        return quit_guard_check(state);
    const SetupAction action =
        setup_wizard_handle_key(*state.setup_wizard, key, state.effort_level, session_mode(state), wizard_russian());
    if (action.kind == SetupActionKind::NotHandled)
        return key.mods == console::MOD_NONE ? outcome(OUTCOME_NOTHING) : outcome(OUTCOME_NOT_HANDLED);
    return setup_wizard_apply(state, action);
}

KeyOutcome setup_wizard_click(app::AppState& state, uint16_t row)
{
    // The row numbers used below describe the last drawing, so a wizard that hasn't been drawn
    // can't place a click.
    if (!state.setup_wizard || !state.setup_wizard->drawn)
        return outcome(OUTCOME_NOT_HANDLED);
    app::SetupWizardState& wizard = *state.setup_wizard;
    // The list begins two lines below the box's top (its border and the page's title).
    const size_t first = wizard.first_line + 2;
    // The test against first must come before the subtraction: the values are unsigned, and a row
    // above the list would wrap to a huge number.
    if (row > wizard.last_line || row < first || row - first >= wizard.list_height)
        return outcome(OUTCOME_NOTHING);
    // The click is turned into a line of the scrolled list, then divided by the lines each row
    // takes. With first 5, row 8, first_row 2 and two lines per row, (8 - 5 + 2) / 2 gives item 2.
    const size_t item = size_t((row - first + wizard.first_row) / app::setup_page_lines_per_row(wizard.page));
    if (item != wizard.selected) {
        const size_t rows = app::setup_page_rows(wizard);
        // A click below the last row selects that row, and an empty list gives 0. With three rows
        // and the last one selected, item 5 stays at 2 and only redraws; it doesn't act as Enter.
        wizard.selected = std::min(item, rows > 0 ? rows - 1 : 0);
        wizard.redraw = true;
        return outcome(OUTCOME_REDRAW);
    }
    // The second click takes the same path as a real Enter key, so the page's own rules apply to
    // it.
    return setup_wizard_keys(state, {console::KeyCode::plain(console::KeyTag::Enter), console::MOD_NONE});
}

namespace {

// The sign-ins on this machine and the providers by way, as the machine has them now.
void setup_wizard_lists(app::SetupWizardState& wizard, const state::EnvSource& env)
{
    // A refresh fills the same wizard again, so old rows are removed first or each would appear
    // twice.
    wizard.found.clear();
    for (std::vector<app::SetupEntry>& list : wizard.services)
        list.clear();
    // The lists are current from here on; refresh does nothing until this flag is set again.
    wizard.lists_due = false;
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
    // Without a store the found list is filled from environment keys alone. Entries whose key
    // fails the terminal text check are left out, since the key is also the row's title.
    if (store)
        for (const accounts::AuthEntry& entry : store->entries)
            if (wizard.found.size() < SETUP_FOUND_MAX && text::text_is_terminal_safe(entry.key))
                wizard.found.push_back({entry.key, display_of(entry.provider()), entry.key});
    // This counts every key found, including those that no longer fit in the found list, so the
    // status text can exceed the rows shown.
    size_t keys_in_env = 0;
    // A provider may be reached both ways (a subscription's sign-in and a key of its console).
    for (const accounts::ProviderSpec& spec : accounts::PROVIDER_TABLE) {
        const app::SetupEntry entry{std::string(spec.display_name), {}, std::string(spec.name)};
        // Programs outside this one go on the third list only; the sign-in and key lists are
        // skipped for them.
        if (spec.sign_in == accounts::SignInKind::OutsideProgram) {
            wizard.services[2].push_back(entry);
            continue;
        }
        // Codex is a program of its own as well as ChatGPT's subscription: the programs page
        // offers it beside Claude Code and Antigravity CLI.
        if (spec.name == "codex")
            wizard.services[2].push_back(entry);
        if (spec.sign_in != accounts::SignInKind::ApiKey)
            wizard.services[0].push_back(entry);
        // An empty first variable name means the provider has no key to read from the environment,
        // so it stays off the key list.
        if (spec.key_vars[0].empty())
            continue;
        // The detail is set on a copy, because the variable's name belongs to the key list and not
        // to the entry used for the other lists.
        app::SetupEntry keyed = entry;
        if (const std::optional<std::string_view> var = accounts::provider_env_key_var(spec, env)) {
            keyed.detail = std::string(*var);
            ++keys_in_env;
            if (wizard.found.size() < SETUP_FOUND_MAX)
                wizard.found.push_back({std::string(spec.name), std::string(*var), std::string(spec.name)});
        }
        // The provider is listed whether or not its key was found; only the detail differs.
        wizard.services[1].push_back(std::move(keyed));
    }
    wizard.way_status[0] = state::translate_filled("{} services", {std::to_string(wizard.services[0].size())});
    wizard.way_status[1] = keys_in_env == 0 ? std::string(state::translate_ui_text("no key in the environment yet"))
                                            : state::translate_filled("keys in the environment: {}",
                                                                      {std::to_string(keys_in_env)});
}

} // namespace

void setup_wizard_lists_refresh(app::AppState& state, const state::EnvSource& env)
{
    if (!state.setup_wizard || !state.setup_wizard->lists_due)
        return;
    app::SetupWizardState& wizard = *state.setup_wizard;
    setup_wizard_lists(wizard, env);
    const size_t rows = app::setup_page_rows(wizard);
    // The new list may be shorter: selection 5 with three rows becomes 2, and with no rows it
    // becomes 0.
    wizard.selected = std::min(wizard.selected, rows > 0 ? rows - 1 : 0);
    wizard.redraw = true;
}

void setup_wizard_open(app::AppState& state, const state::EnvSource& env)
{
    // The wizard is built apart and then put in place whole, so opening it again discards the
    // page, the selection and the chosen model of an earlier one.
    app::SetupWizardState wizard;
    setup_wizard_lists(wizard, env);
    wizard.check_detail_busy = state::translate_ui_text("asking the service for its models");
    wizard.language_from_env = state::env_is_set(env, "QUARNEL_LANG");
    wizard.model_in_use = !state.current_model.empty();
    state.setup_wizard = std::move(wizard);
}

KeyOutcome slash_setup(app::AppState& state, std::string_view words)
{
    // Words made only of white space count as none. With real words the reply is all that happens,
    // and an open wizard is left as it was.
    if (!text::trim_unicode_white_space(words).empty())
        return slash_reply(state, state::translate_ui_text("/setup takes no words: type /setup alone"));
    setup_wizard_open(state, state::ProcessEnv());
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
