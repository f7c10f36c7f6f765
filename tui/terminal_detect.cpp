// tui/terminal_detect.cpp: colour depth, the first app state and its layout, the screen.
#include "tui/terminal_detect.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "accounts/usage/active_account.h"
#include "accounts/usage/pools.h"
#include "agent/prompt_templates.h"
#include "app/app_state_build.h"
#include "app/errand_state.h"
#include "app/models/effort_rules.h"
#include "app/models/model_label.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "app/settings/settings_follow.h"
#include "render/theme/theme_config.h"
#include "state/fs/dirs.h"
#include "state/settings/antigravity_efforts.h"
#include "text/base64.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "app/command_menu_state.h"
#include "app/slash_state.h"
#include "keys/command_menu.h"
#include "keys/composites_editor.h"
#include "app/models/models_state.h"

namespace quarnel::tui {

namespace {

bool set_and_not_empty(const EnvLookup& env, std::string_view name)
{
    const std::optional<std::string> value = env(name);
    return value && !value->empty();
}

// The prompt templates of the configuration directory's `prompts` folder, sorted by name; a
// folder that cannot be listed gives none.
std::vector<app::PromptTemplate> prompt_templates_found(const std::filesystem::path& folder)
{
    std::vector<app::PromptTemplate> found;
    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec)
        return found;
    while (std::optional<agent::PromptFile> file = agent::prompt_file_next(listing))
        found.push_back({std::move(file->stem), file->path.string()});
    std::sort(found.begin(), found.end(),
              [](const app::PromptTemplate& a, const app::PromptTemplate& b) { return a.name < b.name; });
    return found;
}

ai::EffortLevel effort_fitted(const app::AppState& state, ai::EffortLevel wanted)
{
    if (app::effort_level_allowed(state, wanted, state.settings.model_efforts))
        return wanted;
    const ai::EffortList levels = app::app_effort_levels(state);
    if (levels.empty())
        return ai::EffortLevel::Off;
    return ai::effort_list_nearest(wanted, levels);
}

// The start-up's variables as the directory rules read them.
class LookupEnv final : public state::EnvSource {
public:
    explicit LookupEnv(const EnvLookup& env) : m_env(env) {}
    std::optional<std::string> var(std::string_view name) const override { return m_env(name); }
    std::unique_ptr<state::EnvSource> clone_box() const override { return std::make_unique<LookupEnv>(m_env); }

private:
    EnvLookup m_env;
};

// NO_COLOR (any value, the empty one too), the theme setting, COLORFGBG when it is text, and
// theme.toml in the configuration directory; then the depth the terminal shows.
render::ThemeConfig start_theme_config(const TuiStartParams& params, const EnvLookup& env, ColourDepth depth)
{
    std::optional<std::string> colorfgbg = env("COLORFGBG");
    if (colorfgbg && !text::utf8_is_valid(*colorfgbg))
        colorfgbg.reset();
    render::ThemeConfig config = render::theme_config_load(state::config_dir_from_env(LookupEnv(env)),
                                                           env("NO_COLOR").has_value(), params.settings.theme,
                                                           colorfgbg);
    config.colour_depth = depth;
    return config;
}

} // namespace

ColourDepth colour_depth_detect(const EnvLookup& env)
{
    if (const std::optional<std::string> colorterm = env("COLORTERM"); colorterm &&
        (*colorterm == "truecolor" || *colorterm == "24bit"))
        return ColourDepth::TrueColour;
    if (set_and_not_empty(env, "WT_SESSION") || set_and_not_empty(env, "KITTY_WINDOW_ID") ||
        set_and_not_empty(env, "KONSOLE_VERSION"))
        return ColourDepth::TrueColour;
    static constexpr auto PROGRAMS = text::pack_texts([] {
        return std::array<std::string_view, 8>{"rio",    "zed",     "Hyper",   "Tabby",
                                               "vscode", "WezTerm", "ghostty", "iTerm.app"};
    });
    if (const std::optional<std::string> program = env("TERM_PROGRAM");
        program && std::ranges::find(PROGRAMS, *program) != PROGRAMS.end())
        return ColourDepth::TrueColour;
    const std::optional<std::string> term = env("TERM");
    if (!term)
        return ColourDepth::Palette256;
    static constexpr auto DIRECT = text::pack_texts([] {
        return std::array<std::string_view, 8>{"direct",  "truecolor", "24bit", "kitty",
                                               "ghostty", "alacritty", "foot",  "wezterm"};
    });
    for (std::string_view part : DIRECT)
        if (term->find(part) != std::string::npos)
            return ColourDepth::TrueColour;
    static constexpr auto SIXTEEN = text::pack_texts([] {
        return std::array<std::string_view, 10>{"ansi",  "rxvt",  "linux",  "vt100",       "vt102",
                                                "vt220", "eterm", "cons25", "xterm-color", "xterm-16color"};
    });
    if (std::ranges::find(SIXTEEN, *term) != SIXTEEN.end())
        return ColourDepth::Ansi16;
    return ColourDepth::Palette256;
}

