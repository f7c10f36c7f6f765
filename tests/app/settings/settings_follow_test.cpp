/*
 * Feeds parsed settings texts to a running session and checks what it takes over, what it keeps
 * and what it tells the user. The first tests call settings_reload_on_change on a bare context: it
 * compares the new text with settings_saved, the file as last taken, updates the settings in force
 * and returns a report of what the caller still has to act on. The later ones call
 * app_settings_reload on a whole AppState and look at the effects outside the settings, such as
 * panel width, code index, task runner and child environments. Both kinds mark the file as seen
 * and supply a permission cell before the first read.
 */
#include "app/settings/settings_follow.h"

#include "app/subagent_state.h"
#include "session/task/crew.h"
#include "state/settings/permission_mode.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using Clock = std::chrono::steady_clock;

// Parses the text as if it had just been read from disk. A default SettingsLoadResult, used
// further down, stands for a file that is not there.
agent::SettingsLoadResult loaded(const std::string& text)
{
    return agent::settings_load_checked(Result<std::string>(text));
}

// The state of one session that follows its settings file.
struct Session {
    // The values in force. They part from follow.settings_saved when the session makes an edit
    // that the file does not hold yet.
    state::Settings settings;
    SettingsFollowState follow;
    // One byte holds the mode together with flag bits, so the start value joins the explicit flag
    // and Ask with an or.
    state::PermissionModeCell permission{uint8_t(state::PERMISSION_MODE_EXPLICIT | uint8_t(state::PermissionMode::Ask))};
    std::vector<std::string> notices;
    std::vector<std::string> flashes;
    // Works on the two members above, which is why the tests can read results from settings and
    // follow after a call. Together with the pointer and the captured this in the constructor, it
    // ties a Session to its address: a copy would still report into the original.
    SettingsFollowContext ctx{settings, follow};

    Session()
    {
        ctx.permission = &permission;
        ctx.current_model = "gpt-6";
        ctx.current_account = "openai";
        ctx.push_notice = [this](const std::string& t) { notices.push_back(t); };
        ctx.flash_notice = [this](const std::string& t) { flashes.push_back(t); };
    }
    // The settings the session started with, read before any follow-up.
    void start(const std::string& text)
    {
        // The values in force and the baseline start out equal, so whatever the next read reports
        // comes from that read's text alone.
        settings = loaded(text).settings;
        follow.settings_saved = settings;
        follow.settings_file_seen = true;
    }
    // Stamps each read with the current time, so reads made one after another are in order and
    // count as newer than the last one taken, unless a test moves settings_read_at ahead.
    SettingsReloadReport read(const std::string& text) { return settings_reload_on_change(ctx, loaded(text), Clock::now()); }
};

// The session reads the file again after each write of its own; the watch's read of the file from
// before that write, handled after it, is passed over instead of putting the earlier value back.
TEST(SettingsFollow, AReadOlderThanTheLastOneTakenIsPassedOver)
{
    Session s;
    s.start("steps = 3\nbell = \"on\"\n");
    const Clock::time_point watched = Clock::now();
    const Clock::time_point own = watched + std::chrono::milliseconds(5);
    // As the settings writer does before it applies its read after its write.
    s.follow.settings_read_at = own;
    // The read carries exactly the time stored in settings_read_at and must still be taken, so
    // only a strictly older time may be passed over. With watched at T, the stored time is T+5 ms:
    // T is dropped, T+5 ms and T+10 ms are taken.
    settings_reload_on_change(s.ctx, loaded("steps = 3\nbell = \"off\"\n"), own);
    ASSERT_EQ(s.settings.bell, state::SettingToggle::Off);
    // Counted after the session's own read, which may flash, so that the comparison below sees
    // only what the older read adds.
    const size_t flashes = s.flashes.size();
    EXPECT_EQ(settings_reload_on_change(s.ctx, loaded("steps = 3\nbell = \"on\"\n"), watched), SettingsReloadReport{});
    EXPECT_EQ(s.settings.bell, state::SettingToggle::Off) << "the older read put the earlier value back";
    EXPECT_EQ(s.flashes.size(), flashes);
    // A read after it is taken.
    settings_reload_on_change(s.ctx, loaded("steps = 3\nbell = \"on\"\n"), own + std::chrono::milliseconds(5));
    EXPECT_EQ(s.settings.bell, state::SettingToggle::On);
}

