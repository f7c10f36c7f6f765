// keys/settings_card_keys.cpp: the focused card's keys and the preference editor.
#include "keys/settings_card_keys.h"

#include <algorithm>

#include "ai/relay/relay_url.h"
#include "keys/account_form_keys.h"
#include "keys/account_sign_out.h"
#include "keys/settings_card_account_keys.h"
#include "app/models/model_groups.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_prefs_edit.h"
#include "state/settings/list_readers.h"
#include "state/settings/value_forms.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "keys/settings_card_model_keys.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_NONE;
using console::MOD_SHIFT;
using Tag = SettingsActionKind;
using app::PREFERENCE_NONE;

SettingsAction card_act(Tag tag)
{
    SettingsAction action;
    action.tag = tag;
    return action;
}
SettingsAction card_handled() { return card_act(Tag::Handled); }

// Shift alone is let through because capitals and many signs come with it; Ctrl or Alt makes the
// key a command. Codes 0 to 31 and 127 to 159 are control characters and do not count as typed
// text.
bool card_typed_char(const console::KeyEvent& key)
{
    if (key.code.tag() != KeyTag::Char || (key.mods != MOD_NONE && key.mods != MOD_SHIFT))
        return false;
    const char32_t c = key.code.ch();
    return c >= 32 && !(c >= 127 && c <= 159);
}

bool card_has_control(std::string_view text)
{
    // The text is walked by code point, not by byte: the bytes of "À" are C3 80, and 80 read alone
    // would fall in the control range 127 to 159.
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (step.code_point < 32 || (step.code_point >= 127 && step.code_point <= 159))
            return true;
        pos += step.length;
    }
    return false;
}

// As card_has_control, but the lower bound of 33 takes the plain space as well, and the Unicode
// test catches wider blanks such as U+3000.
bool card_has_blank_or_control(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        if (c < 33 || (c >= 127 && c <= 159) || text::is_unicode_white_space(c))
            return true;
        pos += step.length;
    }
    return false;
}

void card_edit_end(app::SettingsWindow& window)
{
    // The refusal goes together with the editor, so an error does not stay on a line that is no
    // longer edited. The shared edit_text is emptied too, so callers must hold their own copy of
    // anything they still need.
    window.pref_editing = PREFERENCE_NONE;
    window.pref_error_id = PREFERENCE_NONE;
    window.pref_error.clear();
    window.edit_text.clear();
}

SettingsAction card_refuse(app::SettingsWindow& window, uint8_t id, std::string_view message)
{
    // Only the error is set: pref_editing and edit_text stay as they are, so a refused text
    // remains in an open editor to be corrected. Handled means that nothing is saved.
    window.pref_error_id = id;
    window.pref_error = std::string(message);
    return card_handled();
}

// With set false the action carries second = 0, which asks for the default rather than a value of
// the person's own; the value still travels along.
SettingsAction card_set_preference(uint8_t id, bool set, uint64_t value)
{
    SettingsAction action = card_act(Tag::SetPreference);
    action.byte = id;
    action.second = set ? 1 : 0;
    action.value = value;
    return action;
}

SettingsAction card_text_action(Tag tag, std::optional<std::string> text)
{
    SettingsAction action = card_act(tag);
    action.optional_text = std::move(text);
    return action;
}

// The list forms need the list itself, which only settings.toml holds.
std::optional<std::string_view> card_list_refusal(const app::AppState& state, uint8_t id, uint64_t value)
{
    // Among the values tested here, 2 stands for the list form. It is refused only while the
    // settings hold no list, since stepping cannot make one up; a list that is already there
    // passes.
    if (value != 2)
        return std::nullopt;
    const state::Settings& s = state.settings;
    if (id == app::PREFERENCE_FALLBACK && s.fallback.kind != state::FallbackKind::List)
        return "a list is written in settings.toml: fallback = [\"model@account\", \u2026]";
    if (id == app::PREFERENCE_SEARCH && s.search.kind != state::ListChoiceKind::List)
        return "Enter edits the chain: type auto, off or [\"brave\", \"exa\"]";
    if (id == app::PREFERENCE_IMAGE && s.image.kind != state::ListChoiceKind::List)
        return "a list is written in settings.toml: image = [\"google\", \"openrouter\"]";
    return std::nullopt;
}

