// session/worker/account_upkeep.cpp: the account notices and the key's return.
#include "session/worker/account_upkeep.h"

#include "accounts/usage/limit_registry.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/lang/lang.h"

namespace quarnel::session {

namespace {

// Words the account notices in English or Russian and handles a key's return. Each text function
// holds both wordings and passes them to one helper, which asks for the UI language at every call,
// so a notice follows the language in force when it is made.
bool russian()
{
    return state::ui_language() == state::UiLanguage::Russian;
}

// One list of values fills whichever wording is picked, so both need the same placeholders in the
// same order.
std::string fill(std::string_view english, std::string_view russian_text, std::initializer_list<std::string_view> values)
{
    return state::fill_placeholders(russian() ? russian_text : english, values);
}

} // namespace

std::string account_signed_in_anew_text(std::string_view account)
{
    return fill("account {} was signed in anew outside this session: the session goes on with it",
                "в аккаунт {} вошли заново вне этой сессии: сессия продолжается с ним", {account});
}

std::string account_key_changed_text(std::string_view account)
{
    return fill("account {}: the key was changed outside this session \xE2\x80\x94 the next request goes with the "
                "new one",
                "аккаунт {}: ключ сменили вне этой сессии \xE2\x80\x94 следующий запрос пойдёт с новым", {account});
}

std::string account_key_back_text(std::string_view account)
{
    return fill("account {} has a key again: the session goes on with it",
                "у аккаунта {} снова есть ключ: сессия продолжается с ним", {account});
}

bool account_key_back(const AppEventSender& app, std::string_view account)
{
    // Done before the posts, so the limits are forgotten even when the UI is gone and the function
    // returns early.
    accounts::limit_registry_forget_account_key(account);
    if (app_event_post(app, AppEventNotice{account_key_back_text(account)}))
        return true;
    return app_event_post(app, AppEventGoalAccountSwitched{std::string(account)});
}

} // namespace quarnel::session
