// session/app_event_sender.h: the sending end of the terminal UI's event channel, for the many
// threads and services that only hold or hand on a sender; any thread. Posting a kind of event
// needs the kind itself, from session/app_event_parts.h.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "session/fwd.h"

namespace quarnel::session {

inline constexpr size_t APP_EVENT_KIND_COUNT = 76;

// The kinds of AppEvent in tag order: the one list, which session/app_event.h makes the event's
// variant of. A kind's position is looked up here, in a list of names, so that posting one kind
// never completes the variant.
template <class... Kinds>
struct AppEventKindList {};
using AppEventKinds = AppEventKindList<
    AppEventInputBytes, AppEventInputEvent, AppEventTurnStream, AppEventTaskProgress, AppEventTurnFailed,
    AppEventTurnClosed, AppEventNotice, AppEventUsageUpdate, AppEventGoalAccountSwitched, AppEventSheetOpen,
    AppEventContextGauge, AppEventSessionLoaded, AppEventPeerFrames, AppEventResumeListLoaded,
    AppEventSkillsListed, AppEventPairListLoaded, AppEventNameListLoaded, AppEventTurnFinished,
    AppEventModelEffortsLoaded, AppEventTurnErrored, AppEventTurnKeyRefused, AppEventModelCatalogStale,
    AppEventWorkDone, AppEventTurnJobEnded, AppEventRoleDraftReady, AppEventRoleState, AppEventRoleDrafting,
    AppEventNextStepReady, AppEventRolePresetsLoaded, AppEventActiveAccountChanged, AppEventJobUsage,
    AppEventAdvisorAnswer, AppEventDreamResult, AppEventShellCommandDone, AppEventShipStepResult,
    AppEventHistoryFoldProgress, AppEventHistoryFoldResult, AppEventSideJobResult, AppEventSuggestionResult,
    AppEventCommitMessageResult, AppEventPullRequestTextResult, AppEventRewindPoints, AppEventSessionRewound,
    AppEventPermissionAsk, AppEventModelQuestion, AppEventFollowUpsResult, AppEventSideAnswer,
    AppEventErrandDone, AppEventModelListFetched, AppEventModelLimitsFetched, AppEventSettingsChanged,
    AppEventWorkerUpdate, AppEventPeerLetter, AppEventAutoTick, AppEventIndexExclusionOffer,
    AppEventPullRequestChecks, AppEventLinearAutopilot, AppEventLinearTick, AppEventLinearAutoUpdate,
    AppEventBooksUpdate, AppEventSkillsUpdated, AppEventMemoryListed, AppEventSchedulerTick,
    AppEventSwarmBoardUpdate, AppEventUpdateInstalled, AppEventStatusText, AppEventFollowUpsNote,
    AppEventFollowUpsDue, AppEventFollowUpsList, AppEventFollowUpsReady, AppEventRsiProgress,
    AppEventPairHistory, AppEventPairState, AppEventResize, AppEventHistoryFoldStarted, AppEventGitReport>;

namespace detail {
template <class T, class... Ts>
constexpr size_t kind_position(const AppEventKindList<Ts...>*)
{
    size_t index = 0;
    bool found = false;
    ((found || (std::is_same_v<T, Ts> ? (found = true) : (++index, false))), ...);
    return found ? index : sizeof...(Ts);
}
} // namespace detail
template <class T>
inline constexpr size_t app_event_position = detail::kind_position<T>(static_cast<const AppEventKinds*>(nullptr));

class AppEventSender {
public:
    explicit AppEventSender(std::shared_ptr<AppEventChannel> channel) : m_channel(std::move(channel)) { attach(); }
    AppEventSender(const AppEventSender& other) : m_channel(other.m_channel) { attach(); }
    AppEventSender(AppEventSender&& other) noexcept : m_channel(std::move(other.m_channel)) {}
    AppEventSender& operator=(const AppEventSender& other)
    {
        if (this != &other) {
            detach();
            m_channel = other.m_channel;
            attach();
        }
        return *this;
    }
    AppEventSender& operator=(AppEventSender&& other) noexcept
    {
        if (this != &other) {
            detach();
            m_channel = std::move(other.m_channel);
        }
        return *this;
    }
    ~AppEventSender() { detach(); }
    // False when the UI has gone; the event is then dropped.
    // Out of line: moving the event compiles its 76-way move, which every includer would pay for.
    bool post(AppEvent event) const;
    // The same for one alternative handed over whole: the event is built from it out of line, so
    // the caller compiles no AppEvent at all (its inlined move and destruction cost an optimised
    // object about a CPU-second for its first post).
    template <class T>
        requires(!std::is_reference_v<T> && !std::is_const_v<T> && app_event_position<T> < APP_EVENT_KIND_COUNT)
    bool post(T&& part) const
    {
        return post_part(app_event_position<T>, &part);
    }
    AppEventSender clone() const { return *this; }

private:
    // Moves the alternative at `position`, which `part` points to, into a new event and posts it.
    bool post_part(size_t position, void* part) const;
    // The channel counts its live senders (out of line: the channel holds whole events).
    void attach();
    void detach() noexcept;

    std::shared_ptr<AppEventChannel> m_channel;
};

// A channel with its first sender.
std::pair<std::shared_ptr<AppEventChannel>, AppEventSender> app_event_channel();

// Posts and reports whether the UI side is gone (true: stop posting).
bool app_event_post(const AppEventSender& sender, AppEvent event);
// The same for one alternative handed over whole (see AppEventSender::post).
template <class T>
    requires(!std::is_reference_v<T> && !std::is_const_v<T> && app_event_position<T> < APP_EVENT_KIND_COUNT)
bool app_event_post(const AppEventSender& sender, T&& part)
{
    return !sender.post(std::move(part));
}

} // namespace quarnel::session