TEST(SettingsFollow, RestartKeysAreNamedAndOthersFollowAtOnce)
{
    struct Case {
        const char* what;
        std::string second;
        std::vector<std::string> notices;
        size_t flashes;
    };
    // Each case starts from steps = 3 and bell on. Changed keys that need a restart share a single
    // notice, and any number of other changes gives one flash. Steps together with the theme
    // therefore gives one notice and one flash, while steps with git and memory gives one notice
    // and no flash.
    const Case cases[] = {
        {"only steps", "steps = 7\nbell = \"on\"\n",
         {"settings.toml: steps changed — in force after a restart of this session"}, 0},
        {"steps and the theme", "steps = 7\nbell = \"on\"\ntheme = \"dusk\"\n",
         {"settings.toml: steps changed — in force after a restart of this session"}, 1},
        {"two restart keys", "steps = 7\nbell = \"on\"\ngit = \"off\"\nmemory = \"off\"\n",
         {"settings.toml: steps, git, memory changed — in force after a restart of this session"}, 0},
        {"nothing changed", "steps = 3\nbell = \"on\"\n", {}, 0},
        {"only a live key", "steps = 3\nbell = \"off\"\n", {}, 1},
    };
    for (const Case& c : cases) {
        Session s;
        s.start("steps = 3\nbell = \"on\"\n");
        s.read(c.second);
        EXPECT_EQ(s.notices, c.notices) << c.what;
        EXPECT_EQ(s.flashes.size(), c.flashes) << c.what;
        // Restart keys are copied into the settings as well: after steps = 7 both sides hold 7. If
        // the copy were skipped, the old value would look like an unsaved edit of this session at
        // the next read.
        EXPECT_EQ(s.settings, s.follow.settings_saved) << c.what;
    }
}

TEST(SettingsFollow, PermissionsOnlyTightenByThemselves)
{
    struct Case {
        state::PermissionMode session;
        const char* file;
        state::PermissionMode after;
        const char* notice;
    };
    // From strictest to loosest the modes are ask, auto, yolo. A file that asks for a looser mode
    // changes nothing and only names the command to follow it, whereas a stricter one takes effect
    // at once. The last case names the mode already in force and so has no notice.
    const Case cases[] = {
        {state::PermissionMode::Ask, "permission = \"yolo\"\n", state::PermissionMode::Ask,
         "permissions yolo were chosen outside this session; this one stays in ask — /permissions yolo to follow"},
        {state::PermissionMode::Auto, "permission = \"yolo\"\n", state::PermissionMode::Auto,
         "permissions yolo were chosen outside this session; this one stays in auto — /permissions yolo to follow"},
        {state::PermissionMode::Yolo, "permission = \"ask\"\n", state::PermissionMode::Ask,
         "permissions: ask — chosen outside this session"},
        {state::PermissionMode::Yolo, "permission = \"auto\"\n", state::PermissionMode::Auto,
         "permissions: auto — chosen outside this session"},
        {state::PermissionMode::Auto, "permission = \"auto\"\n", state::PermissionMode::Auto, nullptr},
    };
    for (const Case& c : cases) {
        Session s;
        // Chosen before the first read, so the file's new permission key meets a mode the session
        // already has.
        s.permission.choose(c.session);
        s.start("steps = 1\n");
        s.read(std::string("steps = 1\n") + c.file);
        EXPECT_EQ(s.permission.effective(), c.after) << c.file;
        if (c.notice)
            EXPECT_EQ(s.notices, std::vector<std::string>{c.notice}) << c.file;
        else
            EXPECT_TRUE(s.notices.empty()) << c.file;
    }
    // The project bit survives a tightening.
    Session s;
    // The project's rule is a flag kept in the same byte as the mode. Going from yolo to auto may
    // replace only the mode part; storing a plain mode over the whole byte would lose the flag.
    s.permission.apply_project_rules(true);
    s.permission.choose(state::PermissionMode::Yolo);
    s.start("steps = 1\n");
    s.read("permission = \"auto\"\n");
    EXPECT_EQ(s.permission.load() & state::PERMISSION_MODE_PROJECT_ASK, state::PERMISSION_MODE_PROJECT_ASK);
}

