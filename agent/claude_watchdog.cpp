// The claude turn's watchdog: ends a child that stays silent past the silence limit, or that
// still runs a grace period after a cancel, while the turn runs on the calling thread.
#include "agent/provider_connection.h"

#include <atomic>
#include <thread>

namespace quarnel::agent {

namespace {

constexpr auto WATCH_SLICE = std::chrono::milliseconds(100);

// Runs on the watcher thread and holds the record's lock except while it waits or ends a child.
void watchdog_loop(WatchdogRecord& record, ClaudeBridge& bridge, const ai::http::SharedFlag& cancel,
                   std::chrono::nanoseconds silence_limit, std::chrono::nanoseconds grace)
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> cancel_seen;
    std::unique_lock guard(record.lock);
    const auto wait = [&] {
        // The count is noted under the lock, so a wakeup that comes later ends the wait early. The
        // slice bounds the wait because the cancel flag is polled here.
        const uint64_t seen = record.wakeups;
        record.wake.wait_for(guard, WATCH_SLICE, [&] { return record.done || record.wakeups != seen; });
    };
    while (!record.done) {
        const Clock::time_point now = Clock::now();
        if (ai::http::flag_is_set(cancel)) {
            if (!cancel_seen)
                cancel_seen = now;
        } else {
            // A cancel that is withdrawn starts its grace period anew the next time.
            cancel_seen.reset();
        }
        const auto silent_for = now - record.last_output;
        // Once fired, the limits are no longer checked: a child registered later is ended as soon
        // as the loop sees it.
        if (!record.fired) {
            if (!record.child) {
                wait();
                continue;
            }
            // With a grace of 2 s, a cancel seen at 10 s and last output at 11 s, the child is due
            // at 13 s, not 12.
            const bool cancel_due = cancel_seen && now - *cancel_seen >= grace && silent_for >= grace;
            if (!cancel_due && silent_for < silence_limit) {
                wait();
                continue;
            }
        }
        record.fired = true;
        // Taking the child out of the record keeps the next round from ending the same one twice.
        const std::optional<uint64_t> child = std::exchange(record.child, std::nullopt);
        if (!child) {
            wait();
            continue;
        }
        const std::optional<std::filesystem::path> config_dir = record.config_dir;
        // Released so the turn's thread can use the record while the child is being ended; that is
        // why the directory was copied first.
        guard.unlock();
        bridge.end_child(*child, config_dir);
        guard.lock();
    }
}

} // namespace

std::expected<void, ProviderFailure> claude_turn_run_watched(ClaudeCode& claude, std::string_view body,
                                                             const ChunkSink& sink,
                                                             std::chrono::nanoseconds silence_limit)
{
    if (!claude.bridge)
        return std::unexpected(ProviderFailure{8, Error::not_available("the Claude Code bridge").message()});
    ClaudeBridge& bridge = *claude.bridge;
    const ai::http::SharedFlag cancel = claude.cancel ? claude.cancel : std::make_shared<std::atomic<bool>>(false);

    WatchdogRecord record;
    record.config_dir = bridge.config_dir();
    record.cancel = cancel;
    record.stop = claude.send_flag;
    claude.watchdog = &record;
    std::thread watcher([&] { watchdog_loop(record, bridge, cancel, silence_limit, claude.grace); });

    std::expected<void, ProviderFailure> result = bridge.turn_exchange(body, sink, record);

    {
        // Set under the lock so the watcher cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard guard(record.lock);
        record.done = true;
        ++record.wakeups;
    }
    record.wake.notify_all();
    // The watcher refers to locals of this function, so it must finish before they go; after it,
    // the record is read without the lock.
    watcher.join();
    claude.watchdog = nullptr;
    for (std::string& notice : record.notices)
        claude.notices.push_back(std::move(notice));

    if (!record.fired)
        return result;
    if (!bridge.conversation_session_closed())
        bridge.conversation_session_close();
    // After a firing, a cancelled turn or one that still succeeded counts as ended well; otherwise
    // the silence text replaces the bridge's own error.
    if (ai::http::flag_is_set(cancel) || result)
        return {};
    return std::unexpected(ProviderFailure{8, claude_silence_text(silence_limit)});
}

} // namespace quarnel::agent
