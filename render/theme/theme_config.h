// render/theme/theme_config.h: what the first theme is built from: colour off, the configured
// palette, a light terminal background (COLORFGBG) and the person's role colours in theme.toml;
// pure apart from reading theme.toml, any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "render/theme/theme.h"

namespace quarnel::render {

using ThemeOverrides = std::vector<std::pair<ThemeRole, std::string>>;

// Never fails: a missing directory or file, an unreadable one or one with a bad line gives no
// overrides. The depth stays TrueColour; the caller stores the terminal's.
ThemeConfig theme_config_load(const std::optional<std::filesystem::path>& config_dir, bool no_colour,
                              const std::optional<std::string>& theme_name,
                              const std::optional<std::string>& colorfgbg);

// theme.toml's lines as (role, escape) pairs in line order, or the message of the first bad line.
// Expected<pairs, message>: the message is the person's own wording, not an Error kind.
std::expected<ThemeOverrides, std::string> theme_toml_parse(std::string_view text);

// One colour description ("bold magenta", "on #303030", "bright white on bright red") as one
// SGR escape; none when a word is not understood or nothing results.
std::optional<std::string> theme_colour_escape(std::string_view description);

// COLORFGBG's last field is 7 or 9..15: a light background.
bool colorfgbg_is_light(std::string_view value);

} // namespace quarnel::render
