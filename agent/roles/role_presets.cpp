/*
 * Unpacks the built-in roles from a compressed block once per process and serves them by list or
 * slug. The accessors go through role_presets_ensure_loaded, so callers need no set-up call; a
 * block that does not unpack cleanly ends in fatal.
 */
#include "agent/roles/role_presets.h"

#include "ai/deflate.h"
#include "platform/error.h"
#include "text/utf8.h"

#include <mutex>
#include <vector>

namespace quarnel::agent {

namespace {

constexpr size_t INFLATE_START = 16 << 10;
constexpr size_t INFLATE_CAP = 64 << 10;
// Only sizes the reservation; another number of presets is accepted.
constexpr size_t PRESETS_EXPECTED = 11;

std::once_flag g_once;
std::vector<RolePreset> g_presets;

std::vector<RolePreset> role_presets_unpack()
{
    std::string text;
    text.reserve(INFLATE_START);
    if (const auto inflated = ai::inflate_raw(ROLE_PRESETS_PACKED, text, INFLATE_CAP); !inflated)
        fatal("packed built-in role presets inflate: " + std::string(ai::inflate_error_text(inflated.error())));
    if (!text::utf8_is_valid(text))
        fatal("packed built-in role presets are UTF-8");
    std::vector<RolePreset> presets;
    presets.reserve(PRESETS_EXPECTED);
    // The block's pieces end in NUL; an empty slug ends the list.
    size_t at = 0;
    // Cuts the text up to the next NUL and steps past it: "qa\0Hi\0" gives "qa", then "Hi", then
    // nothing. Running out ends the list at a slug but is fatal at either text.
    auto piece = [&]() -> std::optional<std::string> {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos)
            return std::nullopt;
        std::string out = text.substr(at, end - at);
        at = end + 1;
        return out;
    };
    while (std::optional<std::string> slug = piece()) {
        if (slug->empty())
            break;
        std::optional<std::string> english = piece();
        if (!english)
            fatal("preset EN text");
        std::optional<std::string> russian = piece();
        if (!russian)
            fatal("preset RU text");
        presets.push_back({std::move(*slug), std::move(*english), std::move(*russian)});
    }
    return presets;
}

} // namespace

void role_presets_ensure_loaded()
{
    // Concurrent first callers wait here until the list is filled; nothing changes it afterwards,
    // so spans and pointers into it stay valid.
    std::call_once(g_once, [] { g_presets = role_presets_unpack(); });
}

std::span<const RolePreset> role_presets()
{
    role_presets_ensure_loaded();
    return g_presets;
}

const RolePreset* role_preset_by_slug(std::string_view slug)
{
    for (const RolePreset& preset : role_presets())
        if (preset.slug == slug)
            return &preset;
    return nullptr;
}

const std::string& role_preset_text(const RolePreset& preset, RoleLanguage language)
{
    // Any language other than Russian gets English. The reference lives as long as the preset.
    return language == RoleLanguage::Russian ? preset.text_ru : preset.text_en;
}

} // namespace quarnel::agent
