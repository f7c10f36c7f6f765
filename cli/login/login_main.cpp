#include "cli/login/login_main.h"

#include "cli/login/account_add.h"
#include "cli/login/key_input.h"
#include "cli/login/sign_in_flows.h"
#include "cli/login/web_services.h"
#include "state/models/model_ref.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/linear/session_auth.h"

namespace quarnel::cli {

namespace {

constexpr std::string_view NO_PROBE = "nothing to check safely; no paid probe was sent";

void print(session::OutputSink& out, std::string_view text)
{
    std::string line(text);
    line += '\n';
    out.write_all(line);
}

void report(session::OutputSink& out, std::string_view text)
{
    print(out, "quarnel: " + std::string(text));
}

LoginOutcome done(int code) { return {true, code}; }

bool is_env_alias(const state::AccountAddress& address) { return address.alias && *address.alias == "env"; }

// The key of a login: the option's value, a hidden console line, or a refusal. Empty keys are
// refused here, so nothing is stored from them.
std::optional<std::string> login_key_read(const session::AccountCommandArgs& command, const std::string& account,
                                          const state::AccountAddress& address, session::OutputSink& out,
                                          bool stdin_is_console, int& code)
{
    code = 2;
    if (is_env_alias(address)) {
        report(out, state::translate_filled(
                        "`{}` is a key from an environment variable: auth.json never has such an account", {account}));
        return std::nullopt;
    }
    std::string key;
    if (command.key) {
        const Result<std::string> got = key_from_option(*command.key);
        if (!got) {
            report(out, got.error().message());
            return std::nullopt;
        }
        key = *got;
    } else if (!stdin_is_console) {
        print(out, state::translate_filled("{}: pass --key - (the key on stdin) or sign in from a terminal", {account}));
        return std::nullopt;
    } else {
        out.write_all(state::translate_filled("API key for {} (hidden): ", {account}));
        out.flush();
        key = key_read_hidden();
        out.write_all("\n");
    }
    key = std::string(text::trim_unicode_white_space(key));
    if (key.empty()) {
        report(out, state::translate_ui_text("the API key is empty"));
        return std::nullopt;
    }
    return key;
}

// Saves the key through account_add; prints its message or reports its error.
bool key_save(const state::AccountAddress& address, const std::string& key, const state::EnvSource& env,
              session::OutputSink& out, int& code)
{
    AccountAddOptions options;
    options.key = key;
    const std::optional<std::string_view> alias =
        address.alias ? std::optional<std::string_view>(*address.alias) : std::nullopt;
    const Result<std::string> added = account_add(address.provider, alias, options, env);
    if (!added) {
        report(out, added.error().message());
        code = 1;
        return false;
    }
    print(out, *added);
    return true;
}

LoginOutcome web_service_command(const session::AccountCommandArgs& command, const std::string& account,
                                 const state::AccountAddress& address, const WebService& service,
                                 const state::EnvSource& env, session::OutputSink& out, bool stdin_is_console,
                                 const accounts::AuthStore& store)
{
    if (command.verb == session::AccountVerb::AuthCheck) {
        bool present = false;
        const bool entry_counts = !is_env_alias(address);
        const bool variable_counts = !address.alias || is_env_alias(address);
        if (entry_counts)
            for (const accounts::AuthEntry& entry : store.entries)
                present = present || state::provider_ref_matches(address, entry.key);
        if (!present && variable_counts)
            if (const std::optional<std::string> value = env.var(service.key_var))
                present = !text::trim_unicode_white_space(*value).empty();
        print(out, account + ": " +
                       std::string(state::translate_ui_text(present ? NO_PROBE : "no key; add one with quarnel login")));
        return done(present ? 0 : 1);
    }
    if (command.verb != session::AccountVerb::Login) {
        print(out, state::translate_filled("{}: web-only account; no chat models, session default or balance probe",
                                          {account}));
        return done(2);
    }
    if (command.model || command.import || command.paste) {
        print(out, state::translate_filled("{}: web services accept an API key only, without a chat model", {account}));
        return done(2);
    }
    int code = 2;
    const std::optional<std::string> key = login_key_read(command, account, address, out, stdin_is_console, code);
    if (!key)
        return done(code);
    if (!key_save(address, *key, env, out, code))
        return done(code);
    print(out, state::translate_ui_text(NO_PROBE));
    return done(0);
}

// The Linear credential of the account, a stored sign-in renewed first when it is near its expiry.
std::optional<std::string> linear_authorization(const state::AccountAddress& address, const accounts::AuthStore& store,
                                                const state::EnvSource& env)
{
    return tools::linear::linear_credential_token(env, store, address);
}

LoginOutcome linear_command(const session::AccountCommandArgs& command, const std::string& account,
                            const state::AccountAddress& address, const state::EnvSource& env, session::OutputSink& out,
                            bool stdin_is_console, const accounts::AuthStore& store)
{
    const LinearSignInFlows& flows = linear_sign_in_flows();
    if (command.verb == session::AccountVerb::AuthCheck) {
        const std::optional<Result<std::string>> checked = linear_key_check(address, store, env);
        if (!checked) {
            print(out, state::translate_filled("{}: no key; add one with quarnel login linear", {account}));
            return done(1);
        }
        const LinearCheckText line = linear_check_text(*checked);
        print(out, account + ": " + line.text);
        return done(line.failed ? 1 : 0);
    }
    if (command.verb != session::AccountVerb::Login) {
        print(out, state::translate_filled("{}: issues-only account; no chat models, session default or balance probe",
                                          {account}));
        return done(2);
    }
    if (command.model) {
        print(out, state::translate_filled("{}: Linear has no chat models", {account}));
        return done(2);
    }
    if (!command.key && !command.import) {
        if (is_env_alias(address)) {
            report(out, state::translate_filled(
                            "`{}` is a key from an environment variable: auth.json never has such an account", {account}));
            return done(2);
        }
        out.flush();
        return done(flows.browser_sign_in(command, env, out, stdin_is_console));
    }
    int code = 2;
    const std::optional<std::string> key = login_key_read(command, account, address, out, stdin_is_console, code);
    if (!key)
        return done(code);
    if (!key_save(address, *key, env, out, code))
        return done(code);
    if (!command.no_check) {
        const Result<std::string> described = flows.viewer_describe(*key, env);
        print(out, described ? *described
                             : state::translate_filled("attention: {}", {described.error().message()}));
    }
    return done(0);
}

std::string hint_after(std::string_view error, std::string_view hint_template, std::string_view variable)
{
    std::string text(error);
    if (error.find("sign-in failed") != std::string_view::npos)
        text += "\n" + state::fill_placeholders(hint_template, {variable});
    return text;
}

} // namespace

LoginOutcome login_main(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                        bool stdin_is_console, const accounts::AuthStore& store)
{
    if (!command.account || command.verb == session::AccountVerb::Logout)
        return {};
    const Result<state::AccountAddress> parsed = state::account_address_parse(*command.account);
    if (!parsed)
        return {};
    const std::string& account = *command.account;
    LoginOutcome outcome;
    if (const WebService* service = web_service_find(parsed->provider))
        outcome = web_service_command(command, account, *parsed, *service, env, out, stdin_is_console, store);
    else if (parsed->provider == "linear")
        outcome = linear_command(command, account, *parsed, env, out, stdin_is_console, store);
    out.flush();
    return outcome;
}

std::optional<Result<std::string>> linear_key_check(const state::AccountAddress& address,
                                                    const accounts::AuthStore& store, const state::EnvSource& env)
{
    const std::optional<std::string> authorization = linear_authorization(address, store, env);
    if (!authorization)
        return std::nullopt;
    return linear_sign_in_flows().viewer_describe(*authorization, env);
}

LinearCheckText linear_check_text(const Result<std::string>& outcome)
{
    return outcome ? LinearCheckText{false, *outcome} : LinearCheckText{true, outcome.error().message()};
}

std::string sign_in_failed_hint(std::string_view error, std::string_view variable)
{
    return hint_after(error, "if the sign-in service moved, set it in {}", variable);
}

std::string entry_point_moved_hint(std::string_view error, std::string_view host_variable)
{
    return hint_after(error, "if the service moved its entry point, set it in {}", host_variable);
}

} // namespace quarnel::cli
