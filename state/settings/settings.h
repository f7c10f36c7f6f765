// state/settings/settings.h: the Settings record read from settings.toml and its key table; plain data, any thread.
#pragma once

#include "ai/effort.h"
#include "state/lang/lang.h"
#include "state/settings/permission_mode.h"
#include "state/settings/check/syntax.h" // SettingsSection
#include "state/settings/verify_mode.h"   // LeanVerify

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// An on/off key; Unset means the default of the part that reads it.
enum class SettingToggle : uint8_t { Off = 0, On = 1, Unset = 2 };

// The word keys. Each enum's numbers are the stored values of its words, the
// writer and the consumers rely on them; the last enumerator is the unset state
// unless the comment says otherwise.
enum class FoldView : uint8_t { Panel = 0, Row = 1, Unset = 2 };
// Unset is Auto: an unreadable sidebar word gives Auto.
enum class SidebarMode : uint8_t { Off = 0, Compact = 1, Wide = 2, Auto = 3 };
enum class PeersRemote : uint8_t { Off = 0, Own = 1, Unset = 2 };
// Unset is Onion, the default service.
enum class FetchFallback : uint8_t { Onion = 0, Firecrawl = 1, ContextDev = 2, Rucaptcha = 3, Off = 4 };
enum class ClaudeVersionNote : uint8_t { Failure = 0, Always = 1, Off = 2, Unset = 3 };
enum class ClaudeUpdate : uint8_t { Auto = 0, Off = 1, Unset = 2 };
enum class RestartMode : uint8_t { Ask = 0, Idle = 1, Seamless = 2, Off = 3, Unset = 4 };
enum class UpdateSource : uint8_t { Local = 0, Site = 1, Auto = 2, Off = 3, Unset = 4 };
enum class LimitsSwitch : uint8_t { Off = 0, Ask = 1, Auto = 2, Unset = 3 };
enum class Autonomy : uint8_t { Off = 0, Observe = 1, Auto = 2, Unset = 3 };
enum class VerifyEdits : uint8_t { Nudge = 0, Off = 1, Unset = 2 };
enum class Verbosity : uint8_t { Low = 0, Medium = 1, High = 2, Unset = 3 };
enum class NotesMode : uint8_t { Auto = 0, Milestones = 1, Off = 2, Unset = 3 };
enum class IndexMode : uint8_t { Auto = 0, On = 1, Off = 2, Unset = 3 };
enum class GithubMode : uint8_t { On = 0, Off = 1, Manual = 2, Unset = 3 };
enum class CommitScope : uint8_t { Session = 0, All = 1, Staged = 2, Unset = 3 };
enum class MemoryDream : uint8_t { Off = 0, Daily = 1, Unset = 2 };
enum class ScheduleNotify : uint8_t { On = 0, Bell = 1, Off = 2, Unset = 3 };
enum class RelayRoute : uint8_t { Off = 0, Drovik = 1, Custom = 2, Unset = 3 };

// The value of `search` and of `image`: Auto (the unset state, never written),
// Off, or the items' written forms in order.
enum class ListChoiceKind : uint8_t { Auto = 0, Off = 1, List = 2 };
struct ListChoice {
    ListChoiceKind kind = ListChoiceKind::Auto;
    std::vector<std::string> items; // only for List
    bool operator==(const ListChoice&) const = default;
};
using SearchChain = ListChoice;
using ImageProviders = ListChoice;

// The value of `fallback`.
enum class FallbackKind : uint8_t { Unset = 0, Off = 1, Ring = 2, List = 3 };
struct ModelFallback {
    FallbackKind kind = FallbackKind::Unset;
    std::vector<std::string> models; // only for List
    bool operator==(const ModelFallback&) const = default;
};

// One entry of a per-model or per-account section: the model (or account, or
// variable name) and its value.
template <class V>
struct KeyedValue {
    std::string key;
    V value;
    bool operator==(const KeyedValue&) const = default;
};

// The record into which settings.toml is read. Every field starts unset; an
// unset field means the built-in default of the part that reads it, so the
// record holds no defaults. Fields follow the order of SETTINGS_KEYS and bear
// their key's name (the key `default` is the field default_model).
// The subagent time limit in minutes while `task_minutes` is unset: the runner, the settings
// window and its help all take this one, since a value equal to it is never written.
inline constexpr uint32_t TASK_MINUTES_DEFAULT = 60;

