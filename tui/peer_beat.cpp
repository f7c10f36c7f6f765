// tui/peer_beat.cpp: the beat's start.
#include "tui/peer_beat.h"

#include <chrono>
#include <mutex>

#include "ai/http/message.h"
#include "platform/file.h"
#include "platform/installed.h"
#include "platform/thread_start.h"
#include "platform/wall_clock.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/peers/registration.h"
#include "state/peers/relay_threads.h"
#include "state/peers/remote_table.h"
#include "tui/peer_start.h"
#include "state/settings/model_setting_ops.h"

namespace quarnel::tui {

namespace {

// Puts the session among its peers: builds the hub and its registration, starts one beat thread at
// most, and lets other threads wake or end it. The thread waits for a session id, registers,
// starts the relay, then alternates between taking letters and `beat_wait`. The UI, the watcher
// and the beat meet in `PeerRegistration`, whose `changed` is notified after a field is altered
// under its mutex. The hub has its own mutex, and no function here holds both at once. A body must
// be installed before `peer_beat_thread_start`, which reads it from this process-wide slot.
platform::Installed<PeerBeatBody>& installed_body()
{
    static platform::Installed<PeerBeatBody> body;
    return body;
}

constexpr std::chrono::seconds BEAT_DIRECTORY{30};
constexpr std::chrono::seconds BEAT_REMOTE{3};
constexpr std::chrono::seconds BEAT_WINDOWS{15};

} // namespace

state::RelayPost peer_relay_post(const session::AppEventSender& events)
{
    // The sender is captured by value, since the relay threads call this closure after the caller
    // has returned.
    return [events](state::RelayUpdate update) {
        if (const auto* undelivered = std::get_if<state::RelayUndelivered>(&update)) {
            (void)events.post(session::AppEventNotice{state::relay_undelivered_text(*undelivered)});
            return;
        }
        // The table `/peers` shows the relay's peers from.
        session::AppEventPeerLetter table;
        // The table moves into a shared constant object, so whoever holds it reads a fixed
        // snapshot; the next report brings a new table instead of altering this one.
        table.table = std::make_shared<const state::RemotePeerTable>(std::move(std::get<state::RemotePeerTable>(update)));
        (void)events.post(std::move(table));
    };
}

void peer_relay_reconfigure_start(const std::shared_ptr<state::PeerHub>& hub, const state::Settings& settings,
                                  const std::optional<std::filesystem::path>& config_dir,
                                  const session::AppEventSender& events)
{
    // Without a hub there is no relay to change. The closure below takes copies of the settings it
    // needs, because the references may be gone when the detached thread runs, and its share of
    // the hub keeps that alive.
    if (!hub)
        return;
    (void)platform::thread_start_detached(
        "quarnel-peer-reconfig", platform::BACKGROUND_THREAD_STACK,
        [hub, post = peer_relay_post(events), config = state::relay_config_from_settings(settings, config_dir),
         mode = settings.peers_remote, route = settings.peers_relay_route]() mutable {
            state::relay_reconfigure(std::move(post), std::move(config), mode, route, hub, state::ProcessEnv());
        });
}

namespace {

bool session_ending(PeerRegistration& registration)
{
    const std::lock_guard lock(registration.mutex);
    return registration.session_ending;
}

// A count rather than a flag, so the beat can compare it with an earlier reading and notice a
// wake-up that came before it began to wait.
uint64_t beat_wakes(PeerRegistration& registration)
{
    const std::lock_guard lock(registration.mutex);
    return registration.wakes;
}

// Waits between two rounds; false when the session ended. While the watcher follows the local
// mailbox and the record carries no lease to renew, a round would find nothing the watcher has
// not posted: the wait then has no end but the session's, or the follow's loss (a round follows
// at once). Otherwise it lasts `interval`; the watcher taking the mailbox up turns it into the
// first kind. A wake-up (a new id) is the registration's to follow: it cuts neither.
bool beat_wait(PeerRegistration& registration, state::PeerHub& hub, std::chrono::seconds interval)
{
    // Read once for the whole wait, and before the registration is locked, so the two mutexes are
    // not nested.
    bool leased = false;
    {
        const std::lock_guard lock(hub.mutex);
        leased = state::presence_leased(hub.host);
    }
    // A fixed deadline: notifications that settle nothing send the beat back to sleep without
    // stretching the interval.
    const auto until = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(registration.mutex);
    const auto no_rounds = [&] { return registration.mailbox_followed && registration.directory_checked && !leased; };
    // False here means the deadline passed with the session alive and rounds still needed, so a
    // round is due. With a 30 s interval and the follow taken up at second 10, the wait ends at
    // second 10 and goes on below without a deadline.
    if (!registration.changed.wait_until(lock, until, [&] { return registration.session_ending || no_rounds(); }))
        return true;
    // If the session is ending, the condition already holds and this falls through to false.
    // Otherwise only the session's end or the loss of the follow gets past it, and the loss
    // returns true for an immediate round.
    registration.changed.wait(lock, [&] { return registration.session_ending || !no_rounds(); });
    return !registration.session_ending;
}

} // namespace

std::optional<std::chrono::seconds> peer_beat_interval(const PeerRegistration& r)
{
    // The order decides when several cases fit: on windows with both switches and an address, but
    // no checked directory, the address wins and gives 3 s, not 15 s.
    if (r.directory_checked)
        return BEAT_DIRECTORY;
    if (r.first_switch && r.address)
        return BEAT_REMOTE;
    if (r.platform == "windows" && r.first_switch && !r.address && r.second_switch)
        return BEAT_WINDOWS;
    return std::nullopt;
}

void peer_beat_body_install(PeerBeatBody body)
{
    installed_body().set(std::move(body));
}

Result<bool> peer_beat_thread_start(const std::shared_ptr<PeerRegistration>& registration,
                                    const session::AppEventSender& events)
{
    std::chrono::seconds interval{};
    {
        const std::lock_guard lock(registration->mutex);
        // Tested and marked under one lock, so two callers cannot both start a beat. The refusals
        // before the mark leave it unset, and a later call may still succeed once peers are in use
        // or an interval applies.
        if (registration->beat_started || !registration->peers_in_use || registration->session_ending)
            return false;
        const std::optional<std::chrono::seconds> chosen = peer_beat_interval(*registration);
        if (!chosen)
            return false;
        interval = *chosen;
        registration->beat_started = true;
    }
    PeerBeatBody body = installed_body().get();
    if (!body)
        return std::unexpected(Error::not_available("the peer mailbox"));
    QUARNEL_TRY(platform::thread_start_detached(
        "quarnel-peer-beat", platform::BACKGROUND_THREAD_STACK,
        [body = std::move(body), events = events.clone(), interval, registration] { body(events, interval, registration); }));
    return true;
}

} // namespace quarnel::tui

