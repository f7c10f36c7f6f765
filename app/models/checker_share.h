// app/models/checker_share.h: the checker and judge choices the session's permission checks use,
// written by the UI into the share the session takes them from before each batch of tool
// calls. UI thread writes; the share guards itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/fwd.h"

namespace quarnel::app {

// The byte that stands for "no effort chosen" in an effect's numbers.
inline constexpr uint8_t CHECKER_EFFORT_UNSET = 6;

// Replaces the checker choice in the share: a model reference (none or empty: the checker is
// cleared) with an effort byte (an EffortLevel, or CHECKER_EFFORT_UNSET). Without a share the
// choice is dropped.
void checker_share_store(AppState& state, std::optional<std::string> reference, uint8_t effort);

// Copies the settings' checker, judge, advisor (each with its effort) and advisor fallback into the
// share; only the latest copy counts.
void settings_mirror_update(AppState& state);

} // namespace quarnel::app
