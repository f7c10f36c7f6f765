// tui/effects/settings_writer.h: the UI's own setting changes made durable: the effort level
// remembered for a model, the speed tier, the theme, the sidebar, the code index mode and peers
// on or off, each written into settings.toml through the one change cycle, then the session
// brought in line with the file. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "app/app_effect.h"
#include "app/fwd.h"
#include "session/host_services.h"
#include "session/worker/session_job.h"

namespace quarnel::state {
struct PeerHub;
}

namespace quarnel::tui {

// Hands a job to the session worker; false when the worker has gone (the job is then dropped
// without a message). Empty: there is no worker, every job is dropped.
using JobPost = std::function<bool(session::SessionJob)>;

struct ErrandRegistry;   // tui/errands.h
struct ProviderRegistry; // tui/recap_thread.h

// What the effect executor and the settings writer work with.
struct EffectPlace {
    app::AppState& state;
    std::optional<std::filesystem::path> config_dir; // none: no variable gives one
    JobPost post;
    app::Instant now;
    // The errand book and the command-line side's services; none while not wired in.
    ErrandRegistry* errands = nullptr;
    session::HostServices* host = nullptr;
    std::string running_version; // empty when unknown
    // The run's shared provider registry and the UI's event sender, for the work that runs on a
    // thread of its own (the recap while a turn runs); none while not wired in.
    std::shared_ptr<ProviderRegistry> providers;
    std::optional<session::AppEventSender> events;
    // The session's peer state, for a relay change of the settings; none while not wired in.
    std::shared_ptr<state::PeerHub> peers;
};

// The effect positions the settings writer carries out, with the fields their producers fill
// (the effect's texts and numbers in order).
using app::EFFECT_EFFORT_CHANGED; // numbers: 1 when the level was saved, the level
inline constexpr uint8_t EFFECT_REMEMBER_SPEED_TIER = 22;  // texts: tier
inline constexpr uint8_t EFFECT_SAVE_SESSION_SETTINGS = 39;
using app::EFFECT_SAVE_THEME; // texts: theme name
inline constexpr uint8_t EFFECT_SAVE_SIDEBAR = 41;         // numbers: state::SidebarMode
inline constexpr uint8_t EFFECT_SAVE_INDEX_MODE = 42;      // numbers: state::IndexMode (Auto, On, Off)
inline constexpr uint8_t EFFECT_PEERS = 49;                // numbers: inner case, then for case 4 on (0/1)
inline constexpr uint8_t EFFECT_SET_CHECKER = 50;          // texts: model (none: cleared); numbers: effort byte
inline constexpr uint8_t EFFECT_SAVE_CHECKER_DOMAINS = 52; // numbers: the unchecked domain set
inline constexpr uint8_t EFFECT_ALLOW_RULE_FOR_PROJECT = 53; // texts: rule
inline constexpr uint8_t EFFECT_SYNC_ROLES_FROM_POOLS = 63;  // texts: pools.toml as saved
inline constexpr uint8_t PEERS_SWITCH_CASE = 4;

// Writes the change the effect asks for and says in one line how it went: success on the
// footer, failure as a transcript notice that says what stays in force. Other effects do nothing.
void settings_write_effect(EffectPlace& place, const app::AppEffect& effect);

// After a write: the instant is kept, the file is read again and the reload's changes are
// carried out (the compactor and effort jobs, the output limit job).
void settings_after_write(EffectPlace& place);

// The changes a reload reported: the checker share takes the file's checker and judge, then a
// changed checker choice; a changed compactor goes to the worker (SessionJob 45), a changed
// effort level too (SessionJob 40 when it is xhigh or max and the settings name that very level
// for the current model, else 39).
void settings_apply_step(EffectPlace& place, const app::SettingsReloadReport& report);

// Success: the text on the footer for four seconds.
void settings_written_flash(EffectPlace& place, std::string_view text);
// Failure: the template translated, filled and pushed as a transcript notice (not merged).
void settings_failed_notice(EffectPlace& place, std::string_view english_template,
                            std::initializer_list<std::string_view> values);

// Sends a job when there is a worker; false when it has gone or there is none.
bool effect_post(EffectPlace& place, session::SessionJob job);

} // namespace quarnel::tui
