// session/app_event.cpp: the UI's event channel and the turn worker's poster into it.
#include "session/app_event.h"

namespace quarnel::session {

// Each kind names its alternative's position. Checked here once instead of in every file that
// includes the event: the 76 position look-ups cost each of them about half a CPU-second.
#define QUARNEL_APP_EVENT_AT(name) \
    static_assert(app_event_position<AppEvent##name> == static_cast<size_t>(AppEventKind::name))
QUARNEL_APP_EVENT_AT(InputBytes);
QUARNEL_APP_EVENT_AT(InputEvent);
QUARNEL_APP_EVENT_AT(TurnStream);
QUARNEL_APP_EVENT_AT(TaskProgress);
QUARNEL_APP_EVENT_AT(TurnFailed);
QUARNEL_APP_EVENT_AT(TurnClosed);
QUARNEL_APP_EVENT_AT(Notice);
QUARNEL_APP_EVENT_AT(UsageUpdate);
QUARNEL_APP_EVENT_AT(GoalAccountSwitched);
QUARNEL_APP_EVENT_AT(SheetOpen);
QUARNEL_APP_EVENT_AT(ContextGauge);
QUARNEL_APP_EVENT_AT(SessionLoaded);
QUARNEL_APP_EVENT_AT(PeerFrames);
QUARNEL_APP_EVENT_AT(ResumeListLoaded);
QUARNEL_APP_EVENT_AT(SkillsListed);
QUARNEL_APP_EVENT_AT(PairListLoaded);
QUARNEL_APP_EVENT_AT(NameListLoaded);
QUARNEL_APP_EVENT_AT(TurnFinished);
QUARNEL_APP_EVENT_AT(ModelEffortsLoaded);
QUARNEL_APP_EVENT_AT(TurnErrored);
QUARNEL_APP_EVENT_AT(TurnKeyRefused);
QUARNEL_APP_EVENT_AT(ModelCatalogStale);
QUARNEL_APP_EVENT_AT(WorkDone);
QUARNEL_APP_EVENT_AT(TurnJobEnded);
QUARNEL_APP_EVENT_AT(RoleDraftReady);
QUARNEL_APP_EVENT_AT(RoleState);
QUARNEL_APP_EVENT_AT(RoleDrafting);
QUARNEL_APP_EVENT_AT(NextStepReady);
QUARNEL_APP_EVENT_AT(RolePresetsLoaded);
QUARNEL_APP_EVENT_AT(ActiveAccountChanged);
QUARNEL_APP_EVENT_AT(JobUsage);
QUARNEL_APP_EVENT_AT(AdvisorAnswer);
QUARNEL_APP_EVENT_AT(DreamResult);
QUARNEL_APP_EVENT_AT(ShellCommandDone);
QUARNEL_APP_EVENT_AT(ShipStepResult);
QUARNEL_APP_EVENT_AT(HistoryFoldProgress);
QUARNEL_APP_EVENT_AT(HistoryFoldResult);
QUARNEL_APP_EVENT_AT(SideJobResult);
QUARNEL_APP_EVENT_AT(SuggestionResult);
QUARNEL_APP_EVENT_AT(CommitMessageResult);
QUARNEL_APP_EVENT_AT(PullRequestTextResult);
QUARNEL_APP_EVENT_AT(RewindPoints);
QUARNEL_APP_EVENT_AT(SessionRewound);
QUARNEL_APP_EVENT_AT(PermissionAsk);
QUARNEL_APP_EVENT_AT(ModelQuestion);
QUARNEL_APP_EVENT_AT(FollowUpsResult);
QUARNEL_APP_EVENT_AT(SideAnswer);
QUARNEL_APP_EVENT_AT(ErrandDone);
QUARNEL_APP_EVENT_AT(ModelListFetched);
QUARNEL_APP_EVENT_AT(ModelLimitsFetched);
QUARNEL_APP_EVENT_AT(SettingsChanged);
QUARNEL_APP_EVENT_AT(WorkerUpdate);
QUARNEL_APP_EVENT_AT(PeerLetter);
QUARNEL_APP_EVENT_AT(AutoTick);
QUARNEL_APP_EVENT_AT(IndexExclusionOffer);
QUARNEL_APP_EVENT_AT(PullRequestChecks);
QUARNEL_APP_EVENT_AT(LinearAutopilot);
QUARNEL_APP_EVENT_AT(LinearTick);
QUARNEL_APP_EVENT_AT(LinearAutoUpdate);
QUARNEL_APP_EVENT_AT(BooksUpdate);
QUARNEL_APP_EVENT_AT(SkillsUpdated);
QUARNEL_APP_EVENT_AT(MemoryListed);
QUARNEL_APP_EVENT_AT(SchedulerTick);
QUARNEL_APP_EVENT_AT(SwarmBoardUpdate);
QUARNEL_APP_EVENT_AT(UpdateInstalled);
QUARNEL_APP_EVENT_AT(StatusText);
QUARNEL_APP_EVENT_AT(FollowUpsNote);
QUARNEL_APP_EVENT_AT(FollowUpsDue);
QUARNEL_APP_EVENT_AT(FollowUpsList);
QUARNEL_APP_EVENT_AT(FollowUpsReady);
QUARNEL_APP_EVENT_AT(RsiProgress);
QUARNEL_APP_EVENT_AT(PairHistory);
QUARNEL_APP_EVENT_AT(PairState);
QUARNEL_APP_EVENT_AT(Resize);
QUARNEL_APP_EVENT_AT(HistoryFoldStarted);
QUARNEL_APP_EVENT_AT(GitReport);
#undef QUARNEL_APP_EVENT_AT

namespace {

// A piece of answer text that the receiver has not reached yet joins the text event queued just
// before it, up to this size: a fast stream behind a busy UI thread would otherwise hold one
// large event per piece, and the UI applies the joined text exactly as the pieces in turn.
constexpr size_t JOINED_TEXT_MAX_BYTES = 65'536;

bool plain_text_update(const AppEvent& event)
{
    const auto* stream = std::get_if<AppEventTurnStream>(&event);
    return stream && stream->update.kind == TURN_STREAM_TEXT && !stream->update.progress;
}

bool join_queued_text(std::deque<AppEvent>& queue, const AppEvent& event)
{
    if (queue.empty() || !plain_text_update(event) || !plain_text_update(queue.back()))
        return false;
    std::string& queued = std::get<AppEventTurnStream>(queue.back()).update.text;
    const std::string& piece = std::get<AppEventTurnStream>(event).update.text;
    if (queued.size() + piece.size() > JOINED_TEXT_MAX_BYTES)
        return false;
    queued += piece;
    return true;
}

// The event at position I built from its alternative, which `part` points to and gives up.
template <size_t I>
AppEvent event_from_part(void* part)
{
    return AppEvent(std::in_place_index<I>, std::move(*static_cast<std::variant_alternative_t<I, AppEventVariant>*>(part)));
}

template <size_t... I>
constexpr std::array<AppEvent (*)(void*), sizeof...(I)> event_makers(std::index_sequence<I...>)
{
    return {&event_from_part<I>...};
}

} // namespace

AppEvent::AppEvent(const AppEvent& other) = default;
AppEvent::AppEvent(AppEvent&& other) noexcept = default;
AppEvent& AppEvent::operator=(const AppEvent& other) = default;
AppEvent& AppEvent::operator=(AppEvent&& other) noexcept = default;
AppEvent::~AppEvent() = default;

bool AppEventChannel::push(AppEvent event) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        if (!join_queued_text(m_queue, event))
            m_queue.push_back(std::move(event));
    }
    m_ready.notify_one();
    return true;
}

