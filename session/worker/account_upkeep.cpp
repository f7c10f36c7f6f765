// session/worker/account_upkeep.cpp: the account notices and the key's return.
#include "session/worker/account_upkeep.h"

#include "accounts/usage/limit_registry.h"
#include "session/app_event.h"
#include "state/lang/lang.h"

namespace quarnel::session {

namespace {

bool russian()
{
    return state::ui_language() == state::UiLanguage::Russian;
}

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

std::string account_key_refused_text(std::string_view refused, std::string_view taken)
{
    return fill("accounts: {} \xE2\x80\x94 the key was not accepted \xE2\x86\x92 {} \xC2\xB7 cache starts cold",
                "аккаунты: {} \xE2\x80\x94 ключ не принят \xE2\x86\x92 {} \xC2\xB7 кэш начнётся с нуля",
                {refused, taken});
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

std::string composite_sources_silent_text(std::string_view composite, uint64_t asked)
{
    const std::string count = std::to_string(asked);
    return fill("every source of \xE2\x9D\x96 {} went silent in this turn ({} asked once each): press Esc and send "
                "the message again, or fold the history with /compact",
                "все источники \xE2\x9D\x96 {} замолчали в этом ходу (спрошено по одному разу: {}): нажмите Esc и "
                "отправьте сообщение снова или сверните историю командой /compact",
                {composite, count});
}

bool account_key_back(const AppEventSender& app, std::string_view account)
{
    accounts::limit_registry_forget_account_key(account);
    if (app_event_post(app, AppEventNotice{account_key_back_text(account)}))
        return true;
    return app_event_post(app, AppEventGoalAccountSwitched{std::string(account)});
}

} // namespace quarnel::session