void layout_for_width(app::AppState& state)
{
    app::PanelLayout layout{state.term_cols, state.side_panel_on, state.content_width, state.side_panel_widths};
    const bool changed = app::panel_layout_for_sidebar(layout, state.settings.sidebar);
    state.side_panel_widths = layout.side_panel_widths;
    if (changed) {
        state.transcript_scroll = 0;
        state.content_width = layout.content_width;
    }
    state.stream_wrap_width = std::max<uint64_t>(state.content_width, 8);
}

std::unique_ptr<UiContext> terminal_detect(const TuiStartParams& params, uint16_t cols, uint16_t rows,
                                           const EnvLookup& env)
{
    auto ui = std::make_unique<UiContext>();
    ui->depth = colour_depth_detect(env);
    const std::string reference = params.account.empty() ? params.model_ref : params.model_ref + "@" + params.account;
    // The composite the run started on, as the build takes it out of its cell.
    const std::optional<std::string> started_on = accounts::active_account_label();
    ui->app.state = app::app_state_build(reference, start_theme_config(params, env, ui->depth));
    app::AppState& state = *ui->app.state;
    state.settings = params.settings;
    // The UI keeps antigravity's effort apart from the model name; only the loaded copy changes.
    state::settings_migrate_antigravity_efforts(state.settings);
    // The session serves every helper role; a role's account is read only while its setting
    // names an account other than the session's.
    state.errands->roles_enabled = app::USAGE_ROLE_HELPERS;
    state.current_model = params.model_ref;
    state.current_account = params.account;
    state.models->permission_mode = params.permission;
    state.models->catalog_accounts = params.catalog;
    state.slash->mcp_servers = params.mcp_servers;
    state.slash->mcp_hub = params.mcp_hub;
    state.slash->subagent_types = params.subagent_types;
    // `/NAME` of a template file sends its text.
    const std::optional<std::filesystem::path> config = state::config_dir_from_env(LookupEnv(env));
    if (config)
        state.slash->prompt_templates = prompt_templates_found(*config / "prompts");
    // The slash menu, and the command palette that lists what it lists, offer them too.
    keys::command_menu_sources_refresh(state);
    // `/model LABEL` and `/switch` know the composites from the start, and a session started on
    // one runs on it.
    keys::composites_read_if_unread(state, config);
    if (started_on)
        if (const accounts::CompositeAccount* composite = accounts::account_find_by_label(state.models->composites, *started_on))
            state.accounts_panel.selected_label = composite->name;
    app::app_model_label(state);
    // The file as read at start is what later reads are compared with.
    state.models->follow.settings_saved = state.settings;

    state.term_cols = std::max<uint16_t>(cols, 1);
    state.term_rows = std::max<uint16_t>(rows, 1);
    layout_for_width(state);
    state.side_panel_on = params.fullscreen;
    layout_for_width(state);
    ui->app.console_size = {state.term_cols, state.term_rows};
    ui->app.console_size_known = true;

    ui->screen = tui_screen_create(params.fullscreen, state.term_cols, state.term_rows);
    ui->app.view = ui->screen.get();

    app::app_refresh_request_settings(state);
    app::app_apply_model_limits(state);
    layout_for_width(state);
    state.effort_level = effort_fitted(state, params.requested_effort.value_or(ai::EffortLevel::Off));

    if (params.start_notice)
        app::app_push_notice_translated(state, *params.start_notice);
    return ui;
}

} // namespace quarnel::tui
