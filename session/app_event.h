// session/app_event.h: the terminal UI's one event channel: the event (a variant of the 76 kinds
// any thread posts to the UI thread), the channel itself, and the poster through which a turn's
// worker (turn::AppChannel) reaches the UI. Senders are used from any thread, the receiver from the
// UI thread only. The kinds alone are in session/app_event_parts.h, the sender alone in
// session/app_event_sender.h and the names alone in session/fwd.h, for the files that post or hand
// on events without building one; the reply cells that questions carry are in
// session/reply_cell.h, the records the UI state keeps in session/ui_records.h: the state's users
// need those and not every kind of event.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "turn/run/app_channel.h"

namespace quarnel::session {

namespace detail {
template <class List>
struct AppEventVariantOf;
template <class... Kinds>
struct AppEventVariantOf<AppEventKindList<Kinds...>> {
    using type = std::variant<Kinds...>;
};
} // namespace detail

// The alternatives of AppEvent, in tag order (the list in session/app_event_sender.h).
using AppEventVariant = detail::AppEventVariantOf<AppEventKinds>::type;

static_assert(std::variant_size_v<AppEventVariant> == APP_EVENT_KIND_COUNT);

// One event of the channel: the variant under a name of its own, so that session/fwd.h can
// declare it. std::visit, std::get, std::get_if and std::holds_alternative take it as the variant.
// Its copy, move and destruction are defined in app_event.cpp: inline, an optimised build compiles
// the 76 alternatives' operations again in every object that posts or moves an event.
struct AppEvent : AppEventVariant {
    using AppEventVariant::AppEventVariant;
    using AppEventVariant::operator=;
    AppEvent() = default;
    AppEvent(const AppEvent& other);
    AppEvent(AppEvent&& other) noexcept;
    AppEvent& operator=(const AppEvent& other);
    AppEvent& operator=(AppEvent&& other) noexcept;
    ~AppEvent();
};

inline AppEventKind app_event_kind(const AppEvent& event) { return static_cast<AppEventKind>(event.index()); }

// The shared queue behind senders and the receiver: unbounded, never waits on a send.
class AppEventChannel {
public:
    // Appends an event; false when the receiver has closed the channel.
    bool push(AppEvent event);
    // Waits for the next event; none once the channel is closed and empty.
    std::optional<AppEvent> pop();
    // Waits until the deadline at most.
    std::optional<AppEvent> pop_until(std::chrono::steady_clock::time_point deadline);
    // The next event if one is queued.
    std::optional<AppEvent> try_pop();
    // The receiver is going: later pushes fail, and questions still queued are answered as
    // closed (a permission question with no).
    void close();
    // Whether any `AppEventSender` of this channel is still alive: a receiver that holds the
    // channel alone learns so, however many of its own handles it keeps.
    bool has_senders() const { return m_senders.load(std::memory_order_acquire) > 0; }

private:
    friend class AppEventSender;
    std::atomic<size_t> m_senders{0};
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<AppEvent> m_queue;
    bool m_closed = false;
};

// The turn worker's app channel over the UI's event channel.
class AppEventPoster final : public turn::AppChannel {
public:
    // `question_wait`: how long a question from the model waits for the person.
    explicit AppEventPoster(AppEventSender sender,
                            std::chrono::milliseconds question_wait = std::chrono::minutes(10))
        : m_sender(std::move(sender)), m_question_wait(question_wait)
    {}
    bool notice(std::string_view text) override;
    bool account_switched(const turn::TargetLabels& labels, std::string_view notice,
                          const std::vector<std::string>& tried) override;
    bool fallback_switched(const turn::TargetLabels& labels, std::string_view notice) override;
    bool model_switched(const turn::TargetLabels& labels) override;
    bool catalog_refreshed(std::string_view account) override;
    bool turn_wait(uint64_t deadline_ms, std::string_view notice) override;
    bool turn_retry(std::string_view failure) override;
    bool compaction_done(std::string_view report) override;
    bool pair_update(const std::vector<std::string>& texts,
                     const std::vector<std::pair<std::string, std::string>>& asks) override;
    std::optional<size_t> ask(const turn::Question& question) override;

private:
    AppEventSender m_sender;
    std::chrono::milliseconds m_question_wait;
};

} // namespace quarnel::session
