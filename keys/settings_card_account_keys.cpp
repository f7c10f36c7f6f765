// keys/settings_card_account_keys.cpp: the account lines of the card and their questions.
#include "keys/settings_card_account_keys.h"

#include <string>
#include <utility>

#include "accounts/credentials/sources.h"
#include "app/models/settings_card.h"
#include "keys/settings_question.h"
#include "state/lang/lang.h"

namespace quarnel::keys {

namespace {

using Tag = SettingsActionKind;

SettingsAction ca_act(Tag tag, std::string text = {})
{
    SettingsAction action;
    action.tag = tag;
    action.text = std::move(text);
    return action;
}

// The question is asked with "no" highlighted.
SettingsAction ca_ask(app::AppState& state, const accounts::CredentialSource& account, uint8_t kind)
{
    // The question is kept in the window, not in the returned action: the address says which
    // account it is about and the kind which action a yes leads to. account_question_answer reads
    // both back, so until then only Handled goes out and nothing is changed.
    app::SettingsWindow& window = state.accounts_window;
    window.account_question = account.address;
    window.account_question_kind = kind;
    window.removal_yes = false;
    return ca_act(Tag::Handled);
}

} // namespace

SettingsAction account_use_now(const app::AppState& state)
{
    const accounts::CredentialSource* account = app::settings_row_account(state);
    if (!account)
        return ca_act(Tag::NotHandled);
    // The reference names the account alone: the switch takes the account's own model.
    return ca_act(Tag::UseModel, "@" + account->address);
}

SettingsAction account_host_step(const app::AppState& state, bool forward)
{
    const accounts::CredentialSource* account = app::settings_row_account(state);
    if (!account || account->hosts.empty())
        return ca_act(Tag::NotHandled);
    const auto& hosts = account->hosts;
    // Index 0 stands when the account has no address of its own or one that matches none of the
    // choices, so the first step then lands on the first host whichever way it goes.
    size_t next = 0;
    if (account->endpoint)
        for (size_t i = 0; i < hosts.size(); ++i)
            if (hosts[i].second == *account->endpoint) {
                // Both ways wrap. With three hosts, forward from 2 gives 3 % 3 = 0, and back from
                // 0 gives (0 + 3 - 1) % 3 = 2; the size is added first because size_t cannot go
                // below zero.
                next = forward ? (i + 1) % hosts.size() : (i + hosts.size() - 1) % hosts.size();
                break;
            }
    // The address is cut at its first slash: "p/work" saves as "p" with the alias "work". Without
    // a slash, substr up to npos takes the whole address and the alias stays empty.
    const size_t slash = account->address.find('/');
    SettingsAction save = ca_act(Tag::SaveAccount, account->address.substr(0, slash));
    const std::string alias = slash == std::string::npos ? std::string() : account->address.substr(slash + 1);
    // No key: the saved account keeps its own and only its address changes.
    save.words = {alias, std::string(), hosts[next].second, std::string(), std::string()};
    save.second = 1;
    return save;
}

SettingsAction account_store_at_google(app::AppState& state)
{
    const accounts::CredentialSource* account = app::settings_row_account(state);
    if (!account || account->interactions_store == 2)
        return ca_act(Tag::NotHandled);
    // Going back to local needs no question and carries byte 0 at once. Any value but 1 and 2
    // falls through to the question, whose yes sends the same action with byte 1.
    if (account->interactions_store == 1) {
        SettingsAction local = ca_act(Tag::SetStoreAtGoogle, account->address);
        local.byte = 0;
        return local;
    }
    return ca_ask(state, *account, app::ACCOUNT_QUESTION_STORE_AT_GOOGLE);
}

SettingsAction account_cursor_import_ask(app::AppState& state)
{
    const accounts::CredentialSource* account = app::settings_row_account(state);
    if (!account)
        return ca_act(Tag::NotHandled);
    return ca_ask(state, *account, app::ACCOUNT_QUESTION_REPLACE);
}

SettingsAction account_question_answer(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    const bool google = window.account_question_kind == app::ACCOUNT_QUESTION_STORE_AT_GOOGLE;
    QuestionAnswer answer = settings_question_answer(window.removal_yes, key);
    // The question stays pending with its account and kind, so the next key is answered here too.
    if (answer == QuestionAnswer::Keep)
        return ca_act(Tag::Handled);
    // Only the replacement is also confirmed with the key that names it (Ctrl+X).
    if (google && key.is_ctrl(U'x'))
        answer = QuestionAnswer::No;
    // The exchange takes the address and ends the question in one step, for yes and no alike. With
    // no question pending the text is empty, which the next test treats as a no, so no action goes
    // out without an account.
    std::string account = std::exchange(window.account_question, std::nullopt).value_or(std::string());
    if (answer == QuestionAnswer::No || account.empty()) {
        window.status_line =
            std::string(state::translate_ui_text(google ? "History mode unchanged" : "Cancelled; nothing removed"));
        window.status_kind = 0;
        return ca_act(Tag::Handled);
    }
    window.status_line.clear();
    if (!google)
        return ca_act(Tag::SignInWithCursorAgent, std::move(account));
    SettingsAction cloud = ca_act(Tag::SetStoreAtGoogle, std::move(account));
    cloud.byte = 1;
    return cloud;
}

} // namespace quarnel::keys
