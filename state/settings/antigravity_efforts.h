// state/settings/antigravity_efforts.h: antigravity model references written with the effort
// glued to the name (MODEL-high@antigravity) rewritten to the bare name, the level becoming the
// model's own effort; on the in-memory record the terminal UI uses, never written back. Pure.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ai/effort.h"
#include "state/settings/settings.h"

namespace quarnel::state {

// On the antigravity account (or an alias of it) with an effort suffix: the reference becomes
// BASE@ACCOUNT and the base model and level come back; otherwise nothing changes.
std::optional<std::pair<std::string, ai::EffortLevel>> model_ref_take_antigravity_effort(std::string& reference);

// Rewrites default, advisor, checker, suggestions, compactor, judge, then rotation and council;
// each level becomes the model's effort unless the model has one or the global effort is set.
void settings_migrate_antigravity_efforts(Settings& settings);

} // namespace quarnel::state
