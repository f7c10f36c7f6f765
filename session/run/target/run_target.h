// session/run/target/run_target.h: the run target (account, model and provider row) of a run,
// chosen from the command line, the agent type, QUARNEL_MODEL and the settings default with
// fixed fallbacks; the calling thread (the run environment's caches are its own).
#pragma once

#include "accounts/credentials/providers.h"
#include "session/invocation.h"
#include "state/models/model_ref.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

class RunEnvironment; // session/run/run_environment.h

// The subagent type named by --agent, as far as the run target needs it.
struct RunAgentModel {
    std::string type;  // the name given to --agent
    std::string model; // the type's model text; empty when it names none
};

// The model references of a run in priority order; a source that gave nothing is a
// reference with neither part.
struct RunModelRefs {
    state::ModelRef options;          // --model together with --provider
    state::ModelRef agent;            // the --agent type's model
    state::ModelRef environment;      // QUARNEL_MODEL
    state::ModelRef settings_default; // the settings' default model role
};

struct RunTarget {
    state::AccountAddress account;
    std::optional<std::string> model;
    const accounts::ProviderSpec* provider = nullptr; // the row of the account's provider; never null
    bool explicit_ = false;   // the account came from --model/--provider, the agent type or QUARNEL_MODEL
    bool url_allowed = false; // --url / QUARNEL_BASE_URL may be used with this account
};

// Collects and checks the references, then chooses account, provider row and model. Errors are
// one line in the person's language.
Result<RunTarget> run_target_resolve(const Invocation& invocation, const std::optional<RunAgentModel>& agent,
                                     const state::ModelRef& settings_default, const RunEnvironment& env);

// The references of every source; a model-only reference of the highest source that names
// anything may be rewritten to a composite account's chosen source.
Result<RunModelRefs> run_model_refs_collect(const Invocation& invocation, const std::optional<RunAgentModel>& agent,
                                            const state::ModelRef& settings_default, const RunEnvironment& env);

// A reference written with the old account name cursor-cli keeps its model only when the
// cursor account's catalog lists it, so that an outdated model name falls back to the
// provider's default.
state::ModelRef model_ref_legacy_cursor_check(std::string_view text, state::ModelRef ref, const RunEnvironment& env);

// Whether a key or sign-in for the account is at hand (environment, auth.json or the back
// end's own sign-in).
bool account_has_credential(const state::AccountAddress& account, const RunEnvironment& env);

// The first row, in table order, with a credential variable set and not blank; cached in env.
const accounts::ProviderSpec* first_env_key_provider(const RunEnvironment& env);

// The first auth.json account, by provider in table order (gemini-interactions skipped).
std::optional<state::AccountAddress> first_stored_account(const RunEnvironment& env);

// The first model kept with the account's auth.json entry; none for an env account.
std::optional<std::string> account_remembered_model(const RunEnvironment& env, const state::AccountAddress& account);

// The row of the provider name ("clef" is read as "cloudflare"), or "unknown provider
// `{name}`: available are {names}".
Result<const accounts::ProviderSpec*> provider_spec_lookup(std::string_view name);

// The account NAME/env of a row: its key from the environment alone.
state::AccountAddress provider_env_address(const accounts::ProviderSpec& row);
// Every provider name in table order, joined with ", ".
std::string provider_names_joined();
const accounts::ProviderSpec& claude_code_spec();

} // namespace quarnel::session
