// session/app_event.h: the terminal UI's one event channel and the app events the command-line
// side posts on it; senders are used from any thread, the receiver from the UI thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/credentials/account_overview.h"
#include "platform/error.h"

namespace quarnel::session {

// An agy-cli account's model-list report has been published in its cell: ask again.
struct AppEventAgyModels {
    std::string account;
};

// A watched Codex account's profile and model cache.
struct AppEventCodexAccount {
    std::string account_key;
    std::vector<std::string> models;
};

// The overview of an account, loaded off the UI thread for the sign-in views.
struct AppEventAccountsOverview {
    std::string account;
    accounts::AccountOverview overview;
};

// Usage windows of an account were recorded by a usage report.
struct AppEventUsageWindows {
    std::string account;
    uint64_t number = 0;
    uint8_t flags = 0;
};

// The session's memory changed: the memory window and the other views that list facts refresh.
struct AppEventMemoryChanged {};

// A memory dream pass ended with its result, or none started (one was still running, or the
// project keeps no dream folder).
struct AppEventDreamPass {
    std::optional<Result<std::string>> result;
};

// FIXME: the other kinds of the UI's events join this variant with the app state.
using AppEvent = std::variant<AppEventAgyModels, AppEventCodexAccount, AppEventUsageWindows, AppEventAccountsOverview,
                              AppEventMemoryChanged, AppEventDreamPass>;

// The shared queue behind senders and the receiver.
class AppEventChannel {
public:
    // Appends an event; false when the receiver has closed the channel.
    bool push(AppEvent event);
    // Waits for the next event; none once the channel is closed and empty.
    std::optional<AppEvent> pop();
    // The next event if one is queued.
    std::optional<AppEvent> try_pop();
    // The receiver is going: later pushes fail.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<AppEvent> m_queue;
    bool m_closed = false;
};

// A sender into the UI's channel; cheap to clone, usable from any thread.
class AppEventSender {
public:
    explicit AppEventSender(std::shared_ptr<AppEventChannel> channel) : m_channel(std::move(channel)) {}
    // False when the UI has gone; the event is then dropped.
    bool post(AppEvent event) const { return m_channel->push(std::move(event)); }
    AppEventSender clone() const { return *this; }
    bool same_channel(const AppEventSender& other) const { return m_channel == other.m_channel; }

private:
    std::shared_ptr<AppEventChannel> m_channel;
};

// A channel with its first sender.
std::pair<std::shared_ptr<AppEventChannel>, AppEventSender> app_event_channel();

} // namespace quarnel::session