// Its construction, copy, move, destruction and comparison are compiled once, in keys.cpp: a
// hundred and thirty members make each of them a large function, and near fifty files
// destroy a record.
struct Settings {
    Settings();
    Settings(const Settings&);
    Settings(Settings&&) noexcept;
    Settings& operator=(const Settings&);
    Settings& operator=(Settings&&) noexcept;
    ~Settings();

    std::optional<ai::EffortLevel> effort;
    std::optional<std::string> service_tier;
    std::optional<PermissionMode> permission;
    std::optional<uint32_t> steps;
    std::optional<std::string> default_model; // key `default`
    std::vector<std::string> rotation;
    std::vector<std::string> council;
    std::optional<std::string> advisor;
    std::optional<std::string> advisor_fallback;
    std::optional<std::string> checker;
    std::optional<std::string> suggestions;
    std::optional<std::string> compactor;
    std::optional<std::string> judge;
    std::optional<ai::EffortLevel> advisor_effort;
    std::optional<ai::EffortLevel> checker_effort;
    std::optional<ai::EffortLevel> suggestions_effort;
    std::optional<ai::EffortLevel> judge_effort;
    std::optional<uint8_t> compact_at;   // percent
    std::optional<uint64_t> context_max; // tokens
    std::optional<uint64_t> clear_tools; // tokens
    std::optional<uint8_t> compact_keep; // percent
    FoldView fold_view = FoldView::Unset;
    std::optional<std::string> theme;
    SidebarMode sidebar = SidebarMode::Auto;
    SettingToggle questions = SettingToggle::Unset;
    SettingToggle peers = SettingToggle::Unset;
    std::optional<uint32_t> peer_turns;
    std::optional<std::string> peers_bridge;
    PeersRemote peers_remote = PeersRemote::Unset;
    SettingToggle todo_continue = SettingToggle::Unset;
    SettingToggle auto_continue = SettingToggle::Unset;
    SettingToggle hints = SettingToggle::Unset;
    std::optional<UiLanguage> language;
    SettingToggle follow_ups = SettingToggle::Unset;
    SettingToggle prompt_buttons = SettingToggle::Unset;
    std::optional<std::string> prompt_button;
    std::optional<std::string> deep_depth; // quick, standard or thorough
    ModelFallback fallback;
    SearchChain search;
    ImageProviders image;
    std::optional<std::string> image_model;
    FetchFallback fetch_fallback = FetchFallback::Onion;
    SettingToggle bell = SettingToggle::Unset;
    std::optional<uint32_t> bash_timeout; // seconds
    std::optional<std::string> shell;
    std::vector<std::string> env_passthrough;
    std::vector<std::string> bash_path;
    std::optional<std::string> claude_code_program;
    ClaudeVersionNote claude_code_version_note = ClaudeVersionNote::Unset;
    ClaudeUpdate claude_code_update = ClaudeUpdate::Unset;
    RestartMode restart_on_update = RestartMode::Unset;
    UpdateSource updates = UpdateSource::Unset;
    LimitsSwitch limits_switch = LimitsSwitch::Unset;
    std::optional<uint8_t> limits_switch_at; // percent
    std::optional<uint64_t> tool_output_bytes;
    std::optional<uint64_t> inject_tokens;
    std::optional<uint32_t> task_lanes;
    std::optional<uint32_t> task_minutes; // unset: TASK_MINUTES_DEFAULT
    std::optional<ai::EffortLevel> ultra_task_effort;
    Autonomy autonomy = Autonomy::Unset;
    VerifyEdits verify_edits = VerifyEdits::Unset;
    SettingToggle adaptive_effort = SettingToggle::Unset;
    Verbosity verbosity = Verbosity::Unset;
    SettingToggle execution_overlay = SettingToggle::Unset;
    LeanVerify lean_verify = LeanVerify::Unset;
    NotesMode notes = NotesMode::Unset;
    std::optional<uint32_t> jobs_keep;          // seconds
    std::optional<uint32_t> subagent_idle;      // seconds
    std::optional<uint32_t> goal_check_timeout; // seconds
    std::optional<std::string> goal_final_check;
    SettingToggle goal_audit = SettingToggle::Unset;
    std::optional<uint32_t> usage_refresh;
    SettingToggle quota_auto_reset = SettingToggle::Unset;
    std::optional<uint32_t> recap_every;
    IndexMode index = IndexMode::Unset;
    std::optional<uint32_t> index_files;
    std::optional<uint32_t> index_max_mib;
    SettingToggle git = SettingToggle::Unset;
    GithubMode github = GithubMode::Unset;
    std::optional<uint32_t> checks_poll; // seconds
    CommitScope commit_scope = CommitScope::Unset;
    std::optional<uint32_t> goal_turns;
    std::optional<uint32_t> goal_minutes;
    std::optional<uint32_t> goal_dollars; // cents
    SettingToggle goal_bell = SettingToggle::Unset;
    SettingToggle memory = SettingToggle::Unset;
    std::optional<uint32_t> memory_recall;
    std::optional<uint32_t> memory_bytes;
    SettingToggle memory_global = SettingToggle::Unset;
    MemoryDream memory_dream = MemoryDream::Unset;
    std::optional<uint32_t> memory_dream_idle; // minutes
    std::optional<std::string> memory_dream_model;
    std::optional<uint32_t> memory_dream_cleanup; // days
    SettingToggle schedules = SettingToggle::Unset;
    ScheduleNotify schedule_notify = ScheduleNotify::Unset;
    std::optional<uint32_t> schedule_run_steps;
    std::optional<uint32_t> schedule_run_minutes;
    std::optional<uint32_t> schedule_run_dollars; // cents
    std::optional<uint32_t> schedule_day_dollars; // cents
    std::optional<uint32_t> schedule_days;
    std::optional<uint32_t> schedule_turns;
    std::optional<uint32_t> schedule_min_interval;
    SettingToggle linear = SettingToggle::Unset;
    std::optional<std::string> linear_team;
    RelayRoute peers_relay_route = RelayRoute::Unset;
    std::optional<std::string> peers_relay_url;
    std::optional<std::string> peers_relay_machine;
    std::optional<std::string> peers_relay_pin;
    std::optional<std::string> peers_relay_ca;

