// session/run/account/signin_services.cpp: the installed sign-in services and their fall-backs.
#include "session/run/account/signin_services.h"

#include "platform/installed.h"

namespace quarnel::session {
namespace {

platform::Installed<SignInServices> g_signin_services;

SignInServices signin_installed()
{
    return g_signin_services.get();
}

} // namespace

void signin_services_install(SignInServices services)
{
    g_signin_services.set(std::move(services));
}

std::optional<accounts::OAuthCredential> signin_refresh(const accounts::ProviderSpec& row,
                                                        const state::AccountAddress& account,
                                                        const state::EnvSource& env,
                                                        std::optional<std::string_view> current_access,
                                                        const accounts::OAuthCredential* current)
{
    const SignInServices services = signin_installed();
    if (!services.refresh)
        return std::nullopt;
    return services.refresh(row, account, env, current_access, current);
}

std::string device_sign_in_default_base(std::string_view provider)
{
    const SignInServices services = signin_installed();
    if (!services.device_default_base)
        return {};
    return services.device_default_base(provider);
}

Result<AntigravityStoreAnswer> antigravity_token_load(const state::EnvSource& env)
{
    const SignInServices services = signin_installed();
    if (!services.antigravity_token_load)
        return std::unexpected(Error::not_available("the Antigravity sign-in store"));
    return services.antigravity_token_load(env);
}

std::optional<std::string> antigravity_auth_reason(const state::EnvSource& env)
{
    const SignInServices services = signin_installed();
    if (!services.antigravity_auth_reason)
        return std::nullopt;
    return services.antigravity_auth_reason(env);
}

Result<std::optional<accounts::OAuthCredential>> codex_home_authorization(const state::EnvSource& env,
                                                                          const state::AccountAddress& account)
{
    const SignInServices services = signin_installed();
    if (!services.codex_home_authorization)
        return std::unexpected(Error::not_available("the Codex home reader"));
    return services.codex_home_authorization(env, account);
}

} // namespace quarnel::session
