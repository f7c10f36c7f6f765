// session/worker/side_question_thread.cpp: the side-question queue, the snapshot slot's delivery
// and wait, and the thread's loop over its requests.
#include "session/worker/side_question_thread.h"

#include "agent/agent_session.h"
#include "agent/request_prepare.h"


#include <limits>

namespace quarnel::session {

namespace {

// Takes side questions one at a time from a locked queue, obtains a snapshot of the conversation
// for each, runs the preparation and the model step, and posts the outcome as events. Snapshots
// come through a shared slot: the thread notes the slot's counter, asks for a delivery and sleeps
// until the counter has risen. The last preparation is kept in the thread's own state, which needs
// no lock, whereas the queue and the slot are used under theirs. Closing the queue ends the loop
// once the requests already in it have been taken.
AppEventSideAnswer side_event(uint8_t step, uint32_t number, bool failed, std::string text)
{
    AppEventSideAnswer event;
    event.step = step;
    event.answer.request = number;
    event.answer.failed = failed;
    event.answer.text = std::move(text);
    return event;
}

// The snapshot for the request, or the failure to report.
std::expected<SideSnapshot, std::string> snapshot_obtain(SideThreadState& state, const SideQuestionRequest& request)
{
    SideSnapshotSlot& slot = *state.slot;
    std::unique_lock hold(slot.lock);
    // Reuse works only if the slot holds a snapshot. An empty slot or a delivered error falls
    // through to a fresh request. The snapshot is copied out, so a later delivery may replace the
    // slot's content.
    if (request.reuse_snapshot && slot.content)
        if (const auto* kept = std::get_if<SideSnapshot>(&*slot.content))
            return *kept;
    // Read before asking, so that a delivery made while the lock is free is not missed. If the
    // counter is 3 here and the delivery makes it 4 before the lock is taken again, the wait's
    // condition already holds and it returns at once.
    const uint64_t before = slot.counter;
    // The UI takes the slot's lock to deliver: it is not held while asking.
    hold.unlock();
    if (!state.request_snapshot || !state.request_snapshot())
        return std::unexpected(std::string(TEXT_SIDE_CLOSING));
    hold.lock();
    // A delivery for an earlier request leaves the counter where this wait began.
    const bool came = slot.delivered.wait_for(hold, state.snapshot_wait,
                                              [&] { return slot.counter > before && slot.content.has_value(); });
    if (!came)
        return std::unexpected(std::string(TEXT_SIDE_LATE));
    if (const auto* error = std::get_if<std::string>(&*slot.content))
        return std::unexpected(*error);
    return std::get<SideSnapshot>(*slot.content);
}

// The steady clock is not moved by changes to the wall time. A negative count is turned into 0
// because the cast to unsigned would make it a huge number.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point since)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    return ms.count() < 0 ? 0 : uint64_t(ms.count());
}

// A request found withdrawn before the step ends silently, with no event at all. From then on the
// flag is the step's to watch, and whatever it returns is posted.
void side_question_answer(SideThreadState& state, SideQuestionRequest request)
{
    const auto started = std::chrono::steady_clock::now();
    // A request withdrawn while it waited in the queue asks the UI for nothing.
    if (request.cancel && request.cancel->load())
        return;
    std::expected<SideSnapshot, std::string> snapshot = snapshot_obtain(state, request);
    if (!snapshot) {
        (void)app_event_post(state.app, side_event(SIDE_STEP_FAILED, request.number, true, std::move(snapshot.error())));
        return;
    }
    // Tested again because obtaining the snapshot can take as long as `snapshot_wait`, and the
    // question may have been withdrawn meanwhile.
    if (request.cancel && request.cancel->load())
        return;
    // The whole text is the cache key, so several questions about an unchanged conversation share
    // one preparation. Only a success is stored; after anything else the next question tries
    // again.
    if (!state.prepared_text || *state.prepared_text != snapshot->conversation) {
        std::optional<std::expected<SidePrepared, std::string>> made =
            state.prepare ? state.prepare(snapshot->conversation) : std::nullopt;
        if (made && *made) {
            state.prepared = std::move(**made);
            state.prepared_text = snapshot->conversation;
        } else {
            // Text and handle are cleared together. A handle left behind would reach the step with
            // a conversation it was not made from.
            state.prepared.reset();
            state.prepared_text.reset();
            if (made)
                (void)app_event_post(state.app,
                                     side_event(SIDE_STEP_FAILED, request.number, true, std::move(made->error())));
        }
    }
    // The values are given by position and must follow the order of SideProgress's fields.
    SideProgress progress{state.app, request.number, {}, started, true};
    SideStepResult result = state.step ? state.step(request, state.prepared, *snapshot, state.cwd, request.cancel, progress)
                                       : std::unexpected(Error::not_available("the side question's model step").message());
    // Text the step gathered without posting goes out before the closing event, so the window has
    // it when the answer ends.
    if (!progress.collected.empty())
        progress.post(side_event(SIDE_STEP_TEXT, request.number, false, std::move(progress.collected)));
    // A failed post during the step or just above means nobody receives events any more, so
    // neither an answer nor a failure is sent.
    if (!progress.can_post)
        return;
    if (!result) {
        (void)app_event_post(state.app, side_event(SIDE_STEP_FAILED, request.number, true, std::move(result.error())));
        return;
    }
    // The tag becomes the event's step number. A finished answer thus arrives as 0 or 1, apart
    // from streamed text at 4 and failure at 6.
    AppEventSideAnswer answer = side_event(result->tag, request.number, false, std::move(result->text));
    answer.answer.items = std::move(result->items);
    answer.usage = result->usage;
    answer.model = snapshot->model;
    answer.account = snapshot->account;
    answer.ending = result->ending;
    answer.wanted_tool = std::move(result->wanted_tool);
    answer.question = request.question;
    // Counted from before the snapshot was asked for, so it includes that wait but not the time
    // spent in the queue.
    answer.elapsed_ms = elapsed_ms(started);
    (void)app_event_post(state.app, std::move(answer));
}

} // namespace

