// transcript/stream_lines.h: the small line builders every renderer of the transcript stream
// shares (the conventions): a styled line, a pushed line, a blank separator, and the
// width the renderers wrap at. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "render/theme/theme.h"

namespace quarnel::transcript {

inline constexpr std::string_view SGR_BOLD = "\x1b[1m";
inline constexpr std::string_view SGR_ITALIC = "\x1b[3m";
// The theme styles shared by the renderers: dim secondary text, quotation bars and signatures.
inline constexpr uint8_t STYLE_PERSON = uint8_t(render::ThemeRole::Prompt);
inline constexpr uint8_t STYLE_ERROR = uint8_t(render::ThemeRole::Error);
inline constexpr uint8_t STYLE_DIM = uint8_t(render::ThemeRole::Dim);
inline constexpr uint8_t STYLE_QUOTE = uint8_t(render::ThemeRole::Advisor);
inline constexpr uint8_t STYLE_DIAMOND = uint8_t(render::ThemeRole::Advisor);
inline constexpr uint8_t STYLE_LETTERS = uint8_t(render::ThemeRole::Peer);
inline constexpr std::string_view DIAMOND = "\xe2\x97\x87 "; // "◇ "
// Lines of a tool's output or a letter shown before the rest is counted.
inline constexpr size_t PREVIEW_LINES = 3;

// The prefix of the style, the text and the reset.
std::string styled_line(const app::Theme& theme, uint8_t style, std::string_view text);

// Appends one finished line to the transcript lines.
void transcript_push_line(app::AppState& state, std::string line);
// Appends an empty line unless the transcript already ends with one.
void transcript_push_blank(app::AppState& state);

// Appends `text` within the free cells (cut with "…") and takes what it used from them.
void push_within(std::string& line, std::string_view text, uint64_t& free);

// The terminal width the renderers fit to: the app's content width, never below 8 cells.
uint64_t transcript_width(const app::AppState& state);

} // namespace quarnel::transcript
