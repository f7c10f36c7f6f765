/*
 * Keeps a link's relay sessions running and replaces or closes the link when settings change or
 * the program ends. Each side's detached thread runs a session, clears what it left, reports the
 * table and waits before the next try. The hub's mutex guards the link in force, its epoch and the
 * reconfiguration ticket; each link's own mutex guards its slots, answers and stop flag. Replacing
 * a link raises the epoch, which silences the old threads' reports while they wind down.
 * Reconfiguration starts threads only after registration, and nothing starts once shutdown has set
 * its flag.
 */
#include "state/peers/relay_threads.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "ai/relay/channel.h"
#include "platform/thread_start.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "state/peers/peer_hub.h"
#include "state/peers/relay_route.h"

namespace quarnel::state {

namespace {

constexpr size_t RELAY_THREAD_STACK = 512 * 1024;
// How long a closing link waits for each connection's owner to write its bye.
constexpr std::chrono::milliseconds RELAY_BYE_LIMIT{500};

// What a session of the side left behind; true when a waiting sender was answered.
bool side_clear(RelayLink& link, RelaySide side)
{
    const std::lock_guard guard(link.mutex);
    RelaySideState& state = link.side(side);
    state.slot = std::monostate{};
    state.reconnect = false;
    state.decks.clear();
    state.whoami = {};
    state.native_records.clear();
    state.pane_records.clear();
    if (side == RelaySide::Pane)
        link.pane_own_sid.clear();
    bool handled = false;
    // The session that would have answered these letters is gone, so their senders get a
    // Disconnected answer instead of waiting on. An answer that already arrived but has not been
    // collected is kept, and no second one is added for the same id.
    std::erase_if(link.pending, [&](const RelayPending& pending) {
        if (pending.side != side)
            return false;
        handled = true;
        const bool answered = std::any_of(link.answers.begin(), link.answers.end(),
                                          [&](const auto& answer) { return answer.first == pending.id; });
        if (!answered)
            link.answers.emplace_back(pending.id, RelayAnswer{RelayAnswer::Kind::Disconnected, {}});
        return true;
    });
    if (handled)
        relay_link_wake(link);
    return handled;
}

} // namespace

void relay_thread_run(PeerHub& hub, RelayLink& link, RelaySide side, const RelayReport& report,
                      std::chrono::milliseconds backoff_unit)
{
    uint32_t backoff = 1;
    // Each turn runs one session and then returns or waits; the stop flag ends the loop.
    for (;;) {
        const RelaySessionEnd end = relay_session_run(link, hub, side, report);
        side_clear(link, side);
        switch (end.kind) {
        case RelaySessionEnd::Kind::Stopped: return;
        case RelaySessionEnd::Kind::StoppedForGood:
            {
                // The scope ends the lock before the report builds its table, and the reason is
                // stored first so that it is in place by then.
                const std::lock_guard guard(link.mutex);
                link.side(side).final_stop = end.reason;
            }
            if (report)
                report(remote_peer_table_for_hub(hub));
            return;
        // A connection that had been up starts the back-off over: after a 30-unit wait, a Lost
        // session is retried after 1 unit, while a Failed one keeps the long wait.
        case RelaySessionEnd::Kind::Lost: backoff = 1; [[fallthrough]];
        case RelaySessionEnd::Kind::Failed: break;
        }
        // Sent before the wait, so the UI does not show the ended session's peers through the
        // whole back-off.
        if (report)
            report(remote_peer_table_for_hub(hub));
        std::unique_lock lock(link.mutex);
        const auto until = std::chrono::steady_clock::now() + backoff * backoff_unit;
        // A wake may be meant for someone else on the link, such as a sender whose answer came.
        // The fixed end time keeps such wakes from shortening or extending the back-off; only the
        // stop flag cuts it short.
        while (!link.stop && link.woken.wait_until(lock, until) != std::cv_status::timeout) {
        }
        if (link.stop)
            return;
        lock.unlock();
        // Waits run 1, 2, 4, 8, 16 and then stay at 30 units, since the value is capped at 15
        // before doubling.
        backoff = 2 * std::min<uint32_t>(backoff, 15);
    }
}

std::string relay_undelivered_text(const RelayUndelivered& undelivered)
{
    const bool russian = ui_language() == UiLanguage::Russian && lang_thread_translates();
    return "⊠ " + std::string(text::display_safe_text(undelivered.id).view())
         + (russian ? " не дошло до читателя через релей: " : " did not reach its reader through the relay: ")
         + std::string(text::display_safe_text(undelivered.reason).view());
}

void relay_link_close(RelayLink& link)
{
    // A connection's bye is written by the thread that owns it, at its next pass: cutting the
    // socket at once would drop the bye still in the queue.
    std::vector<std::shared_ptr<ai::relay::RelayOutbound>> queued;
    {
        const std::lock_guard guard(link.mutex);
        // Set under the same lock that empties the slots, so a thread in back-off sees it as soon
        // as it wakes.
        link.stop = true;
        for (const RelaySide side : {RelaySide::Native, RelaySide::Pane}) {
            RelayOutboundSlot& slot = link.side(side).slot;
            if (!std::holds_alternative<std::monostate>(slot))
                (void)relay_send_line(slot, R"({"op":"bye"})");
            // The queue is moved out to keep it alive after the slot is emptied; a pane socket has
            // no queue, its bye being written directly by relay_send_line.
            if (auto* queue = std::get_if<std::shared_ptr<ai::relay::RelayOutbound>>(&slot))
                queued.push_back(std::move(*queue));
            slot = std::monostate{};
        }
        relay_link_wake(link);
    }
    // Runs with the link's lock released, because each queue may take up to 500 ms. Only a queue
    // whose bye was not written in that time is cut off.
    for (const std::shared_ptr<ai::relay::RelayOutbound>& outbound : queued)
        if (!ai::relay::relay_outbound_close_written(*outbound, RELAY_BYE_LIMIT))
            ai::relay::relay_outbound_shutdown(*outbound);
}

void relay_report_if_current(RelayUpdate update, uint64_t epoch, PeerHub& hub, const RelayPost& post)
{
    // Compared at the moment of each report, so a thread whose link has been replaced or shut down
    // goes quiet without being told.
    if (relay_epoch_get(hub) == epoch && post)
        post(std::move(update));
}

void relay_threads_start(const std::shared_ptr<PeerHub>& hub, const std::shared_ptr<RelayLink>& link, uint64_t epoch,
                         RelayPost post)
{
    bool pane = false;
    {
        const std::lock_guard guard(link->mutex);
        pane = !link->pane_token.empty();
    }
    for (const RelaySide side : {RelaySide::Native, RelaySide::Pane}) {
        if (side == RelaySide::Pane && !pane)
            continue;
        const char* name = side == RelaySide::Native ? "quarnel-relay" : "quarnel-relay-pane";
        // A thread that cannot be made is skipped: the session simply has no relay on that side.
        (void)platform::thread_start_detached(name, RELAY_THREAD_STACK, [hub, link, side, epoch, post] {
            // The thread's copies of the shared pointers keep hub and link alive, as nobody joins
            // it. The references taken here are good because relay_thread_run returns before this
            // frame ends.
            const RelayReport report = [&](RelayUpdate update) { relay_report_if_current(std::move(update), epoch, *hub, post); };
            relay_thread_run(*hub, *link, side, report);
        });
    }
}

void relay_reconfigure(RelayPost post, std::optional<RelayConfig> config, PeersRemoteMode mode, PeerRelayRoute route,
                       const std::shared_ptr<PeerHub>& hub, const EnvSource& env)
{
    uint64_t ticket = 0;
    {
        const std::lock_guard guard(hub->mutex);
        if (hub->relay_stopped)
            return;
        // Before registration the values are only stored; relay_registration_start reads them to
        // build the first link.
        if (!hub->relay_active) {
            hub->relay_mode = mode;
            hub->relay_route = route;
            hub->relay_config = config.value_or(RelayConfig{});
            return;
        }
        // The newest ticket wins: if one call holds 1 and a second takes 2 while the first builds
        // its link, the first finds 2 at its next check and leaves without effect.
        ticket = ++hub->relay_reconfig;
    }
    std::shared_ptr<RelayLink> candidate = relay_link_for_settings(mode, route, config, env);
    std::shared_ptr<RelayLink> current;
    {
        const std::lock_guard guard(hub->mutex);
        if (hub->relay_stopped || !hub->relay_active || hub->relay_reconfig != ticket)
            return;
        current = hub->relay_link;
    }
    // Compared with no hub lock held: the two locks are never taken together here.
    const bool same = (!current && !candidate) || (current && candidate && relay_link_same(*current, *candidate));
    std::shared_ptr<RelayLink> old;
    uint64_t epoch = 0;
    {
        const std::lock_guard guard(hub->mutex);
        // The link is checked again as well as the ticket, since the comparison above holds only
        // for the link it was made with.
        if (hub->relay_stopped || !hub->relay_active || hub->relay_reconfig != ticket || hub->relay_link != current)
            return;
        hub->relay_mode = mode;
        hub->relay_route = route;
        hub->relay_config = config.value_or(RelayConfig{});
        // An unchanged route keeps its link, threads and epoch; just the stored settings are
        // updated.
        if (same)
            return;
        // Raised in the same locked step as the swap, so no report of the old link passes as
        // current once the new one is in place.
        epoch = ++hub->relay_epoch;
        old = std::exchange(hub->relay_link, candidate);
    }
    if (old)
        relay_link_close(*old);
    // Closing the old link can take a while. If a newer call or a shutdown raised the epoch
    // meanwhile, it has already taken over this candidate, and starting its threads would be
    // pointless.
    if (relay_epoch_get(*hub) != epoch)
        return;
    // Posted even when there is no new link, so the UI lets go of the old link's rows.
    if (post)
        post(remote_peer_table_for_hub(*hub));
    if (candidate)
        relay_threads_start(hub, candidate, epoch, std::move(post));
}

void relay_registration_start(const std::shared_ptr<PeerHub>& hub, RelayPost post, const EnvSource& env)
{
    PeersRemoteMode mode;
    PeerRelayRoute route;
    RelayConfig config;
    {
        const std::lock_guard guard(hub->mutex);
        if (hub->relay_stopped || hub->relay_active)
            return;
        // Set before the link is built, so a reconfiguration arriving meanwhile takes the full
        // path instead of storing values that were already read here.
        hub->relay_active = true;
        mode = hub->relay_mode;
        route = hub->relay_route;
        config = hub->relay_config;
    }
    std::shared_ptr<RelayLink> link = relay_link_for_settings(mode, route, config, env);
    // The relay stays marked active without a link, which lets a later reconfiguration install
    // one.
    if (!link)
        return;
    uint64_t epoch = 0;
    {
        const std::lock_guard guard(hub->mutex);
        // A reconfiguration that ran meanwhile already chose the link.
        if (hub->relay_stopped || hub->relay_link || hub->relay_reconfig != 0)
            return;
        hub->relay_link = link;
        epoch = hub->relay_epoch;
    }
    relay_threads_start(hub, link, epoch, std::move(post));
}

void relay_shutdown(PeerHub& hub)
{
    std::shared_ptr<RelayLink> link;
    {
        const std::lock_guard guard(hub.mutex);
        hub.relay_stopped = true;
        // Raised together with the stop flag, so reports already on their way are dropped. The
        // link is moved out and closed after the hub's lock is released.
        ++hub.relay_epoch;
        link = std::move(hub.relay_link);
    }
    if (link)
        relay_link_close(*link);
}

} // namespace quarnel::state