// Builds two forms of the history in one pass: a labelled text and a list of messages. User "a"
// followed by assistant "b" and assistant "c" gives three labelled paragraphs, but only two
// messages, "a" and "b\nc". The dialect, the tools and their context stay unset here;
// side_question_publish fills them in.
SideSnapshot side_snapshot_of(const agent::AgentState& agent)
{
    SideSnapshot snapshot;
    for (const ai::ChatMessage& message : agent.history) {
        std::string said;
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* text = std::get_if<ai::TextBlock>(&block); text && !text->text.empty())
                said += (said.empty() ? "" : "\n") + text->text;
        // A message without text, such as one holding only tool calls, would leave a bare label
        // and an empty block. Skipping it also lets the texts on either side of it join.
        if (said.empty())
            continue;
        if (!snapshot.conversation.empty())
            snapshot.conversation += "\n\n";
        snapshot.conversation += message.role == ai::Role::User ? "Human: " : "Assistant: ";
        snapshot.conversation += said;
        // A turn's texts split by its tool exchanges join again: the roles alternate.
        if (!snapshot.messages.empty() && snapshot.messages.back().role == message.role) {
            // This `get` cannot throw: each message in the list was pushed below with exactly one
            // text block.
            auto& last = std::get<ai::TextBlock>(snapshot.messages.back().blocks.back());
            last.text += "\n" + said;
        } else {
            // `said` is moved only here, after the labelled text has taken its copy.
            snapshot.messages.push_back(ai::ChatMessage{message.role, {ai::TextBlock{std::move(said)}}});
        }
    }
    // The person's duties reach the side question as they reach the session's own requests.
    snapshot.system_prompt = agent.turn_scratch ? agent::session_side_instructions(agent.turn_scratch->assembly,
                                                                                   agent.model_record.system_prompt,
                                                                                   agent.model_record.prompt_sections)
                                                : agent.model_record.system_prompt;
    const std::string& account = agent.account_text;
    snapshot.first = account.empty() ? agent.model : agent.model + "@" + account;
    // For model `m` and account `prov/me`, the label is `m@prov/me` and the provider part `prov`.
    // Without a slash `find` gives npos and the whole account is kept.
    snapshot.second = account.substr(0, account.find('/'));
    snapshot.model = agent.model;
    snapshot.account = account;
    if (agent.turn_scratch)
        snapshot.options = agent.turn_scratch->last_request_controls;
    return snapshot;
}

// The lock is held through the send, so the UI cannot empty the slot while the sender is in use. A
// value returned by `send` means that it failed, hence the negation.
bool snapshot_request_post(SideJobSlot& slot)
{
    const std::lock_guard hold(slot.lock);
    if (!slot.sender)
        return false;
    return !slot.sender->send(SessionJob::of(SessionJobKind::SideQuestion)).has_value();
}

// The lock is released before the notify, so the woken thread does not at once block on it.
bool SideQuestionQueue::send(SideQuestionRequest request)
{
    {
        const std::lock_guard hold(m_lock);
        if (m_closed)
            return false;
        m_queue.push_back(std::move(request));
    }
    m_ready.notify_one();
    return true;
}

// Closing does not discard what is queued: the remaining requests are still handed out. After the
// wait an empty queue can only mean a closed one.
std::optional<SideQuestionRequest> SideQuestionQueue::receive()
{
    std::unique_lock hold(m_lock);
    m_ready.wait(hold, [&] { return m_closed || !m_queue.empty(); });
    if (m_queue.empty())
        return std::nullopt;
    SideQuestionRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    return request;
}

void SideQuestionQueue::close()
{
    {
        // Setting the flag under the lock keeps the receiver from testing it, missing the notify
        // and then sleeping for good.
        const std::lock_guard hold(m_lock);
        m_closed = true;
    }
    m_ready.notify_all();
}

// Counter and content change under one lock, so a waiter that sees the new count also sees its
// content. An error raises the count too, which ends the wait early instead of letting it run out.
void side_snapshot_deliver(SideSnapshotSlot& slot, std::variant<SideSnapshot, std::string> content)
{
    {
        const std::lock_guard hold(slot.lock);
        ++slot.counter;
        slot.content = std::move(content);
    }
    slot.delivered.notify_all();
}

// app_event_post answers true when the event could not be delivered. The first such answer is
// remembered, and later calls return false without trying again.
bool SideProgress::post(AppEventSideAnswer event)
{
    if (!can_post)
        return false;
    can_post = !app_event_post(app, std::move(event));
    return can_post;
}

// Takes the state by value, so the thread owns it until the loop ends. `queue` must not be null.
void side_question_thread_run(SideThreadState state)
{
    while (std::optional<SideQuestionRequest> request = state.queue->receive())
        side_question_answer(state, std::move(*request));
}

} // namespace quarnel::session
