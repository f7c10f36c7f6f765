// session/run/target/composite_sources.h: when a run's model cannot be resolved directly and a
// composite account is selected, the run starts on one of the composite's sources, trying them
// in rotation order until one connects; the calling thread.
#pragma once

#include "accounts/credentials/providers.h"
#include "accounts/usage/composite_resolve.h"
#include "state/models/account_address.h"
#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::session {

// At most this many sources are tried for one run.
inline constexpr size_t COMPOSITE_SOURCE_ATTEMPTS = 8;

class RunEnvironment; // session/run/run_environment.h

// What a source must not be, whatever its limits.
struct CompositeSourceContext {
    // (model, account text) pairs not to pick again: the run's own account and model first,
    // then every source that failed.
    std::vector<accounts::CompositeCandidate> tried;
    bool run_on_agy = false;                 // the run's own connection is an agy-cli one
};

// Whether the source may be tried: not tried before, not an agy-cli source while agy is signed
// out or the run is not on agy, and its model usable on its account's back end.
bool composite_source_usable(const accounts::CompositeCandidate& candidate, const CompositeSourceContext& context);

// The first candidate that has met no limit and passes the phase's window test (0: no window
// record covers the model, 1: no open window for the model, 2: no window test).
std::optional<accounts::CompositeCandidate> composite_pick_source(std::span<const accounts::CompositeCandidate> candidates,
                                                          uint8_t phase, bool strict,
                                                          const CompositeSourceContext& context);

// Connects the run to a picked source: the account as parsed, its provider row and the model
// (effort suffix split off for antigravity). Errors make the attempt fail.
using CompositeSourceAttempt = std::function<Result<void>(
    const state::AccountAddress& account, const accounts::ProviderSpec& row, const std::string& model)>;

// The source loop: the selected label's composite (pools.toml of env's configuration
// directory), picked and attempted up to COMPOSITE_SOURCE_ATTEMPTS times. `first_failure` is
// the failure of the direct resolution, given back when no composite has that label and after
// the last attempt. Returns the source the run now uses (its model as attempted).
Result<accounts::CompositeCandidate> composite_sources_run(std::string_view selected_label, const Error& first_failure,
                                                   CompositeSourceContext context, const RunEnvironment& env,
                                                   const CompositeSourceAttempt& attempt);
// The same over composites already loaded; `known_accounts` are those a source without its
// own account list stands for.
Result<accounts::CompositeCandidate> composite_sources_run_in(const std::vector<accounts::CompositeAccount>& composites,
                                                      std::string_view selected_label, const Error& first_failure,
                                                      CompositeSourceContext context,
                                                      const CompositeSourceAttempt& attempt,
                                                      std::span<const std::string> known_accounts = {});

} // namespace quarnel::session