TEST(SettingsFollow, RemovalIsToldOncePerRemovalAndStaleReadsAreDropped)
{
    Session s;
    s.start("steps = 4\n");
    // Two reads in a row find no file, as happens when the watch fires again, and only the first
    // may give a notice.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(settings_reload_on_change(s.ctx, agent::SettingsLoadResult{}, Clock::now()), SettingsReloadReport{});
    EXPECT_EQ(s.notices, std::vector<std::string>{"settings.toml was removed: this session keeps its settings, a new "
                                                  "one starts with the defaults"});
    EXPECT_EQ(s.settings.steps, 4u) << "the session keeps its settings";
    // The file is back with the same content, which adds no notice of its own but makes the next
    // removal a new one. The count therefore goes from 1 to 2.
    s.read("steps = 4\n");
    settings_reload_on_change(s.ctx, agent::SettingsLoadResult{}, Clock::now());
    EXPECT_EQ(s.notices.size(), 2u);

    // With the last read set an hour ahead, a read stamped now counts as older, and its steps = 99
    // must not replace 4.
    s.follow.settings_read_at = Clock::now() + std::chrono::hours(1);
    s.read("steps = 99\n");
    EXPECT_EQ(s.settings.steps, 4u);
}

// An edit made in the session and not written yet stays in force when the file is read again:
// the same file (the session's own last write, seen late) or one changed outside in another key,
// which the session follows; a key the session did not touch follows the file.
TEST(SettingsFollow, EditsNotWrittenYetStayInForceOverTheFileReadAgain)
{
    const std::string file = "rotation = [\"a@openai\", \"b@openai\"]\nbell = \"on\"\n";
    for (const std::string& again : {file, std::string("rotation = [\"a@openai\", \"b@openai\"]\nbell = \"off\"\n")}) {
        Session s;
        s.start(file);
        // The edit goes into settings only. The difference from settings_saved, which still lists
        // both accounts, is what tells the reload that this key belongs to the session.
        s.settings.rotation = {"a@openai"};
        s.read(again);
        EXPECT_EQ(s.settings.rotation, std::vector<std::string>{"a@openai"}) << again;
        EXPECT_EQ(s.settings.bell, s.follow.settings_saved.bell) << again;
        // The baseline keeps following the file even for the edited key. Had it taken the
        // session's value, the edit would look saved and the next read of the file would undo it.
        EXPECT_EQ(s.follow.settings_saved.rotation, (std::vector<std::string>{"a@openai", "b@openai"})) << again;
    }
}

TEST(SettingsFollow, ABadLineKeepsItsPreviousValueAndIsToldOnce)
{
    Session s;
    s.start("steps = 2\n[output]\n\"gpt-6\" = 64000\n");
    // Only the third line is bad, since lots is not a number. The rest of the file is still read,
    // and the key falls back to the value from the last good read.
    const std::string bad = "steps = 2\n[output]\n\"gpt-6\" = lots\n";
    s.read(bad);
    ASSERT_EQ(s.notices.size(), 1u);
    EXPECT_TRUE(s.notices[0].starts_with("settings.toml: line 3: ")) << s.notices[0];
    EXPECT_NE(s.notices[0].find(" is left as it was"), std::string::npos) << s.notices[0];
    // Exactly one entry: the limit is carried over, neither dropped with its bad line nor added a
    // second time.
    ASSERT_EQ(s.settings.model_output_limits.size(), 1u);
    EXPECT_EQ(s.settings.model_output_limits[0].value, 64000u);
    s.read(bad);
    EXPECT_EQ(s.notices.size(), 1u) << "the same warning is shown once";
    // A read without warnings forgets the one already shown, so the same bad text counts as news
    // again.
    s.read("steps = 2\n[output]\n\"gpt-6\" = 64000\n");
    s.read(bad);
    EXPECT_EQ(s.notices.size(), 2u) << "after a clean read the warning comes back";
}

TEST(SettingsFollow, ReportOfRolesOutputAndRelay)
{
    Session s;
    s.start("checker = \"a@openai\"\n[output]\n\"gpt-6\" = 1000\n");
    // The report hands over new values for the roles, the output limit and the relay. The limit is
    // that of the current model, which the Session constructor sets to gpt-6, so 2000 is reported
    // here.
    SettingsReloadReport r = s.read("checker = \"b@openai\"\nchecker_effort = \"low\"\ncompactor = \"c@openai\"\n"
                                    "peers_relay_url = \"wss://relay.example\"\n[output]\n\"gpt-6\" = 2000\n");
    EXPECT_EQ(r.checker, "b@openai");
    EXPECT_EQ(r.checker_effort, ai::EffortLevel::Low);
    EXPECT_EQ(r.compactor, "c@openai");
    EXPECT_TRUE(r.output_limit_changed);
    EXPECT_EQ(r.output_limit, 2000u);
    EXPECT_TRUE(r.relay_changed);

    // An override of this session's holds: the file's change is not reported.
    s.ctx.output_limit_override = std::make_pair(std::string("gpt-6"), 500u);
    r = s.read("[output]\n\"gpt-6\" = 3000\n");
    EXPECT_FALSE(r.output_limit_changed);
    // An empty name is how the report says that the key is gone from the file and the role has to
    // be cleared.
    EXPECT_EQ(r.checker, "") << "removed";
}

