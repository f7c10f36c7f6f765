// state/settings/effort_ladder.h: the effort ladder a model offers and the texts that
// describe it, its source and a request control's state; pure, any thread.
#pragma once

#include "ai/effort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// Where a ladder comes from.
enum class EffortSource : uint8_t {
    Settings = 0,      // "your settings"
    Provider = 1,      // "provider"
    Learned = 2,       // "learned: LEVEL refused[ DATE]"
    Documentation = 3, // "documentation"
    Unknown = 4,       // "unknown"
};

struct EffortLadderInfo {
    EffortSource source = EffortSource::Unknown;
    ai::EffortLevel learned_level = ai::EffortLevel::Off; // read with Learned
    uint64_t refused_at = 0;                              // Unix seconds; 0 = not known
    ai::EffortSet set = 0;                                // without bit 7 the set is absent
};

// How one request control stands.
struct ControlDescription {
    enum class Shape : uint8_t { NotKnown, NotControlled, NotControlledBecause, Values };
    Shape shape = Shape::NotKnown;
    std::optional<std::string> text; // NotKnown: the default; NotControlledBecause: the reason
    std::vector<std::string> values;
    std::vector<std::string> refused;
};

// The levels the model offers: low, high, max for an `ultramarine-1` model; else the set's
// levels; off, low, medium, high when the set is absent.
ai::EffortList effort_ladder_for_model(ai::EffortSet set, std::string_view model);

// "low..max (your settings)" for three or more consecutive levels, else the list form.
void effort_ladder_describe(const EffortLadderInfo& info, std::string_view model, uint64_t now, std::string& out);
// "low·high·max (documentation)".
void effort_ladder_describe_list(const EffortLadderInfo& info, std::string_view model, uint64_t now, std::string& out);
void effort_source_describe(const EffortLadderInfo& info, uint64_t now, std::string& out);
// "unknown (default: X)", "not controlled: why", "a·b (refused: c, d)", "none available".
void control_value_describe(const ControlDescription& control, std::string& out);

} // namespace quarnel::state
