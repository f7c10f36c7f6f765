// screen/skills_window.h: drawing the skills window (`/skills`): the list view with its search
// row, detail lines, "Apply selected" button and status row, or the card of one skill with its
// files, front matter and SKILL.md. UI thread.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

inline constexpr std::string_view SKILLS_TOO_SMALL = "skills: make the window larger; Esc closes";

// Draws the open window and settles its page, its card's rows and document; nothing when closed.
WindowDrawn skills_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines);

// The card's document lines for a width (`command` names the slash command that runs the skill).
void skill_document_render(app::SkillsWindow& window, const app::Theme& theme, uint64_t width);

} // namespace quarnel::screen
