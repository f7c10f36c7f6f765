// cli/host/model_choice.h: applying a model choice to the agent and choosing its reasoning
// effort; the agent belongs to the calling thread, the rules are pure.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/effort.h"
#include "state/settings/settings.h"
#include "agent/agent_state.h"

namespace quarnel::cli {

// A model choice; `tag` and `stamp` pass through unchanged.
struct ModelChoice {
    std::string model;
    std::string account;
    std::array<uint8_t, 16> tag{};
    uint64_t stamp = 0;
    uint8_t choice = 0;
};

struct AppliedChoice {
    std::string model; // without the effort suffix where one was split off
    std::string account;
    std::array<uint8_t, 16> tag{};
    uint64_t stamp = 0;
    uint8_t choice = 0;
    ai::EffortLevel effort = ai::EffortLevel::High;
    bool operator==(const AppliedChoice&) const = default;
};

// The level for a reference MODEL@ACCOUNT: the person's per-model setting, else the model
// name's suffix, else the settings' effort, else the default; snapped to a level the model
// offers. An empty set (0) is taken from the settings' model levels.
ai::EffortLevel effort_choose(const state::Settings& settings, std::string_view reference, ai::EffortLevel default_level,
                              ai::EffortSet set);

// Hands the choice to the agent (account, model, listeners, swarm hub), resolves its ladder
// and effort from the configuration directory's settings and catalog.
AppliedChoice agent_apply_choice(agent::AgentState& agent, const ModelChoice& choice,
                                 const std::optional<std::filesystem::path>& config_dir);
// The same with the settings and catalog already loaded.
AppliedChoice agent_apply_choice_with(agent::AgentState& agent, const ModelChoice& choice,
                                      const state::Settings& settings, const std::vector<accounts::CatalogAccount>& catalog);

} // namespace quarnel::cli
