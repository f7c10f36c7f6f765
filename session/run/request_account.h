// session/run/request_account.h: the account and connection of a request that the terminal UI makes
// beside the session's turns; the calling thread.
#pragma once

#include <memory>
#include <optional>

#include "session/invocation.h"
#include "agent/runset_hooks.h"
#include "state/env_source.h"

namespace quarnel::session {

// What the UI's request knows: the account the run started with (none when it started without
// one) and the environment to read.
struct RequestContext {
    std::optional<state::AccountAddress> started;
    const state::EnvSource& env;
};

// Run set-up's account resolution beside its connection building.
class RunAccountHost : public agent::ConnectionHost {
public:
    // The run's account for the request (the default provider when none is named), or one line.
    virtual Result<state::AccountAddress> run_account_for_request(const Invocation& invocation,
                                                                 const RequestContext& context) = 0;
};

// The host of a program whose run set-up is not built: every answer is "not available yet".
std::shared_ptr<RunAccountHost> run_account_host_unavailable();

// The account's connection for the request. The run's endpoint override (--url, else
// QUARNEL_BASE_URL) goes only to the account the run started with, so a request for another
// account never sends its key to the run's custom address.
Result<std::unique_ptr<agent::ProviderConnection>> run_account_resolve(RunAccountHost& host, const RequestContext& context,
                                                                      const Invocation& invocation);

} // namespace quarnel::session
