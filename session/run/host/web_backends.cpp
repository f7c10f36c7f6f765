// session/run/host/web_backends.cpp: web search and fetch-fallback accounts.
#include "session/run/host/web_backends.h"

namespace quarnel::session {

std::optional<std::string> web_provider_key(size_t, const state::EnvSource&) { return std::nullopt; }

std::optional<WebBackend> web_backend_for_account(size_t, const state::AccountAddress&, std::string_view,
                                                  const std::vector<accounts::AuthEntry>&, const state::EnvSource&) {
    return std::nullopt;
}

WebBackends web_backends_resolve(const WebSettings&, const state::EnvSource&, std::optional<accounts::AuthStore>&) {
    return {};
}

std::vector<accounts::CredentialSource> web_account_rows(const state::EnvSource&, const std::vector<accounts::AuthEntry>&) {
    return {};
}

} // namespace quarnel::session