// The relay texts' commit: T trimmed and not empty.
SettingsAction card_relay_commit(app::SettingsWindow& window, uint8_t id, std::string_view t)
{
    // The tags stand in the order of the relay ids, counted from PREFERENCE_RELAY_URL. Callers
    // must have checked that the id lies between that one and PREFERENCE_RELAY_KEY, or the index
    // runs outside the array.
    constexpr Tag TAGS[] = {Tag::SetRelayAddress, Tag::SetRelayMachine, Tag::SetRelayPin, Tag::SetRelayCertificate,
                            Tag::SetRelayKey};
    const Tag tag = TAGS[id - app::PREFERENCE_RELAY_URL];
    // The key is whatever was typed; for the other texts the word default clears them.
    if (t.empty() || (id != app::PREFERENCE_RELAY_KEY && text::ascii_equal_nocase(t, "default"))) {
        card_edit_end(window);
        return card_text_action(tag, std::nullopt);
    }
    std::optional<std::string_view> refusal;
    // The cases are plain numbers while the table above counts from a named id, so a renumbering
    // of the preferences has to touch both. The default case takes the relay key.
    switch (id) {
    case 44:
        if (!ai::relay::relay_url_parse(t))
            refusal = "type tls://host:port or wss://host/path (or empty to clear)";
        break;
    case 45:
        // For the machine label, auto in any case means the same as an empty text: the setting is
        // cleared, not stored as the word.
        if (text::ascii_equal_nocase(t, "auto")) {
            card_edit_end(window);
            return card_text_action(tag, std::nullopt);
        }
        if (card_has_control(t))
            refusal = "machine label cannot contain control characters";
        break;
    case 46:
        if (!ai::relay::relay_pin_parse(t))
            refusal = "type sha256:<64 hex chars> (or empty to clear)";
        break;
    case 47:
        if (card_has_control(t))
            refusal = "CA path cannot contain control characters";
        break;
    default:
        if (card_has_control(t))
            refusal = "key cannot contain control characters";
        break;
    }
    if (refusal)
        return card_refuse(window, id, *refusal);
    // Reached only without a refusal. Ending the edit empties window.edit_text, yet t is still
    // read on the next line; it stays valid because preference_edit_commit made it from a copy.
    card_edit_end(window);
    return card_text_action(tag, std::string(t));
}

// The most characters the person's own name for an account takes.
constexpr size_t ACCOUNT_NAME_LIMIT = 32;

// The account name input's keys: printable characters but a quote or a backslash (the name is
// written as a TOML string), Backspace, Ctrl+U, Enter sets the trimmed name (an empty one drops
// it), Esc leaves it as it was; every other key is swallowed.
SettingsAction card_account_name_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    std::string& buffer = window.edit_text;
    if (card_typed_char(key)) {
        const char32_t c = key.code.ch();
        // The limit counts characters, not bytes, so 32 accented letters fit. A character that is
        // barred or one too many is dropped silently, and the key still counts as handled.
        if (c != U'"' && c != U'\\' && text::utf8_char_count(buffer) < ACCOUNT_NAME_LIMIT)
            text::utf8_push(buffer, c);
        return card_handled();
    }
    if (key.is_plain(KeyTag::Backspace) || key.is_ctrl(U'h')) {
        // One whole character goes, not one byte: "aé" has 3 bytes, the boundary at or before byte
        // 2 is byte 1, and "a" is left.
        if (!buffer.empty())
            buffer.resize(text::utf8_floor_boundary(buffer, buffer.size() - 1));
        return card_handled();
    }
    if (key.is_ctrl(U'u')) {
        buffer.clear();
        return card_handled();
    }
    if (key.code.tag() == KeyTag::Esc) {
        window.account_name_input = false;
        buffer.clear();
        return card_handled();
    }
    if (!key.is_plain(KeyTag::Enter))
        return card_handled();
    window.account_name_input = false;
    // The trimmed name is copied into a string of its own before the buffer is cleared, since the
    // trimmed view points into that buffer.
    const std::string name(text::trim_unicode_white_space(buffer));
    buffer.clear();
    // The account is looked up only now, from the selected row. If the row leads to none, the
    // input has still closed and no action goes out.
    const accounts::CredentialSource* account = app::settings_row_account(state);
    if (!account)
        return card_handled();
    SettingsAction set = card_act(Tag::SetAccountName);
    set.text = account->address;
    // An action whose optional_text is left unset is how an empty name drops the one the account
    // had.
    if (!name.empty())
        set.optional_text = name;
    return set;
}

