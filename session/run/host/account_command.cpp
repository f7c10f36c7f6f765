// session/run/host/account_command.cpp: the UI's account command lines and their outcome.
#include "session/run/host/account_command.h"

namespace quarnel::session {

std::vector<std::string> account_line_words(std::string_view) { return {}; }

AccountCommandOutcome account_command_run(AccountCommandHost&, AccountVerb, uint8_t, std::string_view,
                                          const std::function<void(std::string_view)>&) {
    return {};
}

AccountSwitch account_switch_target(const state::AccountAddress& account, const std::optional<std::vector<std::string>>&,
                                    std::string_view) {
    return {account, std::nullopt};
}

Invocation invocation_with_account(const Invocation& invocation, const state::AccountAddress& account,
                                   std::string_view model) {
    Invocation next = invocation;
    next.provider = state::account_address_text(account);
    if (model.empty())
        next.model.reset();
    else
        next.model = std::string(model);
    return next;
}

} // namespace quarnel::session
