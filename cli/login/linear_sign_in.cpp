// cli/login/linear_sign_in.cpp: the Linear browser sign-in, its save and the viewer look-up.
#include "cli/login/linear_sign_in.h"

#include "ai/http/url_check.h"
#include "cli/login/set_aside.h"

#include "cli/login/key_input.h"
#include "cli/oauth/browser_rows.h"
#include "cli/oauth/exchanges.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "tools/linear/queries.h"

namespace quarnel::cli {

namespace {

constexpr uint64_t LINEAR_LOCK_WAIT_SECONDS = 40;
void linear_print(session::OutputSink& out, std::string_view text)
{
    out.write_all(std::string(text) + "\n");
    out.flush();
}

void linear_report(session::OutputSink& out, std::string_view text) { linear_print(out, "quarnel: " + std::string(text)); }

// Writes nothing: the second save after the look-up has nothing to tell.
class SilentSink final : public session::OutputSink {
public:
    void write_all(std::string_view) override {}
    void flush() override {}
};

OAuthResult<OAuthTokenSet> linear_code_exchange(std::optional<std::string_view> origin, std::string_view client_id,
                                                std::string_view code, std::string_view verifier)
{
    const std::string body = form_urlencode({{"grant_type", "authorization_code"},
                                             {"code", std::string(code)},
                                             {"client_id", std::string(client_id)},
                                             {"redirect_uri", std::string(LINEAR_REDIRECT_URI)},
                                             {"code_verifier", std::string(verifier)}});
    const std::string token_url = linear_token_url(origin);
    // The code and its verifier go in the body: never in the clear to another machine.
    if (!ai::http::url_is_secure_or_loopback(token_url))
        return std::unexpected("the sign-in host must be https (plain http only to this machine): " + token_url);
    auto posted = http_post_form(token_url, body);
    if (!posted)
        return std::unexpected(posted.error());
    if (posted->status < 200 || posted->status > 299)
        return std::unexpected("the code exchange failed (" + std::to_string(posted->status)
                               + "): " + http_answer_summary(posted->body));
    return plain_token_answer_parse(posted->body);
}

OAuthResult<std::string> pasted_code(const std::string& address, const std::string& state, bool stdin_is_console,
                                     session::OutputSink& out)
{
    linear_print(out, state::translate_filled("open in the browser: {}", {address}));
    out.write_all(std::string(state::translate_ui_text("the callback URL (the input is not shown): ")));
    out.flush();
    const std::string pasted = secret_line_read(stdin_is_console);
    if (stdin_is_console)
        linear_print(out, "");
    return pasted_callback_parse(pasted, state, true);
}

OAuthResult<std::string> redirected_code(LoopbackListener& receiver, const std::string& address, bool stdin_is_console,
                                         session::OutputSink& out)
{
    linear_print(out, state::translate_filled("opening Linear: {}", {address}));
    if (!open_sign_in_page(address))
        linear_print(out, state::translate_ui_text("the browser did not open — follow the link yourself"));
    const ConsoleWriter writer = [&out](std::string_view text) {
        out.write_all(text);
        out.flush();
    };
    return oauth_wait_redirect(receiver, stdin_is_console, writer);
}

} // namespace

Result<std::string> linear_viewer_describe(std::string_view authorization, const state::EnvSource& env)
{
    const std::string url = linear_graphql_url(env);
    if (auto checked = endpoint_url_check(url); !checked)
        return std::unexpected(Error::invalid("linear: " + checked.error()));
    // A client for exactly this credential: no environment key, no stored sign-in, no refresh.
    // The endpoint override is kept so that a check can run against a stand-in service.
    tools::linear::LinearAuthProvider once = tools::linear::linear_auth_once(std::string(authorization));
    auto client = tools::linear::linear_client_new(
        [once, url]() mutable {
            std::optional<tools::linear::LinearAuth> auth = once();
            if (auth)
                auth->endpoint = url;
            return auth;
        },
        {});
    const Result<tools::linear::LinearWorkspace> workspace = tools::linear::linear_workspace_read(*client, nullptr);
    if (!workspace)
        return std::unexpected(workspace.error());
    // Every part is the service's text: the line is shown, and kept as the account's label.
    std::string keys;
    for (const tools::linear::LinearTeam& team : workspace->teams)
        if (!team.key.empty())
            keys += (keys.empty() ? "" : ", ") + std::string(text::display_safe_text(team.key));
    return std::string(text::display_safe_text(workspace->viewer_name)) + " ("
        + std::string(text::display_safe_text(workspace->viewer_email)) + ") · "
        + std::string(text::display_safe_text(workspace->organization_name)) + " · teams: " + keys;
}

LinearSaved linear_credential_save(const std::filesystem::path& config_dir, const state::AccountAddress& address,
                                   const accounts::OAuthCredential& entry, session::OutputSink& out)
{
    Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config_dir.string(), LINEAR_LOCK_WAIT_SECONDS);
    if (!locked) {
        linear_report(out, state::translate_filled("account not written down: {}", {locked.error().message()}));
        return {1, {}};
    }
    if (const Result<void> set = accounts::auth_set_credential(locked->store, address, entry); !set) {
        linear_report(out, set.error().message());
        return {2, {}};
    }
    if (const Result<void> saved = accounts::auth_save(locked->store); !saved) {
        linear_report(out, state::translate_filled("account not written down: {}", {saved.error().message()}));
        return {1, {}};
    }
    out.write_all(login_set_aside_line(locked->store));
    return {0, locked->store.path};
}

