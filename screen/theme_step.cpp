/*
 * Keeps the colours on screen in step with the theme the user has configured or is previewing in
 * the settings window. Each call works out the wanted name and returns early when that name and
 * the background match what was last applied. Otherwise it builds the missing themes into a cache
 * held in the state, recolours the transcript from the old theme to the new one, and then replaces
 * the active theme and the markdown stream's roles. The cache is valid for one set of
 * configuration inputs and is emptied when they differ.
 */
#include "screen/theme_step.h"

#include <algorithm>
#include <optional>

#include "app/models/settings_window.h"
#include "app/stream_state.h"
#include "render/style_roles.h"
#include "render/theme/recolour.h"

namespace quarnel::screen {

namespace {

// What every cached theme shares: the overrides, the background and the colour depth.
bool cache_inputs_equal(const render::ThemeConfig& a, const render::ThemeConfig& b)
{
    // The name is left out on purpose: entries for many names share one cache, and changing just
    // the name must not empty it.
    return a.overrides == b.overrides && a.light_background == b.light_background &&
           a.colour_depth == b.colour_depth && a.no_colour == b.no_colour;
}

const app::Theme* cache_find(const app::ThemeCache& cache, std::string_view name)
{
    // The pointer refers into `entries`, so adding or clearing entries can invalidate it. Look a
    // theme up after the last build.
    const auto it = std::find_if(cache.entries.begin(), cache.entries.end(),
                                 [&](const auto& entry) { return entry.first == name; });
    return it == cache.entries.end() ? nullptr : &it->second;
}

void cache_build(app::ThemeCache& cache, std::string_view name)
{
    if (cache_find(cache, name))
        return;
    // Everything but the name comes from `built_for`, so that must already match the current
    // configuration when this runs.
    render::ThemeConfig config = cache.built_for;
    config.name = std::string(name);
    cache.entries.emplace_back(std::string(name), render::theme_build(config));
}

bool previewing(const app::AppState& state)
{
    const app::SettingsWindow& window = state.accounts_window;
    return window.open && window.section != app::SETTINGS_MODELS && !window.sections_focus;
}

} // namespace

std::string_view frame_theme_wanted(const app::AppState& state)
{
    if (previewing(state)) {
        const std::optional<size_t> selected = app::settings_selected(state);
        if (selected) {
            // The selection is checked against rows built afresh here, and a row that is not a
            // theme row falls through to the configured name.
            const std::vector<app::SettingsRow> rows = app::settings_rows(state);
            if (*selected < rows.size() && rows[*selected].kind == app::SettingsRowKind::Theme)
                return app::settings_theme_name(rows[*selected].sub);
        }
    }
    return state.theme_config.name;
}

void frame_theme_step(app::AppState& state)
{
    // With colours off every theme draws the same: nothing to apply.
    if (state.theme_config.no_colour)
        return;
    app::ThemeCache& cache = state.theme_cache;
    const std::string_view wanted = frame_theme_wanted(state);
    const bool light = state.theme_config.light_background;
    if (!cache.applied_valid) {
        // The start-up theme was built from the configuration: it is the applied one.
        cache.applied_valid = true;
        cache.applied_name = state.theme_config.name;
        cache.applied_light = light;
    }
    if (cache.applied_name == wanted && cache.applied_light == light)
        return;
    const std::string wanted_name(wanted);
    if (!cache_inputs_equal(cache.built_for, state.theme_config)) {
        cache.entries.clear();
        cache.built_for = state.theme_config;
    }
    // Moving through the theme rows later costs nothing once every palette is built.
    if (wanted_name != state.theme_config.name || previewing(state)) {
        cache_build(cache, "auto");
        for (const render::PaletteRow& palette : render::THEME_PALETTES)
            cache_build(cache, palette.name);
    }
    cache_build(cache, wanted_name);
    // The key is recorded before the themes are compared, so a theme that turns out identical is
    // not looked up again on the next call.
    cache.applied_name = wanted_name;
    cache.applied_light = light;
    const app::Theme* next = cache_find(cache, wanted_name);
    if (!next || *next == state.theme)
        return;
    std::string scratch;
    // Recolouring needs both the old and the new theme, so it has to run before `state.theme` is
    // overwritten below.
    for (std::string& line : state.transcript)
        render::theme_recolor_line(line, state.theme, *next, scratch);
    if (!state.theme_drawn)
        state.theme_drawn = state.theme;
    state.theme = *next;
    state.stream->markdown.theme = render::style_roles_from_theme(*next);
}

} // namespace quarnel::screen