TEST(SettingsFollow, SidebarLayout)
{
    struct Case {
        uint16_t cols;
        bool shown;
        state::SidebarMode mode;
        uint16_t content;
        uint64_t first_width;
    };
    // A panel beside the text takes its width from the content: 140 - 52 = 88 in wide mode, but at
    // 137 columns wide falls back to the narrow panel, 137 - 34 = 103. At 120 columns auto still
    // fits, 120 - 34 = 86, while at 119 the content keeps the full width. It also keeps it when
    // the panel is off or not shown, yet the first panel width is still filled in as 34.
    const Case cases[] = {
        {140, true, state::SidebarMode::Wide, 88, 52},   {137, true, state::SidebarMode::Wide, 103, 34},
        {120, true, state::SidebarMode::Auto, 86, 34},   {119, true, state::SidebarMode::Compact, 119, 34},
        {200, true, state::SidebarMode::Off, 200, 34},   {200, false, state::SidebarMode::Wide, 200, 34},
    };
    for (const Case& c : cases) {
        // Starts with a content width of 0, which no case results in, so the first call has a
        // change to report. The return value says whether the layout changed, not whether a panel
        // is visible.
        PanelLayout layout{c.cols, c.shown, 0, {}};
        EXPECT_TRUE(panel_layout_for_sidebar(layout, c.mode)) << c.cols;
        EXPECT_EQ(layout.content_width, c.content) << c.cols;
        EXPECT_EQ(layout.side_panel_widths[0], c.first_width) << c.cols;
        EXPECT_FALSE(panel_layout_for_sidebar(layout, c.mode)) << "unchanged the second time";
    }
}

} // namespace
} // namespace quarnel::app

#include "app/settings/settings_reload.h"
#include "session/app_event.h"
#include "tests/app/models/app_fixture.h"
#include "accounts/credentials/scrub_env.h"
#include "tools/index/service.h"
#include "tools/shell/spawner.h"
#include "app/models/models_state.h"

#include <algorithm>
#include <filesystem>