// Enter on the Name line: the input opens on the name the account has.
SettingsAction card_account_name_open(app::AppState& state)
{
    // The input shares edit_text with the preference editor, so it is emptied first; an account
    // without a name of its own then starts with an empty input.
    app::SettingsWindow& window = state.accounts_window;
    window.edit_text.clear();
    if (const accounts::CredentialSource* account = app::settings_row_account(state))
        window.edit_text = std::string(app::settings_account_description(state, account->address).value_or(""));
    window.account_name_input = true;
    return card_handled();
}

} // namespace

// Takes the focus only when the card has a line the cursor can stand on; otherwise it answers
// false and leaves the window as it was.
bool settings_card_focus(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    const std::optional<size_t> first = app::card_first_selectable(lines, 0);
    if (!first)
        return false;
    window.card_focus = true;
    window.card_cursor = *first;
    return true;
}

// Opens the name input without the person having walked to its line: the card takes the focus and
// the cursor is set to the Name line's index. Answers false, with nothing changed, when the card
// has no such line.
bool settings_card_account_name_begin(app::AppState& state)
{
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    const auto name = std::ranges::find_if(
        lines, [](const app::CardLine& line) { return line.kind == app::CardLineKind::AccountName; });
    if (name == lines.end())
        return false;
    app::SettingsWindow& window = state.accounts_window;
    window.card_focus = true;
    window.card_cursor = size_t(name - lines.begin());
    card_account_name_open(state);
    return true;
}

// Opens the editor on one preference, dropping any earlier error and text. Nothing is saved until
// preference_edit_commit.
void preference_edit_begin(app::AppState& state, uint8_t id, std::optional<char32_t> first)
{
    app::SettingsWindow& window = state.accounts_window;
    window.pref_editing = id;
    window.pref_error_id = PREFERENCE_NONE;
    window.pref_error.clear();
    window.edit_text.clear();
    // A typed character starts a new text in place of the old value: typing 5 opens the editor on
    // "5". Without one, the current text is offered for editing.
    if (first) {
        text::utf8_push(window.edit_text, *first);
        return;
    }
    // The stored key is not put into the input. It opens empty, and Enter on it while empty
    // commits no text, which clears the key just as stepping it to "unset" does.
    if (id == app::PREFERENCE_RELAY_KEY)
        return;
    if (const std::optional<std::string> own = app::preference_own_text(state, id))
        if (*own != "auto" && *own != "unset")
            window.edit_text = *own;
}

// The common way for stepped, toggled and defaulted values. The order counts: an unchanged value
// ends at once, a list form that cannot be chosen is refused, and only then is an older error
// cleared and the value sent on.
SettingsAction preference_value_apply(app::AppState& state, uint8_t id, uint64_t value)
{
    app::SettingsWindow& window = state.accounts_window;
    if (value == app::preference_current_value(state, id))
        return card_handled();
    if (const std::optional<std::string_view> refusal = card_list_refusal(state, id, value))
        return card_refuse(window, id, *refusal);
    window.pref_error_id = PREFERENCE_NONE;
    window.pref_error.clear();
    // The relay texts are typed: stepping one to "set" asks for it. The key lives in auth.json:
    // stepping it to "unset" forgets it.
    if (id >= app::PREFERENCE_RELAY_URL && id <= app::PREFERENCE_RELAY_KEY && value != 0) {
        preference_edit_begin(state, id, std::nullopt);
        return card_handled();
    }
    if (id == app::PREFERENCE_RELAY_KEY)
        return card_text_action(Tag::SetRelayKey, std::nullopt);
    // A value equal to the default is sent as unset, so choosing the default does not pin it as
    // the person's own.
    return card_set_preference(id, value != app::preference_default(id), value);
}

SettingsAction preference_toggle(app::AppState& state, uint8_t id)
{
    // 0 becomes 1 and any other value becomes 0; the result passes through the same checks as a
    // stepped value.
    return preference_value_apply(state, id, app::preference_current_value(state, id) == 0 ? 1 : 0);
}

