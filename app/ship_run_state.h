// app/ship_run_state.h: the record of a `/ship` run in the app state: its steps with their marks,
// what it waits for, what the repository worker prepared and the one action waiting for the
// person's permission pass. Plain values, UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/git/commit_plan.h"
#include "tools/git/ship_action.h"

namespace quarnel::app {

// In ascending order: a run's steps keep this order.
enum class ShipStepKind : uint8_t { Branch = 0, Commit = 1, Push = 2, PullRequest = 3, Checks = 4, Merge = 5, Deploy = 6 };
enum class ShipStepState : uint8_t { Pending = 0, Running = 1, Done = 2, Skipped = 3, Failed = 4 };

struct ShipStep {
    ShipStepState state = ShipStepState::Pending;
    ShipStepKind kind = ShipStepKind::Push;
    std::string detail; // shown after the name; empty for none
    bool operator==(const ShipStep&) const = default;
};

// What the run waits for.
enum class ShipPhase : uint32_t {
    Preparing = 0,
    Drafting = 1,
    AwaitingVerdict = 2,
    Acting = 3,
    BetweenSteps = 4,
    WatchingChecks = 5,
    Deploying = 6,
};

// The commit the repository worker prepared: the paths it takes and what the draft is written from.
struct ShipPreparedCommit {
    std::vector<std::string> add;
    std::vector<std::string> staged;
    std::string material;
    bool operator==(const ShipPreparedCommit&) const = default;
};
// The pull request the repository worker prepared; the title and text come with the draft.
struct ShipPreparedPullRequest {
    std::string remote;
    std::string head;
    std::string base;
    std::optional<tools::git::UpstreamInfo> push; // pushed first; none: nothing to push
    std::string material;
    bool operator==(const ShipPreparedPullRequest&) const = default;
};

// The action that waits for the person's permission: a git or gh action, or the deploy command
// run as a `!` command (no git action).
struct ShipAction {
    std::optional<tools::git::ShipAction> git;
    std::string deploy;
    bool operator==(const ShipAction&) const = default;
};

struct ShipRun {
    std::vector<ShipStep> steps; // at most one of each kind, in ascending kind order
    std::string request;         // the person's last request in the session
    std::optional<ShipPreparedCommit> prepared_commit;
    std::optional<ShipPreparedPullRequest> prepared_pull_request;
    std::optional<uint32_t> pull_request;
    ShipPhase phase = ShipPhase::BetweenSteps;
    uint32_t draft_id = 0;
    bool no_ci = false;
    bool no_deploy = false;
    uint8_t polls = 0;
    // The action under the permission pass, kept until it is carried out; `asked_posted` once
    // the session worker has it.
    std::optional<ShipAction> asked;
    bool asked_posted = false;
    // A draft to hand the planning worker; cleared once handed over.
    bool draft_due = false;
};

} // namespace quarnel::app
