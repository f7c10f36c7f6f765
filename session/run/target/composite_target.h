// session/run/target/composite_target.h: a run that names a composite account (or none, with a
// composite as the default role of pools.toml) starts on one of its sources; the calling
// thread, over the process-wide limit registry.
#pragma once

#include "accounts/usage/composite_resolve.h"
#include "ai/effort.h"
#include "state/models/model_ref.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::session {

class RunEnvironment; // session/run/run_environment.h

// How hard a pick looks at the limits of a candidate's account.
enum class CompositeWindowLevel : uint8_t {
    NoWindow = 0,   // no window record of the account may cover the model
    NoOpenWindow = 1, // no still-open window of the account may cover the model
    Ignore = 2,     // windows are not looked at
};

struct CompositePass {
    CompositeWindowLevel window = CompositeWindowLevel::NoWindow;
    bool strict = true; // skip accounts whose open limit reads 1000 or more
};

// The passes in the order they are tried.
inline constexpr CompositePass COMPOSITE_PASSES[] = {
    {CompositeWindowLevel::NoWindow, true},
    {CompositeWindowLevel::NoOpenWindow, true},
    {CompositeWindowLevel::NoOpenWindow, false},
    {CompositeWindowLevel::Ignore, false},
};

// pools.toml of the configuration directory: its composites, its role bindings in file order,
// and what its reader warned about (`messages`); a missing file gives an empty record.
accounts::PoolsFile composite_file_load(const std::filesystem::path& config_dir);

// Rewrites a model-only reference that names a composite (or an empty one, when pools.toml's
// default role is a composite) into the chosen source's account and model. Nothing happens
// to a reference that names an account, nor without a configuration directory, pools.toml or
// a matching composite. Errors are one line
// in the person's language.
Result<void> composite_target_resolve(state::ModelRef& ref, const RunEnvironment& env);
// The same over a pools.toml already read; its warnings are the caller's.
Result<void> composite_target_resolve_in(state::ModelRef& ref, const RunEnvironment& env, const accounts::PoolsFile& file,
                                         const std::filesystem::path& config_dir);

// Whether the candidate passes the pass's tests at `now_s`: no limit on its model, its account
// not held back, not an agy-cli account while agy is signed out, its model usable on its back
// end, and the pass's strictness and window test.
bool composite_candidate_passes(const accounts::CompositeCandidate& candidate, CompositePass pass, uint64_t now_s);

// The current time in whole seconds since 1970, as the limit records count it.
uint64_t composite_now_seconds();

// The first candidate that passes the pass's tests, or none.
std::optional<accounts::CompositeCandidate> composite_pick_candidate(std::span<const accounts::CompositeCandidate> candidates,
                                                             CompositePass pass, uint64_t now_s,
                                                             const std::optional<std::filesystem::path>& config_dir);
// The same, letting through only accounts of `keyed_accounts` (an empty list lets none through).
std::optional<accounts::CompositeCandidate>
composite_pick_keyed_candidate(std::span<const accounts::CompositeCandidate> candidates, CompositePass pass, uint64_t now_s,
                               const std::optional<std::filesystem::path>& config_dir,
                               std::span<const std::string> keyed_accounts);

// The effort word of the selected composite's source that the run uses, when the person asked
// for no effort (neither a level nor a word). `selected_label` is the selected account label
// (accounts::active_account_label); none gives none.
std::optional<ai::EffortLevel> composite_effort_for_run(std::optional<ai::EffortLevel> level_asked,
                                                        const std::optional<std::string>& word_asked,
                                                        const std::optional<std::string>& selected_label,
                                                        const state::AccountAddress& run_account,
                                                        std::string_view model, const RunEnvironment& env);

} // namespace quarnel::session