std::optional<AppEvent> AppEventChannel::pop() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
    if (m_queue.empty())
        return std::nullopt;
    AppEvent event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

std::optional<AppEvent> AppEventChannel::pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_until(lock, deadline, [&] { return !m_queue.empty() || m_closed; });
    if (m_queue.empty())
        return std::nullopt;
    AppEvent event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

std::optional<AppEvent> AppEventChannel::try_pop() {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return std::nullopt;
    AppEvent event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

void AppEventChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Nobody will answer the questions still queued: their askers are told so now instead
        // of waiting for a deadline.
        for (AppEvent& event : m_queue) {
            if (auto* question = std::get_if<AppEventModelQuestion>(&event); question && question->reply)
                question->reply->answer(std::nullopt);
            if (auto* question = std::get_if<AppEventModelQuestion>(&event); question && question->answers)
                question->answers.reset();
            if (auto* ask = std::get_if<AppEventPermissionAsk>(&event); ask && ask->reply)
                ask->reply->answer(agent::PermissionAnswer::deny());
        }
    }
    m_ready.notify_all();
}

bool AppEventSender::post(AppEvent event) const { return m_channel->push(std::move(event)); }

bool AppEventSender::post_part(size_t position, void* part) const
{
    static constexpr auto makers = event_makers(std::make_index_sequence<APP_EVENT_KIND_COUNT>{});
    return m_channel->push(makers[position](part));
}

