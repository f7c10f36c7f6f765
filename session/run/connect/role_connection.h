// session/run/connect/role_connection.h: connections asked for by a model reference with a
// default account (the permission checker, the goal judge, the advisor, council seats and side
// jobs), and the callable objects that hand this service to the rest of a run; the caller's
// thread. The callables may be copied and called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/runset_hooks.h"
#include "session/run/connect/run_connection.h"
#include "state/env_source.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "platform/error.h"

namespace quarnel::session {

struct RoleConnection {
    RunConnection connection;
    std::string model;
    state::AccountAddress account;
    // The provider row's name, "claude-code" or "agy-cli", or the host label of a custom address.
    std::string label;
    bool special_model = false;
    // Where the account's capability cache and connection identities live, so a role's requests
    // map its effort onto the model's levels as the session's own do; none under --replay.
    std::optional<std::filesystem::path> config_dir;
};

// How a connection will be used: `record_use` remembers the model with the account once built;
// `role_use` serves a checking role (agy-cli refused, option-picker models allowed).
struct ConnectOptions {
    bool record_use = false;
    bool role_use = false;
};

// A custom address (--url, else QUARNEL_BASE_URL) for the one account the run named outright.
struct AddressOverride {
    state::AccountAddress account;
    std::string address;
};

inline constexpr std::string_view TEXT_AGY_NOT_A_ROLE = "agy-cli cannot be used as a permission checker or goal judge";

// The connection for a reference, falling back to the default account when it names none.
Result<RoleConnection> account_connection_build(const state::ModelRef& reference,
                                                const state::AccountAddress& default_account, RunEnvironment& env,
                                                const std::optional<AddressOverride>& address_override,
                                                ConnectOptions options);

// The account and optional model of a reference text, the default account text standing in
// when the reference names no account.
Result<std::pair<state::AccountAddress, std::optional<std::string>>>
model_ref_with_default_account(std::string_view reference, std::string_view default_account);

// (reference, default account) → the role's connection.
using ConnectCallback = std::function<Result<RoleConnection>(const state::ModelRef& reference,
                                                             const state::AccountAddress& default_account)>;

// The run client's callback: a fresh environment over `env` for every call, the client's
// override, record_use as given and role_use its opposite.
ConnectCallback run_client_connect(std::shared_ptr<const state::EnvSource> env,
                                   std::optional<AddressOverride> address_override, bool record_use);

// The --replay run's callback: every role is answered from the run's shared recorded answers,
// with the dialect of the role account's provider.
ConnectCallback recorded_connect(agent::RecordedAnswers answers);

// A connection boxed for the text-based services.
struct TextConnection {
    std::string model;
    std::string account_label; // PROVIDER or PROVIDER/ALIAS
    std::unique_ptr<agent::OwnedSessionProvider> handle;
};

// (reference text, default account text) → the model, account and a model handle.
using TextConnect = std::function<Result<TextConnection>(std::string_view reference, std::string_view default_account)>;

// Builds through account_connection_build with the given override and neither flag.
TextConnect text_connect(std::shared_ptr<const state::EnvSource> env, std::optional<AddressOverride> address_override);
// Builds through the given callback (the agent's compactor is made this way).
TextConnect text_connect_via(ConnectCallback connect);

} // namespace quarnel::session
