// screen/side_panel_context.h: the side panel's sections about what the session spends and keeps:
// the context window with its fold point, the code index, memory and the session's tokens. UI
// thread only.
#pragma once

#include <cstdint>
#include <string>

#include "screen/side_panel.h"

namespace quarnel::screen {

// Context (always), Index, Memory and Tokens, each when it has something to show.
void side_context_sections_draw(SidePanelWriter& w, const app::SidePanelSnapshot& s);

// The fold point that applies to a setting: the top bit set for an absolute token count, else a
// percentage in the low byte; 0 for none.
inline constexpr uint64_t FOLD_ABSOLUTE = uint64_t(1) << 63;
uint64_t fold_point_applying(uint64_t setting, bool window_known, uint64_t window);
// The compact count of an absolute fold point, or the percentage and "%".
void push_fold_point(uint64_t fold, std::string& out);

// "+3 ~1 −2": each count that is not 0 with its sign in its role.
void push_change_counts(std::string& line, const SidePanelRoles& roles, uint32_t added, uint32_t changed,
                        uint32_t removed);
uint64_t change_counts_width(uint32_t added, uint32_t changed, uint32_t removed);

} // namespace quarnel::screen
