// cli/host/run_services.cpp: the key sign-in of the add-account form.
#include "cli/host/run_services.h"

#include "cli/host/host_text.h"
#include "cli/login/account_add.h"
#include "accounts/credentials/account_views.h"
#include "platform/path_search.h"

namespace quarnel::cli {

Result<std::optional<std::string>> key_sign_in(std::string_view provider, std::string_view alias, const accounts::KeySignInForm& form,
                         const state::EnvSource& env) {
    QUARNEL_TRY(accounts::key_sign_in_check(provider, form, env));
    AccountAddOptions options;
    options.key = form.key;
    if (!form.endpoint.empty())
        options.url = form.endpoint;
    if (!form.api.empty())
        options.api = form.api;
    options.thinking_off = form.thinking_off;
    const std::optional<std::string_view> named_alias = alias.empty() ? std::nullopt : std::optional(alias);
    return QUARNEL_TRY(account_add_apply(provider, named_alias, options, env)).set_aside;
}

} // namespace quarnel::cli