SettingsAction preference_edit_commit(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    const uint8_t id = window.pref_editing;
    // A copy, because t is a view and card_edit_end empties edit_text before some of the branches
    // below have read t for the last time.
    const std::string typed = window.edit_text;
    const std::string_view t = text::trim_unicode_white_space(typed);
    // The search chain has its own reader because its value is a kind with a list of names, which
    // the single number of SetPreference cannot carry. An empty text or default leaves the
    // action's byte and words as they were made.
    if (id == app::PREFERENCE_SEARCH) {
        SettingsAction action = card_act(Tag::SetSearchChain);
        if (!t.empty() && t != "default") {
            const std::optional<state::SearchChain> chain = state::settings_read_search_value(t);
            if (!chain)
                return card_refuse(window, id, "type auto, off or a TOML array: [\"brave\", \"exa\"]");
            action.byte = uint8_t(chain->kind);
            action.words = chain->items;
        }
        card_edit_end(window);
        return action;
    }
    if (id == app::PREFERENCE_IMAGE_MODEL) {
        // Each of these asks for no model of one's own. They are tested before the character
        // checks, so they clear the setting and are not stored as a model id.
        if (t.empty() || text::ascii_equal_nocase(t, "default") || text::ascii_equal_nocase(t, "auto")) {
            card_edit_end(window);
            return card_text_action(Tag::SetImageModel, std::nullopt);
        }
        if (card_has_blank_or_control(t))
            return card_refuse(window, id, "model id cannot contain spaces or control characters");
        // What the settings reader would drop after a save must not be taken here.
        if (t.find_first_of(state::SETTING_TEXT_FORBIDDEN) != std::string_view::npos)
            return card_refuse(window, id, "model id cannot contain \" , = [ ] or \\");
        card_edit_end(window);
        return card_text_action(Tag::SetImageModel, std::string(t));
    }
    if (id >= app::PREFERENCE_RELAY_URL && id <= app::PREFERENCE_RELAY_KEY)
        return card_relay_commit(window, id, t);
    // The validator answers with either a refusal and its message or a typed result. The result
    // may hold no value, which means the default was asked for.
    const app::PreferenceValidation read = app::preference_value_validate(id, t);
    if (const app::PreferenceRefused* refused = std::get_if<app::PreferenceRefused>(&read))
        return card_refuse(window, id, refused->message);
    const std::optional<uint64_t> value = std::get<app::PreferenceTyped>(read).value;
    // With no value, the default travels along and the action says unset. A value typed out counts
    // as set even when it equals the default, unlike in preference_value_apply.
    const uint64_t taken = value.value_or(app::preference_default(id));
    if (const std::optional<std::string_view> refusal = card_list_refusal(state, id, taken))
        return card_refuse(window, id, *refusal);
    card_edit_end(window);
    return card_set_preference(id, value.has_value(), taken);
}

// The open editor takes every key it is given, so arrows neither move the card's cursor nor step
// the value until Enter has committed or Esc has dropped the text. After a refused Enter it stays
// open.
SettingsAction preference_edit_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    if (card_typed_char(key)) {
        // The limit depends on the preference being edited and is counted in characters; anything
        // typed beyond it is swallowed.
        if (text::utf8_char_count(window.edit_text) < app::preference_edit_limit(window.pref_editing))
            text::utf8_push(window.edit_text, key.code.ch());
        return card_handled();
    }
    if (key.code.tag() == KeyTag::Backspace || key.is_ctrl(U'h')) {
        if (!window.edit_text.empty())
            window.edit_text.resize(text::utf8_floor_boundary(window.edit_text, window.edit_text.size() - 1));
        return card_handled();
    }
    if (key.is_ctrl(U'u')) {
        window.edit_text.clear();
        return card_handled();
    }
    if (key.is_plain(KeyTag::Enter))
        return preference_edit_commit(state);
    if (key.code.tag() == KeyTag::Esc) {
        card_edit_end(window);
        return card_handled();
    }
    return card_handled();
}

