// tui/settings_watch.h: the thread "quarnel-watch": looks at settings.toml twice a second and
// posts what it reads after an outside change (or its removal) to the UI. Started and stopped by
// the UI thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "session/app_event.h"

namespace quarnel::tui {

struct SettingsWatchShared;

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
                                                      std::chrono::milliseconds);
    std::shared_ptr<SettingsWatchShared> m_shared;
};

// What the file holds now for a reload: absent, or its settings; none when it does not parse
// (the session keeps what it has).
std::optional<session::SettingsReloaded> settings_read_for_reload(const std::filesystem::path& file,
                                                                  uint64_t generation);

// Starts watching `config_dir`/settings.toml; the state at the start is the one later reads are
// compared with.
Result<SettingsWatch> settings_watch_start(const std::filesystem::path& config_dir, session::AppEventSender sender,
                                           std::chrono::milliseconds period = std::chrono::milliseconds(500));

} // namespace quarnel::tui
