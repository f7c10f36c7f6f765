// keys/commands/ship_command.h: the front of `/ship [--no-ci] [--no-deploy]`: its flags read and
// the moments and repositories it refuses. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/fwd.h"
#include "app/ship_run_state.h"
#include "keys/key_outcomes.h"
#include "state/settings/settings.h"
#include "tools/git/status.h"

namespace quarnel::keys {

struct ShipFlags {
    bool no_ci = false;
    bool no_deploy = false;
    bool operator==(const ShipFlags&) const = default;
};

// The flags (each may repeat), or the word that is none of them.
struct ShipFlagsRead {
    ShipFlags flags;
    std::optional<std::string> rejected;
};
ShipFlagsRead ship_flags_parse(std::string_view words);

// The steps of a ship run, in the order they run.
using ShipStepCode = app::ShipStepKind;

// What the session knows of its repository when `/ship` is typed.
struct ShipRepoView {
    bool in_repository = false;
    bool watched = false;        // this session looks at the repository
    bool action_running = false; // a `!` row, or an action of the git or pull-request window
    std::optional<tools::git::StatusSnapshot> status; // none: not come yet
    std::optional<uint32_t> pull_request;             // the branch's open pull request
    std::vector<std::string> touched;                 // the session's own changed paths
};

struct ShipPlan {
    std::vector<ShipStepCode> steps;
    std::vector<std::string> left_out;     // by the commit scope
    std::optional<std::string> scope_note; // the left-out files when the plan commits nothing
    bool operator==(const ShipPlan&) const = default;
};

// The checks that need the repository (in one and watched, the moment, the status, the branch,
// conflicts): the refusal's line, or none.
std::optional<std::string> ship_repo_refusal(const ShipRepoView& repo, const state::Settings& settings,
                                             bool turn_running);

// Those checks and the plan they allow; a refusal is the one answer line.
std::variant<ShipPlan, std::string> ship_plan_make(const ShipRepoView& repo, const state::Settings& settings,
                                                   bool turn_running, ShipFlags flags);

// `/ship WORDS`: a refusal as the answer, else the run is stored with its plan's steps and its
// first step starts.
KeyOutcome slash_ship(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
