// tui/peer_beat.cpp: the beat's start.
#include "tui/peer_beat.h"

#include "platform/installed.h"
#include "platform/thread_start.h"

namespace quarnel::tui {

namespace {

platform::Installed<PeerBeatBody>& installed_body()
{
    static platform::Installed<PeerBeatBody> body;
    return body;
}

constexpr std::chrono::seconds BEAT_DIRECTORY{30};
constexpr std::chrono::seconds BEAT_REMOTE{3};
constexpr std::chrono::seconds BEAT_WINDOWS{15};

} // namespace

std::optional<std::chrono::seconds> peer_beat_interval(const PeerRegistration& r)
{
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
