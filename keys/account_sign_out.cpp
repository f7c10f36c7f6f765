// keys/account_sign_out.cpp: the selected account's sign-in again and its sign-out question.
#include "keys/account_sign_out.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "accounts/usage/pools.h"
#include "app/models/models_state.h"
#include "app/models/settings_card.h"
#include "app/models/settings_usage.h"
#include "keys/settings_question.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::keys {

namespace {

using Tag = SettingsActionKind;

SettingsAction so_act(Tag tag, std::string text = {})
{
    SettingsAction action;
    action.tag = tag;
    action.text = std::move(text);
    return action;
}

void so_notice(app::SettingsWindow& window, std::string text)
{
    window.status_line = std::move(text);
    window.status_kind = 0;
}

} // namespace

std::vector<std::string> account_composite_names(const app::AppState& state, std::string_view account)
{
    std::vector<std::string> names;
    for (const accounts::CompositeAccount& composite : state.models->composites) {
        const bool holds = std::any_of(composite.sources.begin(), composite.sources.end(),
                                       [&](const accounts::CompositeSource& source) {
                                           return source.account == account ||
                                                  std::find(source.accounts.begin(), source.accounts.end(), account) !=
                                                      source.accounts.end();
                                       });
        if (holds)
            names.push_back(composite.name);
    }
    return names;
}

SettingsAction account_sign_in_again(app::AppState& state)
{
    const accounts::CredentialSource* account = app::settings_row_account(state);
    if (!account)
        return so_act(Tag::NotHandled);
    if (!account->subscription && app::account_sign_in_state(state, *account) == app::AccountSignIn::Usable)
        return so_act(Tag::ShowMessage, "the account holds a key, not a sign-in: there is nothing to sign in again");
    return so_act(Tag::SignInAgain, account->address);
}

SettingsAction account_sign_out_ask(app::AppState& state)
{
    const accounts::CredentialSource* account = app::settings_row_account(state);
    if (!account)
        return so_act(Tag::NotHandled);
    if (app::account_key_from_environment(*account))
        return so_act(Tag::ShowMessage, "the key came from the environment: it can only be forgotten in the shell");
    app::SettingsWindow& window = state.accounts_window;
    const std::vector<std::string> names = account_composite_names(state, account->address);
    if (!names.empty()) {
        // The names come from pools.toml: drawn as text, whatever they hold.
        std::string joined;
        for (const std::string& name : names) {
            if (!joined.empty())
                joined += ", ";
            text::push_sanitized_text(name, joined);
        }
        so_notice(window, state::translate_filled("it leaves the composites too: {}", {joined}));
    }
    window.account_sign_out = account->address;
    window.removal_yes = false;
    return so_act(Tag::Handled);
}

SettingsAction account_sign_out_answer(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    const QuestionAnswer answer = settings_question_answer(window.removal_yes, key);
    if (answer == QuestionAnswer::Keep)
        return so_act(Tag::Handled);
    std::string account = std::exchange(window.account_sign_out, std::nullopt).value_or(std::string());
    if (answer == QuestionAnswer::No || account.empty()) {
        so_notice(window, std::string(state::translate_ui_text("Cancelled; nothing removed")));
        return so_act(Tag::Handled);
    }
    window.status_line.clear();
    window.card_focus = false;
    return so_act(Tag::SignOut, std::move(account));
}

} // namespace quarnel::keys