namespace quarnel::app {
namespace {

TEST(SettingsReload, OverTheAppState)
{
    AppState state;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>();
    state.models->permission_mode->choose(state::PermissionMode::Ask);
    state.term_cols = 160;
    state.side_panel_on = true;
    // Matches the narrow panel, 160 - 34 = 126, so the file's wide mode has to move it to 160 - 52
    // = 108.
    state.content_width = 126;
    state.current_model = "m";
    state.current_account = "openai";
    state.settings.steps = 3;
    state.models->follow.settings_saved = state.settings;
    state.models->follow.settings_file_seen = true;
    const Instant now = Instant(std::chrono::seconds(50));

    app_settings_reload(state, loaded("steps = 4\npermission = \"yolo\"\nsidebar = \"wide\"\neffort = \"low\"\n"), now);
    const auto lines = test::plain_lines(state);
    // Two lines for four changed keys: the sidebar and the effort are followed at once and appear
    // only in the flash text.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "settings.toml: steps changed — in force after a restart of this session");
    EXPECT_EQ(lines[1], "permissions yolo were chosen outside this session; this one stays in ask — /permissions yolo to follow");
    EXPECT_EQ(state.models->permission_mode->effective(), state::PermissionMode::Ask);
    EXPECT_EQ(state.content_width, 108) << "the wide panel takes 52 columns";
    EXPECT_EQ(state.stream_wrap_width, 108u);
    EXPECT_EQ(state.flash_text, "settings.toml was changed outside this session: the session follows it");
    EXPECT_EQ(state.effort_level, ai::EffortLevel::Low);
    EXPECT_EQ(state.models->follow.settings_saved.steps, 4u);

    session::SettingsReloaded removed;
    removed.file_present = false;
    for (int i = 0; i < 2; ++i)
        app_settings_reloaded(state, std::move(removed), now);
    EXPECT_EQ(test::plain_lines(state).back(),
              "settings.toml was removed: this session keeps its settings, a new one starts with the defaults");
    // The two lines from the reload and one for the removal, although the removal was handled
    // twice.
    EXPECT_EQ(state.transcript.size(), 3u);
    EXPECT_EQ(state.settings.steps, 4u);
}

// The index setting switches the code index only when it changed and the service is not in
// that mode already (a `/index` switch that the file then records is not made again).
TEST(SettingsReload, TheIndexSettingSwitchesTheCodeIndex)
{
    // The process id in the name keeps test runs at the same time out of each other's directories.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quarnel-reload-index-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "project");
    AppState state;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>();
    state.models->follow.settings_file_seen = true;
    // Not the owner: a switch to on starts no build here.
    state.code_index =
        tools::code_index_service_new(dir / "project", dir / "state", tools::CODE_INDEX_MODE_AUTO, 4096, false);
    int switches = 0;
    state.code_index->notifier = [&](tools::CodeIndexService&) { ++switches; };
    const Instant now = Instant(std::chrono::seconds(50));
    auto mode = [&] { return tools::code_index_status(*state.code_index).mode; };
    // The generation is read under build_lock, the lock the service shares with its builds.
    auto generation = [&] {
        const std::lock_guard lock(state.code_index->build_lock);
        return state.code_index->generation;
    };

    struct Step {
        const char* text;
        uint8_t mode_before; // set on the service first, as `/index` would
        uint8_t mode_after;
        int switches;
    };
    // The steps build on each other, because the state keeps the settings of the step before. In
    // the fourth, the last file said true and the service was then set to off by hand: the setting
    // did change, but the service is already there, so no switch is made.
    const Step steps[] = {
        {"index = \"off\"\n", tools::CODE_INDEX_MODE_AUTO, tools::CODE_INDEX_MODE_OFF, 1},
        {"index = \"off\"\nsteps = 9\n", tools::CODE_INDEX_MODE_OFF, tools::CODE_INDEX_MODE_OFF, 0},
        {"index = \"true\"\n", tools::CODE_INDEX_MODE_OFF, tools::CODE_INDEX_MODE_ON, 1},
        {"index = \"off\"\n", tools::CODE_INDEX_MODE_OFF, tools::CODE_INDEX_MODE_OFF, 0}, // already off
        {"steps = 2\n", tools::CODE_INDEX_MODE_OFF, tools::CODE_INDEX_MODE_AUTO, 1},        // unset is auto
    };
    for (const Step& step : steps) {
        if (mode() != step.mode_before)
            tools::code_index_set_mode(state.code_index, step.mode_before);
        // Reset after the test's own mode change, so that only switches made by the reload are
        // counted.
        switches = 0;
        const uint64_t generation_before = generation();
        app_settings_reload(state, loaded(step.text), now);
        EXPECT_EQ(mode(), step.mode_after) << step.text;
        EXPECT_EQ(switches, step.switches) << step.text;
        // Only a real switch to off raises the generation, and by exactly one. The first step
        // gives 1; the second, already off, gives 0, and so does the switch to on.
        EXPECT_EQ(generation() - generation_before, step.switches && step.mode_after == tools::CODE_INDEX_MODE_OFF ? 1u : 0u)
            << step.text;
    }
    // The notifier holds a reference to the local switches, which is destroyed before state is, so
    // it is taken off while the counter still exists.
    state.code_index->notifier = nullptr;
    // With an error code, a failed clean-up is ignored instead of throwing out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A theme chosen in the file is the one the screen shows from the next frame: a known palette,
// "auto" or no theme at all; a name no palette has keeps the theme on screen.
TEST(SettingsReload, TheThemeFollowsTheFile)
{
    AppState state;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>();
    state.models->follow.settings_file_seen = true;
    const Instant now = Instant(std::chrono::seconds(50));
    // Order matters here: the unknown palette can only be seen to keep nord because nord was set
    // before it, and the last step starts from dracula so that dropping the key visibly returns to
    // auto.
    const struct {
        const char* text;
        const char* shown;
    } steps[] = {
        {"theme = \"nord\"\n", "nord"},
        {"theme = \"nord\"\nsteps = 5\n", "nord"},
        {"theme = \"no-such-palette\"\n", "nord"},
        {"theme = \"latte\"\n", "latte"},
        {"theme = \"auto\"\n", "auto"},
        {"theme = \"dracula\"\n", "dracula"},
        {"steps = 5\n", "auto"},
    };
    for (const auto& step : steps) {
        app_settings_reload(state, loaded(step.text), now);
        EXPECT_EQ(state.theme_config.name, step.shown) << step.text;
    }
}

// The task runner follows the file's lanes, time limit and subagent effort even when nothing else
// the file changed needs a follow-up.
TEST(SettingsReload, TheTaskRunnerFollowsTheFile)
{
    AppState state;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>();
    state.models->follow.settings_file_seen = true;
    state.subagents->crew_registry = session::crew_new(std::nullopt, std::nullopt);
    const session::Crew& crew = *state.subagents->crew_registry;
    const Instant now = Instant(std::chrono::seconds(50));
    // Values beyond the range are cut to the limit: 12 lanes become 8, and 500 minutes become 7200
    // seconds, which is 120 minutes. A missing key returns to its default of 4 lanes, 3600 seconds
    // or no effort, whatever the step before had set.
    const struct {
        const char* text;
        uint32_t lanes;
        uint64_t limit_secs;
        std::optional<ai::EffortLevel> effort;
    } steps[] = {
        {"task_lanes = 6\n", 6, 3600, std::nullopt},
        {"task_lanes = 12\ntask_minutes = 500\n", 8, 7200, std::nullopt},
        {"task_minutes = 5\nultra_task_effort = \"high\"\n", 4, 300, ai::EffortLevel::High},
        {"steps = 2\n", 4, 3600, std::nullopt},
    };
    for (const auto& step : steps) {
        const SettingsReloadReport report = app_settings_reload(state, loaded(step.text), now);
        // An empty report means the caller has nothing to act on, yet the crew must have its new
        // values by now. A reload that returned early on an empty report would break the checks
        // below.
        EXPECT_TRUE(report.empty()) << step.text;
        EXPECT_EQ(crew.lanes.load(), step.lanes) << step.text;
        EXPECT_EQ(crew.time_limit_secs.load(), step.limit_secs) << step.text;
        EXPECT_EQ(session::crew_subagent_effort(crew), step.effort) << step.text;
    }
}

// The shell's variables and directories from the file reach the next child at once.
TEST(SettingsReload, TheShellEnvironmentFollowsTheFile)
{
    AppState state;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>();
    state.models->follow.settings_file_seen = true;
    const Instant now = Instant(std::chrono::seconds(50));
    // Builds the environment a new child would get and looks for the exact NAME=value entry. No
    // AppState is passed, so the reload must have put the variables where the shell code finds
    // them by itself.
    auto child_has = [](const std::string& entry) {
        const std::vector<std::string> env = tools::shell_child_environment(false, {}, std::nullopt);
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    app_settings_reload(state, loaded("[bash_env]\nRELOAD_SHELL_VAR = \"one\"\n"), now);
    EXPECT_TRUE(child_has("RELOAD_SHELL_VAR=one"));
    app_settings_reload(state, loaded("[bash_env]\nRELOAD_SHELL_VAR = \"two\"\n"), now);
    EXPECT_TRUE(child_has("RELOAD_SHELL_VAR=two"));
    // The old value has to go: an environment with both entries would leave it to the child which
    // one counts.
    EXPECT_FALSE(child_has("RELOAD_SHELL_VAR=one"));
    // A file without the table takes the variable away again, which also leaves nothing behind for
    // later tests in this process.
    app_settings_reload(state, loaded("steps = 3\n"), now);
    EXPECT_FALSE(child_has("RELOAD_SHELL_VAR=two"));
}

// A changed pass-through list reaches the scrubbing of children's environments at once.
TEST(SettingsReload, TheEnvPassthroughListFollowsTheFile)
{
    AppState state;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>();
    state.models->follow.settings_file_seen = true;
    const Instant now = Instant(std::chrono::seconds(50));
    // Scrubs a list that holds one credential variable. If the list is empty afterwards, the
    // variable would not have reached the child.
    auto child_keeps = [] {
        std::vector<std::string> env = {"OPENAI_API_KEY=k"};
        accounts::command_scrub_credential_env(env, {});
        return !env.empty();
    };
    app_settings_reload(state, loaded("env_passthrough = [\"OPENAI_API_KEY\"]\n"), now);
    EXPECT_TRUE(child_keeps());
    // Without the key the exemption ends, so the default scrubbing is back for this session and
    // for the tests that follow.
    app_settings_reload(state, loaded("steps = 3\n"), now);
    EXPECT_FALSE(child_keeps());
}

} // namespace
} // namespace quarnel::app
