// turn/goal/evidence_runs.h: a proof goal's `EVIDENCE:` commands run on the working tree and,
// when the verdict is proven and the code changed since the goal's base commit, again on a
// scratch worktree of that commit, so that a fix counts only when a command was red before it.
// Blocks the calling thread; every run goes through the machine-wide build window.
#pragma once

#include "agent/goals/goal_turn_report.h"
#include "ai/http/deadline.h"
#include "text/packed_texts.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::turn {

enum class ProofVerdict : uint8_t { Proven, Disproven, Invalid };

// "proven" or "disproven" ("invalid" for the third, which no text shows).
std::string_view proof_verdict_word(ProofVerdict verdict);

struct EvidenceRun {
    std::string command;
    agent::CommandRun now;
    std::optional<agent::CommandRun> base;
};

inline constexpr auto BUILD_FAILURE_MARKERS = text::pack_texts([] {
    return std::array<std::string_view, 3>{"could not compile", "error[E0", "error: linking with"};
});
// The run's output holds a build-failure marker.
bool run_failed_to_build(const agent::CommandRun& run);

// One base run that ended by itself, red, for a reason other than a failed build.
bool base_run_red_found(const std::vector<EvidenceRun>& runs);

// When `target` did not exist before, removes `target/scratch` and then `target` under the root,
// each only when empty; errors are ignored.
void scratch_dirs_remove_empty(const std::filesystem::path& root, bool target_existed);

// Where the runs happen and how long each may take.
struct EvidencePlace {
    std::filesystem::path cwd;
    std::chrono::milliseconds limit{std::chrono::minutes(10)};
    ai::http::SharedFlag stop;
};

// Why the turn is not yet met, with the run that shows it when one does.
struct EvidenceNotYet {
    std::string reason;
    std::optional<agent::CommandRun> check_run;
};
struct EvidenceInterrupted {};
using EvidenceOutcome = std::variant<EvidenceInterrupted, EvidenceNotYet, std::vector<EvidenceRun>>;

// The evidence step of a proof turn: at most 8 commands, the base commit of the goal's plan.
EvidenceOutcome evidence_runs_step(const EvidencePlace& place, ProofVerdict verdict,
                                   const std::optional<std::string>& base, const std::vector<std::string>& commands);

} // namespace quarnel::turn
