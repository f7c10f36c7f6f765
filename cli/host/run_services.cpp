// cli/host/run_services.cpp: sign-in lines and the small account services of the run set-up.
#include "cli/host/run_services.h"

#include "cli/host/host_text.h"
#include "cli/login/account_add.h"
#include "accounts/credentials/account_views.h"
#include "platform/path_search.h"

namespace quarnel::cli {
namespace {

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

} // namespace

Result<void> key_sign_in(std::string_view provider, std::string_view alias, const accounts::KeySignInForm& form,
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
    QUARNEL_TRY(account_add(provider, named_alias, options, env));
    return {};
}

session::SignInOutcome account_sign_in(const state::EnvSource&, bool, bool marked, std::string_view line, const session::SignInSink&) {
    session::SignInOutcome outcome;
    outcome.line = std::string(line);
    outcome.marked = marked;
    auto words = split_words(line);
    if (words.empty()) {
        outcome.result = std::unexpected(Error::invalid(host_text("name the account to sign in to: provider[/alias]")));
        return outcome;
    }
    auto address = state::account_address_parse(words[0]);
    if (!address) {
        outcome.result = std::unexpected(address.error());
        return outcome;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--import")
            continue;
        if (words[i] == "--interactions-history" && i + 1 < words.size() &&
            (words[i + 1] == "local" || words[i + 1] == "cloud")) {
            ++i;
            continue;
        }
        outcome.result = std::unexpected(Error::invalid(host_text("unknown sign-in option: {}", {words[i]})));
        return outcome;
    }
    // FIXME: the sign-in flows arrive with the credentials subsystem.
    outcome.result = std::unexpected(Error::not_available("signing in"));
    return outcome;
}

std::vector<std::string> pool_account_candidates(const state::EnvSource& env, bool include_environment) {
    std::vector<std::string> names;
    for (const accounts::CredentialSource& source : accounts::credential_sources_list(env, std::nullopt)) {
        if (source.outside && !include_environment)
            continue;
        bool seen = false;
        for (const std::string& name : names)
            seen = seen || name == source.address;
        if (!seen)
            names.push_back(source.address);
    }
    return names;
}

} // namespace quarnel::cli