void AppEventSender::attach()
{
    if (m_channel)
        m_channel->m_senders.fetch_add(1, std::memory_order_relaxed);
}

void AppEventSender::detach() noexcept
{
    if (m_channel)
        m_channel->m_senders.fetch_sub(1, std::memory_order_release);
    m_channel.reset();
}

bool app_event_post(const AppEventSender& sender, AppEvent event) { return !sender.post(std::move(event)); }

std::pair<std::shared_ptr<AppEventChannel>, AppEventSender> app_event_channel() {
    auto channel = std::make_shared<AppEventChannel>();
    return {channel, AppEventSender(channel)};
}

bool AppEventPoster::notice(std::string_view text) { return m_sender.post(AppEventNotice{std::string(text)}); }

bool AppEventPoster::account_switched(const turn::TargetLabels& labels, std::string_view notice,
                                      const std::vector<std::string>& /*tried*/) {
    // A move within a composite keeps the session on the composite; the row names the pair the
    // turn goes on with from now on, not the one that failed.
    if (!m_sender.post(AppEventActiveAccountChanged{labels.composite.value_or(labels.account),
                                                    PairInForce{labels.model, labels.account}}))
        return false;
    return notice.empty() || m_sender.post(AppEventNotice{std::string(notice)});
}

bool AppEventPoster::fallback_switched(const turn::TargetLabels& labels, std::string_view notice) {
    // The account moved to is no selection of its own: an empty name clears the one shown. The
    // row names the pair the entry answers on from now on, not the one that failed.
    if (!m_sender.post(AppEventActiveAccountChanged{labels.composite.value_or(std::string()),
                                                    PairInForce{labels.model, labels.account}}))
        return false;
    return notice.empty() || m_sender.post(AppEventNotice{std::string(notice)});
}

bool AppEventPoster::model_switched(const turn::TargetLabels& labels) {
    return m_sender.post(AppEventSettingsChanged{SettingsModelSwitch{labels.label}});
}

bool AppEventPoster::catalog_refreshed(std::string_view account) {
    return m_sender.post(AppEventModelCatalogStale{std::string(account)});
}

bool AppEventPoster::turn_wait(uint64_t deadline_ms, std::string_view notice) {
    // The running turn waits for the limit: a stall in its stream (the transcript log and the
    // turn's waiting state), and the notice on the screen.
    TurnStreamUpdate stall;
    stall.kind = TURN_STREAM_STALL;
    stall.text = std::string(notice);
    stall.resume_at_ms = deadline_ms;
    stall.limit = true;
    if (!m_sender.post(AppEventTurnStream{std::move(stall)}))
        return false;
    return m_sender.post(AppEventNotice{std::string(notice)});
}

bool AppEventPoster::turn_retry(std::string_view failure) {
    return m_sender.post(AppEventTurnStream{TurnStreamUpdate{TURN_STREAM_RETRY, std::string(failure), {}}});
}

bool AppEventPoster::compaction_done(std::string_view report) {
    return m_sender.post(AppEventNotice{std::string(report)});
}

bool AppEventPoster::pair_update(const std::vector<std::string>& texts,
                                 const std::vector<std::pair<std::string, std::string>>& asks) {
    AppEventPairHistory event{texts};
    event.asks = asks;
    return m_sender.post(std::move(event));
}

std::optional<size_t> AppEventPoster::ask(const turn::Question& question) {
    auto reply = std::make_shared<QuestionReplyCell>();
    const auto wait = m_question_wait;
    const auto deadline = std::chrono::system_clock::now() + wait;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
    const uint64_t deadline_ms = since_epoch > 0 ? static_cast<uint64_t>(since_epoch) : 0;
    if (!m_sender.post(AppEventModelQuestion{question, deadline_ms, reply_ui_end(reply), {}, nullptr}))
        return std::nullopt;
    auto answer = reply->wait_until(std::chrono::steady_clock::now() + wait);
    return answer ? *answer : std::nullopt;
}

} // namespace quarnel::session