namespace quarnel::tui {

std::shared_ptr<state::PeerHub> peer_hub_make(const PeerHubStart& start)
{
    // The settings pointer is tested first because the next condition reads through it.
    if (!start.settings || start.settings->peers == state::SettingToggle::Off || !start.data_dir || !start.permission)
        return nullptr;
    auto hub = std::make_shared<state::PeerHub>();
    hub->peers_dir = *start.data_dir / "peers";
    hub->sid = start.sid;
    hub->working_dir = start.working_dir;
    hub->own.cwd = start.working_dir.string();
    hub->own.model = start.model;
    // Peers show a session's version where it differs from their own.
    hub->own.ver = std::string(ai::http::program_version_text());
    hub->own.since = platform::unix_time_millis();
    hub->bridge_off = state::setting_parse_auto_bool(*start.settings).mode == state::PeersBridgeMode::Off;
    hub->permission = start.permission;
    hub->relay_mode = start.settings->peers_remote;
    hub->relay_route = start.settings->peers_relay_route;
    hub->relay_config = state::relay_config_from_settings(*start.settings, state::config_dir_from_env(state::ProcessEnv()));
    return hub;
}

std::shared_ptr<PeerRegistration> peer_registration_make(std::shared_ptr<state::PeerHub> hub)
{
    auto registration = std::make_shared<PeerRegistration>();
    registration->platform = std::string(state::PEER_HOST_WORD);
    registration->directory_checked = hub != nullptr;
    if (hub) {
        const std::lock_guard lock(hub->mutex);
        // The observer holds the contacts and not the registration: the registration owns the hub
        // and the hub owns this closure, so capturing the registration would make a cycle that is
        // never freed.
        hub->letter_observer = [contacts = registration->contacts](std::string_view key, std::string_view label,
                                                                   uint32_t) {
            peer_contact_count(*contacts, key, label, true);
        };
    }
    registration->hub = std::move(hub);
    return registration;
}

void peer_hub_close(state::PeerHub& hub)
{
    state::relay_shutdown(hub);
    const std::lock_guard lock(hub.mutex);
    hub.closed = true;
    // An empty id must not get here: joined to the path it would name the `live` directory itself
    // instead of one presence file.
    if (hub.registered && !hub.sid.empty())
        (void)platform::remove_file(hub.peers_dir / "live" / hub.sid);
    hub.alive_lock.reset();
    hub.alive_sid.clear();
}

void peer_session_end(PeerRegistration& registration)
{
    // The flag changes under the mutex; otherwise a waiter could test it, miss the notification
    // and then sleep on.
    const std::lock_guard lock(registration.mutex);
    registration.session_ending = true;
    registration.changed.notify_all();
}

void peer_mailbox_followed(PeerRegistration& registration, bool followed)
{
    const std::lock_guard lock(registration.mutex);
    // An unchanged value wakes nobody, so the watcher may repeat its report freely.
    if (registration.mailbox_followed == followed)
        return;
    registration.mailbox_followed = followed;
    registration.changed.notify_all();
}

void peer_beat_wake(PeerRegistration& registration)
{
    std::function<void()> look;
    {
        const std::lock_guard lock(registration.mutex);
        // The count ends only the wait for an id in `peer_beat_run`; `beat_wait` does not look at
        // it and sleeps on.
        ++registration.wakes;
        registration.changed.notify_all();
        // Copied here and called after the lock is released: a callback that reached
        // `peer_mailbox_followed` would otherwise lock the same mutex twice.
        look = registration.watch_look;
    }
    if (look)
        look();
}

void peer_signal_stop(PeerRegistration& registration)
{
    // The slot and then its control are copied out, each under its own lock, so `stop` runs with
    // neither held and on an object that cannot vanish meanwhile.
    std::shared_ptr<state::SignalSubscriberSlot> slot;
    {
        const std::lock_guard lock(registration.mutex);
        slot = registration.signal_slot;
    }
    if (!slot)
        return;
    std::shared_ptr<state::SubscriberControl> control;
    {
        const std::lock_guard lock(slot->mutex);
        control = slot->control;
    }
    if (control)
        control->stop();
}

void peer_beat_run(session::AppEventSender events, std::chrono::seconds interval,
                   std::shared_ptr<PeerRegistration> registration)
{
    std::shared_ptr<state::PeerHub> hub;
    std::shared_ptr<state::SeenLetters> seen;
    std::shared_ptr<state::SignalSubscriberSlot> slot;
    {
        const std::lock_guard lock(registration->mutex);
        hub = registration->hub;
        seen = registration->seen;
        slot = registration->signal_slot;
    }
    if (!hub || !seen || !slot)
        return;
    // The session's id comes with its journal; until then there is nothing to register under.
    // The presence that takes the id wakes the beat, as the session's end does.
    for (;;) {
        // Read before the id is checked. If the id arrives just after the check, the count has
        // moved from, say, 0 to 1 and the wait below returns at once instead of missing it.
        const uint64_t wakes_seen = beat_wakes(*registration);
        if (session_ending(*registration))
            return;
        {
            const std::lock_guard lock(hub->mutex);
            if (hub->closed)
                return;
            if (!hub->sid.empty())
                break;
        }
        std::unique_lock lock(registration->mutex);
        registration->changed.wait(lock,
                                   [&] { return registration->session_ending || registration->wakes != wakes_seen; });
        if (registration->session_ending)
            return;
    }
    const state::ProcessEnv env;
    // `env` is passed by address and so is declared at function level, outliving this call.
    if (!peer_start(PeerStartInputs{hub, seen, slot, &env}, events))
        return;
    // The watcher follows the mailbox from the registration on.
    peer_beat_wake(*registration);
    state::relay_registration_start(hub, peer_relay_post(events), env);
    for (;;) {
        const uint64_t now = platform::unix_time_millis();
        // A failed post ends the beat, as nobody is left to receive letters. The first round runs
        // before any wait, so letters already in the mailbox do not wait for an interval.
        if (!peer_letters_post(events, state::inbox_letters_take(*hub, *seen)))
            return;
        // A subscriber parked after a failure tries the mux again while peers are active.
        state::signal_subscriber_unpark(*slot);
        (void)state::peer_beat_cycle(*hub, now);
        if (!beat_wait(*registration, *hub, interval))
            return;
    }
}

} // namespace quarnel::tui
