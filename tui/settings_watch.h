// tui/settings_watch.h: the thread "quarnel-watch": looks at settings.toml twice a second and
// posts what it reads after an outside change (or its removal) to the UI; for a session among its
// peers it also looks at its inbox and the peers' `live` folder, wakes the pane signal subscriber
// and posts the new letters. Started and stopped by the UI thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "session/app_event.h"
#include "state/peers/inbox.h"
#include "state/peers/pane_subscriber.h"
#include "state/peers/peer_hub.h"

namespace quarnel::tui {

struct SettingsWatchShared;

// The session's peer state the watcher follows.
struct SettingsWatchPeers {
    std::shared_ptr<state::PeerHub> hub;
    std::shared_ptr<state::SeenLetters> seen;
    std::shared_ptr<state::SignalSubscriberSlot> slot;
};


class SettingsWatch {
public:
    SettingsWatch() = default;
    SettingsWatch(SettingsWatch&&) = default;
    SettingsWatch& operator=(SettingsWatch&&) = default;
    ~SettingsWatch();
    // Asks the thread to end and waits for it at most `limit`.
    void stop(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

private:
    friend Result<SettingsWatch> settings_watch_start(const std::filesystem::path&, session::AppEventSender,
                                                      std::chrono::milliseconds, std::optional<SettingsWatchPeers>,
                                                      std::optional<std::filesystem::path>);
    std::shared_ptr<SettingsWatchShared> m_shared;
};

// What the file holds now for a reload: absent, or its settings; none when it does not parse
// (the session keeps what it has).
std::optional<session::SettingsReloaded> settings_read_for_reload(const std::filesystem::path& file,
                                                                  uint64_t generation);

// Starts watching `config_dir`/settings.toml (and, with `peers`, the session's inbox and the
// `live` folder); the state at the start is the one later reads are compared with, except that
// letters already waiting are read at once. `codex_config`, the session account's Codex
// config.toml, counts as the settings: a change of it reloads them, and with them its limits.
Result<SettingsWatch> settings_watch_start(const std::filesystem::path& config_dir, session::AppEventSender sender,
                                           std::chrono::milliseconds period = std::chrono::milliseconds(500),
                                           std::optional<SettingsWatchPeers> peers = std::nullopt,
                                           std::optional<std::filesystem::path> codex_config = std::nullopt);

} // namespace quarnel::tui