int linear_browser_sign_in(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                           bool stdin_is_console)
{
    const Result<state::AccountAddress> address = state::account_address_parse(command.account.value_or("linear"));
    if (!address) {
        linear_report(out, address.error().message());
        return 2;
    }
    auto verifier = pkce_verifier_new();
    auto state = verifier ? oauth_state_new() : OAuthResult<std::string>(std::unexpected(verifier.error()));
    if (!state) {
        linear_report(out, state.error());
        return 1;
    }
    const std::optional<std::string> origin = env_override(env, LINEAR_BROWSER_ROW.host_variable);
    std::optional<std::string_view> origin_view;
    if (origin)
        origin_view = *origin;
    const std::string client_id = linear_client_id(env);
    const std::string address_url = linear_authorize_url(origin_view, client_id, *state, pkce_challenge(*verifier));

    OAuthResult<std::string> code = std::unexpected(std::string());
    if (command.paste) {
        code = pasted_code(address_url, *state, stdin_is_console, out);
    } else {
        auto receiver = oauth_loopback_listen(LINEAR_REDIRECT_PORT, *state, true, std::string(LINEAR_REDIRECT_URI));
        if (!receiver && stdin_is_console) {
            code = pasted_code(address_url, *state, stdin_is_console, out);
        } else {
            if (!receiver)
                receiver = oauth_loopback_listen(LINEAR_REDIRECT_PORT, *state, true, std::string(LINEAR_REDIRECT_URI));
            if (!receiver) {
                linear_report(out, receiver.error());
                return 1;
            }
            code = redirected_code(*receiver, address_url, stdin_is_console, out);
        }
    }
    if (!code) {
        linear_report(out, code.error());
        return 1;
    }
    auto tokens = linear_code_exchange(origin_view, client_id, *code, *verifier);
    if (!tokens) {
        linear_report(out, tokens.error());
        return 1;
    }
    const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir) {
        linear_report(out, state::translate_ui_text("no home directory found"));
        return 1;
    }
    accounts::OAuthCredential entry = oauth_entry_from_tokens(*tokens, oauth_now_millis(), "");
    const LinearSaved saved = linear_credential_save(*dir, *address, entry, out);
    if (saved.exit_code != 0)
        return saved.exit_code;
    linear_print(out, state::translate_filled("signed in: {} → {}", {state::account_address_text(*address), saved.path}));
    if (!command.no_check) {
        const Result<std::string> described = linear_viewer_describe("Bearer " + entry.access, env);
        if (!described) {
            linear_print(out, state::translate_filled("attention: {}", {described.error().message()}));
        } else {
            linear_print(out, *described);
            entry.account = *described;
            SilentSink silent;
            (void)linear_credential_save(*dir, *address, entry, silent);
        }
    }
    return 0;
}

} // namespace quarnel::cli
