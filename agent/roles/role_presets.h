// agent/roles/role_presets.h: the program's eleven built-in role presets, stored as one packed
// block and unpacked once per process on first use; read-only afterwards, from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

// One built-in role: each text is its title, a line feed, then its body.
struct RolePreset {
    std::string slug;
    std::string text_en;
    std::string text_ru;
};

// Raw DEFLATE of the NUL-ended pieces slug, English text, Russian text per preset, then one NUL.
extern const std::string_view ROLE_PRESETS_PACKED;

// Unpacks the block on the first call in the process; later calls return at once. A block that
// does not unpack is a broken build: fatal.
void role_presets_ensure_loaded();
// The presets in block order.
std::span<const RolePreset> role_presets();
// Byte-exact look-up.
const RolePreset* role_preset_by_slug(std::string_view slug);

enum class RoleLanguage { English, Russian };
const std::string& role_preset_text(const RolePreset& preset, RoleLanguage language);

} // namespace quarnel::agent
