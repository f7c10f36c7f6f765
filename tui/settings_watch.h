// tui/settings_watch.h: the thread "quarnel-watch": looks at settings.toml when a watched folder
// changes (twice a second where the system cannot tell of folder changes) and posts what it
// reads after an outside change (or its removal) to the UI; a changed permissions.toml (the
// person's or the project's) has the worker read its rules again, a changed auth.json or
// models.toml the catalog read again; a change in the repository marks the code index stale and
// asks the git errand for a fresh status; for a session among its peers it also looks at its inbox
// and the peers' `live` folder, wakes the pane signal subscriber and posts the new letters; it
// tells the UI when another build replaces the installed program file.
// Started and stopped by the UI thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/update/installed_build.h"
#include "platform/error.h"
#include "platform/file_watch.h"
#include "session/app_event_sender.h"
#include "state/env_source.h"
#include "state/peers/inbox.h"
#include "state/peers/pane_subscriber.h"
#include "state/peers/peer_hub.h"
#include "tools/git/git_errand.h"
#include "tools/git/git_queue.h"

namespace quarnel::tools {
struct CodeIndexService;
class MemoryService;
}
namespace quarnel::app {
struct ScheduleWakeAt;
}

namespace quarnel::tui {

struct SettingsWatchShared;

// The session's peer state the watcher follows.
struct SettingsWatchPeers {
    std::shared_ptr<state::PeerHub> hub;
    std::shared_ptr<state::SeenLetters> seen;
    std::shared_ptr<state::SignalSubscriberSlot> slot;
    // Told true once the session's inbox is followed through the system's word on folder changes
    // (each letter then wakes the watcher at once), false when that ends or the watch falls back
    // to its period; none: not told.
    std::function<void(bool)> mailbox_followed;
};

// The git errand's job queue while its threads run (none before they start and after they stop);
// the UI thread fills and empties it, the watcher pushes into it under the lock.
struct WatchGitSlot {
    std::mutex lock;
    std::optional<tools::git::GitQueueSender<tools::git::GitJob>> jobs;
};

// The rest of what the watcher follows, each part optional.
struct SettingsWatchMore {
    std::filesystem::path project_dir; // its .quarnel/permissions.toml and its repository; empty: none
    std::shared_ptr<tools::CodeIndexService> code_index;
    std::shared_ptr<WatchGitSlot> git;
    // The session account's Codex config.toml, which counts as the settings; none: not watched.
    std::optional<std::filesystem::path> codex_config;
    // Reads the window and fold point that config.toml gives the session's account: posted when
    // the watch starts and after every change of the file; none: not read.
    std::function<session::SettingsCodexLimits()> codex_limits;
    // The program file the session was started from, watched for another build being installed
    // there; none: not watched.
    std::optional<agent::InstalledBuildWatch> installed_build;
    // The session's memory: the files that changed since it read them are read again once the
    // watch starts.
    std::shared_ptr<tools::MemoryService> memory;
    // The scheduler's next timed run: the watcher posts the scheduler's tick when it comes.
    std::shared_ptr<app::ScheduleWakeAt> wake_at;
    // `settings.toml` as the session read it; when the watch's first look differs, the file is
    // read again at once. None: the first look is taken as what the session holds.
    std::optional<platform::WatchSnapshot> settings_as_read;
};

class SettingsWatch {
public:
    SettingsWatch() = default;
    SettingsWatch(SettingsWatch&&) = default;
    SettingsWatch& operator=(SettingsWatch&&) = default;
    ~SettingsWatch();
    // Asks the thread to end and waits for it at most `limit`.
    void stop(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    // Asks the thread, from any thread, for a look now (what it follows changed outside its
    // files: the session registered among its peers); nothing once the watch has gone.
    std::function<void()> waker() const;

private:
    friend Result<SettingsWatch> settings_watch_start(const std::filesystem::path&, session::AppEventSender,
                                                      std::chrono::milliseconds, std::optional<SettingsWatchPeers>,
                                                      SettingsWatchMore);
    std::shared_ptr<SettingsWatchShared> m_shared;
};

// What the file holds now for a reload: absent; its settings with the warnings of the lines not
// taken; or, when it cannot be read or does not parse, the one failure that says why (the session
// then keeps what it has).
session::SettingsReloaded settings_read_for_reload(const std::filesystem::path& file, uint64_t generation);

// The watch of the installed program file the running executable is (the install receipt's
// link, the versions store's entry of this build, the executable's own path); none when it is
// none of them, or `QUARNEL_NO_UPDATE` is set to anything but "0".
std::optional<agent::InstalledBuildWatch> installed_build_watch_for_session(const state::EnvSource& env);
// The notice of the installed-build event: none when the file is back to the session's build.
session::AppEventUpdateInstalled installed_build_event(const std::optional<agent::InstalledBuildNotice>& notice);

// Starts watching `config_dir`'s settings.toml, permissions.toml, auth.json and models.toml (with
// `more`, the project's permissions.toml and repository; with `peers`, the session's inbox and the
// `live` folder); the state at the start is the one later reads are compared with, except that
// letters already waiting are read at once. `more.codex_config` counts as the settings: a change
// of it reloads them, and with them the Codex limits.
Result<SettingsWatch> settings_watch_start(const std::filesystem::path& config_dir, session::AppEventSender sender,
                                           std::chrono::milliseconds period = std::chrono::milliseconds(500),
                                           std::optional<SettingsWatchPeers> peers = std::nullopt,
                                           SettingsWatchMore more = {});

} // namespace quarnel::tui
