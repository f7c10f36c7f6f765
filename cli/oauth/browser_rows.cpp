// cli/oauth/browser_rows.cpp: the browser sign-in clients and their overrides.
#include "cli/oauth/browser_rows.h"
#include "tools/linear/session_auth.h"

#include "cli/oauth/requests.h"

namespace quarnel::cli {

const BrowserClientRow OPENROUTER_BROWSER_ROW{
    "openrouter", "https://openrouter.ai/auth", "https://openrouter.ai/api/v1/auth/keys", "", "", "", "", "",
    "OPENROUTER_OAUTH_HOST"};
const BrowserClientRow DEVIN_BROWSER_ROW{
    "devin",
    "https://app.devin.ai/cli/auth",
    "https://server.codeium.com/exa.seat_management_pb.SeatManagementService/ExchangeDevinCLIPKCECode",
    "https://server.codeium.com/exa.seat_management_pb.SeatManagementService/GetUserStatus",
    "",
    "",
    "",
    "",
    "DEVIN_CLI_OAUTH_HOST"};
const BrowserClientRow WINDSURF_BROWSER_ROW{
    "windsurf",
    "https://windsurf.com/windsurf/signin",
    "https://register.windsurf.com/exa.seat_management_pb.SeatManagementService/RegisterUser",
    "",
    "00000000000000000000000000000000",
    "DEVIN_OAUTH_CLIENT_ID",
    "",
    "",
    "DEVIN_OAUTH_HOST"};
const BrowserClientRow GOOGLE_BROWSER_ROW{
    "antigravity",
    "https://accounts.google.com/o/oauth2/v2/auth",
    "https://oauth2.googleapis.com/token",
    "",
    "0000000000000-00000000000000000000000000000000.apps.googleusercontent.com",
    "GOOGLE_OAUTH_CLIENT_ID",
    "GOCSPX-0000000000000000000000000000",
    "GOOGLE_OAUTH_CLIENT_SECRET",
    "GOOGLE_OAUTH_HOST"};
const BrowserClientRow LINEAR_BROWSER_ROW{
    "linear", "https://linear.app/oauth/authorize", "https://api.linear.app/oauth/token", "",
    "00000000000000000000000000000000", "LINEAR_CLIENT_ID", "", "", "QUARNEL_LINEAR_OAUTH_HOST"};

namespace {


std::string with_host(std::string_view url, const std::optional<std::string>& host)
{
    if (url.empty())
        return {};
    std::optional<std::string_view> view;
    if (host)
        view = *host;
    return oauth_url_with_host_override(url, view);
}

std::string_view host_without_trailing_slashes(std::string_view s)
{
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

} // namespace

ResolvedBrowserClient browser_client_resolve(const BrowserClientRow& row, const state::EnvSource& env)
{
    const std::optional<std::string> host = env_override(env, row.host_variable);
    ResolvedBrowserClient out;
    out.client_id = env_override(env, row.client_id_variable).value_or(std::string(row.default_client_id));
    out.client_secret = env_override(env, row.client_secret_variable).value_or(std::string(row.default_client_secret));
    if (&row == &WINDSURF_BROWSER_ROW) {
        out.page_url = std::string(row.page_url);
        std::optional<std::string_view> view;
        if (host)
            view = *host;
        out.exchange_url = windsurf_registration_url(row.exchange_url, view);
        return out;
    }
    out.page_url = with_host(row.page_url, host);
    out.exchange_url = with_host(row.exchange_url, host);
    out.status_url = with_host(row.status_url, host);
    return out;
}

std::string windsurf_registration_url(std::string_view row_url, std::optional<std::string_view> host_override)
{
    if (!host_override)
        return std::string(row_url);
    const std::string_view host = host_without_trailing_slashes(*host_override);
    if (host.find("://") != std::string_view::npos)
        return std::string(host);
    return "https://" + std::string(host);
}

std::string linear_authorize_url(std::optional<std::string_view> origin, std::string_view client_id,
                                 std::string_view state, std::string_view challenge)
{
    return oauth_url_with_host_override(LINEAR_BROWSER_ROW.page_url, origin) + "?client_id="
        + url_percent_encode(client_id) + "&redirect_uri=" + url_percent_encode(LINEAR_REDIRECT_URI)
        + "&response_type=code&scope=read,write&state=" + url_percent_encode(state)
        + "&code_challenge=" + url_percent_encode(challenge) + "&code_challenge_method=S256";
}

std::string linear_token_url(std::optional<std::string_view> origin)
{
    return oauth_url_with_host_override(LINEAR_BROWSER_ROW.exchange_url, origin);
}

std::string linear_client_id(const state::EnvSource& env)
{
    return env_override(env, LINEAR_BROWSER_ROW.client_id_variable)
        .value_or(std::string(LINEAR_BROWSER_ROW.default_client_id));
}

std::string linear_graphql_url(const state::EnvSource& env)
{
    return tools::linear::linear_endpoint_resolve(env);
}

} // namespace quarnel::cli