// Ctrl+B and Ctrl+G for the selected row's account. Without an account the two differ: Ctrl+G is
// answered with a message, while Ctrl+B gives nullopt so that the caller can go on with it.
std::optional<SettingsAction> account_question_keys(const app::AppState& state, const console::KeyEvent& key)
{
    const bool balance = key.is_ctrl(U'b');
    if (!balance && !key.is_ctrl(U'g'))
        return std::nullopt;
    if (app::settings_row_account(state))
        return card_act(balance ? Tag::CheckBalance : Tag::RefreshCatalog);
    if (balance)
        return std::nullopt;
    SettingsAction message = card_act(Tag::ShowMessage);
    message.text = "select an account or its model row to refresh its catalog";
    return message;
}

// The first match wins, so the order of the blocks is the rule: the name input, the window's own
// keys, the model line, the account keys, the line under the cursor, then moving and Enter.
// NotHandled hands the key back to the caller, which matters for the keys a model's card leaves to
// the list.
SettingsAction settings_card_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    // Asked before everything else, so that while a name is typed even Ctrl+S and Ctrl+C stay in
    // the input and do not save or close.
    if (window.account_name_input)
        return card_account_name_key(state, key);
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    // A card with nothing to select cannot keep the focus: it is given up and the key goes back
    // unhandled.
    if (lines.empty() || !app::card_first_selectable(lines, 0)) {
        window.card_focus = false;
        return card_act(Tag::NotHandled);
    }
    // The lines are built anew for each key, so the cursor kept from the last one may now lie past
    // the end or on a line that cannot be selected. It is put right before it is used as an index;
    // the test above ensures that a selectable line exists.
    if (window.card_cursor >= lines.size() || !app::card_line_selectable(lines[window.card_cursor]))
        window.card_cursor = *app::card_first_selectable(lines, 0);
    const app::CardLine& line = lines[window.card_cursor];
    // Ctrl+S and Ctrl+C come before the preference editor, so they work during an edit too. The
    // text still being typed is not committed by either.
    if (key.is_ctrl(U's'))
        return card_act(Tag::SaveSettings);
    if (key.is_ctrl(U'c'))
        return card_act(Tag::CloseWindow);
    if (std::optional<SettingsAction> own = card_model_line_key(state, line, key))
        return *own;
    if (std::optional<SettingsAction> refused = role_key_without_model(state, key, true))
        return *refused;
    // A model's card leaves its row's own keys (the roles, the ring) to the list.
    const bool model = app::settings_row_is_listed_model(state);
    // Must come after the model line's keys, which have the first claim. Ctrl+G ends here on every
    // row; Ctrl+B goes on when the row has no account.
    if (std::optional<SettingsAction> asked = account_question_keys(state, key))
        return *asked;
    if (app::settings_row_account(state)) {
        if (key.is_ctrl(U'l'))
            return account_sign_in_again(state);
        // On a model's row Ctrl+X stands for the model's removal from the list, not its account's
        // sign-out.
        if (key.is_ctrl(U'x') && !model)
            return account_sign_out_ask(state);
    }
    // Ctrl+N on a row that leads to no model opens the new account form, from the card as from
    // the list; a model's row gives the council role instead.
    if (key.is_ctrl(U'n') && !model && !settings_row_is_model(state)) {
        // The focus leaves the card because the new account form takes over from here.
        window.card_focus = false;
        return account_form_open_new(state);
    }
    if (line.kind == app::CardLineKind::PreferenceValue) {
        // The line's sub is the preference's id. Once its editor is open, the keys that get this
        // far all go there, before the stepping and moving below.
        if (window.pref_editing == line.sub)
            return preference_edit_key(state, key);
        if (card_typed_char(key)) {
            preference_edit_begin(state, line.sub, key.code.ch());
            return card_handled();
        }
        if (key.is_plain(KeyTag::Enter)) {
            preference_edit_begin(state, line.sub, std::nullopt);
            return card_handled();
        }
        // Left and Right step the value here, so on such a line Left does not leave the card as it
        // does elsewhere; Esc and Backspace still do.
        if (key.is_plain(KeyTag::Left) || key.is_plain(KeyTag::Right)) {
            const uint64_t current = app::preference_current_value(state, line.sub);
            return preference_value_apply(state, line.sub,
                                          app::preference_value_step(line.sub, current, key.is_plain(KeyTag::Right)));
        }
    }
    if (line.kind == app::CardLineKind::Host && (key.is_plain(KeyTag::Left) || key.is_plain(KeyTag::Right))) {
        const SettingsAction step = account_host_step(state, key.is_plain(KeyTag::Right));
        // Without host choices the step is not handled and the key keeps its usual meaning: Left
        // leaves the card below, Right is swallowed.
        if (step.tag != Tag::NotHandled)
            return step;
    }
    const KeyTag tag = key.code.tag();
    if (tag == KeyTag::Esc || tag == KeyTag::Backspace || key.is_plain(KeyTag::Left)) {
        window.card_focus = false;
        window.pref_editing = PREFERENCE_NONE;
        // Leaving a model's card folds the group unfolded for it.
        if (window.section == app::SETTINGS_MODELS)
            (void)app::model_group_collapse(state);
        return card_handled();
    }
    if (key.is_plain(KeyTag::Right))
        return card_handled();
    if (key.is_plain(KeyTag::Up) || key.is_plain(KeyTag::Down)) {
        const bool down = tag == KeyTag::Down;
        // Walks round the card to the next selectable line. With 5 lines and the cursor on 0, Up
        // tries (0 + 10 - 1) % 5 = 4 first; the added size keeps the subtraction from going below
        // zero. The last try is the cursor's own line, so a lone selectable line keeps it.
        for (size_t tried = 1; tried <= lines.size(); ++tried) {
            const size_t at = down ? (window.card_cursor + tried) % lines.size()
                                   : (window.card_cursor + lines.size() * 2 - tried) % lines.size();
            if (app::card_line_selectable(lines[at])) {
                window.card_cursor = at;
                break;
            }
        }
        return card_handled();
    }
    if (key.is_plain(KeyTag::Home) || key.is_plain(KeyTag::End)) {
        for (size_t i = 0; i < lines.size(); ++i) {
            // Home looks from the top and End from the bottom, each stopping at the first line
            // that can be selected, which need not be the very first or last one.
            const size_t at = tag == KeyTag::Home ? i : lines.size() - 1 - i;
            if (app::card_line_selectable(lines[at])) {
                window.card_cursor = at;
                break;
            }
        }
        return card_handled();
    }
    if (key.is_plain(KeyTag::Enter)) {
        switch (line.kind) {
        case app::CardLineKind::PreferenceToggle: return preference_toggle(state, line.sub);
        case app::CardLineKind::PreferenceDefault:
            // Passing the default through the same function makes it an unset preference, and does
            // nothing when the default already holds.
            return preference_value_apply(state, line.sub, app::preference_default(line.sub));
        case app::CardLineKind::CheckBalance: return card_act(Tag::CheckBalance);
        case app::CardLineKind::RefreshCatalog: return card_act(Tag::RefreshCatalog);
        case app::CardLineKind::AccountName: return card_account_name_open(state);
        // A model's row sends UseModel without text, so the action names no account; an account's
        // row names its account as "@" and the address.
        case app::CardLineKind::UseNow: return model ? card_act(Tag::UseModel) : account_use_now(state);
        case app::CardLineKind::ImportCursorAgent: return account_cursor_import_ask(state);
        case app::CardLineKind::AccountEdit:
            return account_form_open_edit(state, line.sub == 1);
        // Enter has no direction, so it steps forward and wraps, which lets Enter alone reach
        // every choice.
        case app::CardLineKind::Host: return account_host_step(state, true);
        case app::CardLineKind::History: return account_store_at_google(state);
        case app::CardLineKind::SignIn: return account_sign_in_again(state);
        case app::CardLineKind::SignOut: return account_sign_out_ask(state);
        case app::CardLineKind::AddAccount:
            window.card_focus = false;
            return account_form_open_new(state);
        default: return card_handled();
        }
    }
    // On a row that leads to a model, keys with exactly Ctrl and the function keys go back
    // unhandled, so the list can act on them. Whatever else is left is swallowed, so that it does
    // not work on the list while the card has the focus.
    if ((model || settings_row_is_model(state)) && (key.mods == console::MOD_CTRL || tag == KeyTag::F))
        return card_act(Tag::NotHandled);
    return card_handled();
}

} // namespace quarnel::keys