    // Read from the file but without a row in SETTINGS_KEYS.
    std::optional<std::string> goal_default_check;
    SettingToggle antigravity_credits = SettingToggle::Unset;
    // Ultra mode: a plain message sent while no cycle runs opens one (unset: off).
    SettingToggle ultra_mode = SettingToggle::Unset;

    // The per-model and per-account sections, each in the order its entries were stored.
    std::vector<KeyedValue<ai::EffortLevel>> model_efforts; // [efforts], known levels
    std::vector<KeyedValue<std::string>> model_effort_words; // [efforts], the words as written
    std::vector<KeyedValue<uint64_t>> model_windows;         // [windows], tokens
    std::vector<KeyedValue<uint64_t>> model_output_limits;   // [output], tokens
    std::vector<KeyedValue<std::string>> model_tiers;        // [tiers], speed-tier words
    std::vector<KeyedValue<ai::EffortSet>> model_levels;     // [levels], bit 7 set
    std::vector<KeyedValue<std::string>> account_names;      // [names]
    std::vector<KeyedValue<Verbosity>> model_verbosity;      // [verbosity], Low to High
    std::vector<KeyedValue<bool>> model_overlays;            // [overlays]
    std::vector<KeyedValue<std::string>> bash_env;           // [bash_env], name and value
    std::vector<KeyedValue<bool>> quota_auto_reset_accounts; // [quota_auto_reset_accounts]
    std::optional<std::string> ship_deploy;                  // `deploy` of [ship]

    bool operator==(const Settings&) const;
};

// Copies one key's field from src into dst (texts and lists cloned); nothing else changes.
using SettingsCopyKey = void (*)(Settings& dst, const Settings& src);
// Applies the raw value (everything after the first '=') of one top-level line
// to the key's field. Returns TopLevel, or the array state when the value opened
// a rotation, fallback or council array that this line does not close.
using SettingsApplyKey = SettingsSection (*)(Settings& settings, std::string_view raw_value);

struct SettingsKeyRow {
    std::string_view key;
    SettingsCopyKey copy;
    SettingsApplyKey apply;
};

inline constexpr size_t SETTINGS_KEY_COUNT = 109;
// The top-level keys in their fixed order, from `effort` to `peers_relay_ca`.
extern const std::array<SettingsKeyRow, SETTINGS_KEY_COUNT> SETTINGS_KEYS;

// The row of a key, compared byte for byte (case matters); none for a key without a row.
const SettingsKeyRow* settings_key_find(std::string_view key);
// Copies the named key's field from src into dst; `zider_overlay` names
// `execution_overlay`. Returns false, changing nothing, for a name without a row.
bool settings_copy_key_by_name(Settings& dst, const Settings& src, std::string_view key);

// A deep copy; and equality of every field (texts and lists by content and order).
Settings settings_clone(const Settings& settings);
bool settings_equal(const Settings& a, const Settings& b);

} // namespace quarnel::state
