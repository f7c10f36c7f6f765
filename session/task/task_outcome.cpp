/*
 * Turns a finished subagent state into an outcome, an event and the rendered answer.
 * task_result_finish drives it: it has task_outcome_final classify the state, sends the event made
 * from that outcome, then renders the same outcome. The outcome's status word links the steps, as
 * the event's kind is parsed back from it.
 */
#include "session/task/task_outcome.h"

#include "agent/tasks/outcome_line.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

// `ok` decides between answer and error, `kind` gives the status word; the two are independent, so
// an answer can still be marked Dropped.
agent::TaskOutcome outcome_of(bool ok, std::string text, agent::OutcomeKind kind,
                              std::optional<std::string> ask = std::nullopt)
{
    agent::TaskOutcome outcome;
    outcome.kind = ok ? agent::TaskOutcome::Kind::Answer : agent::TaskOutcome::Kind::Error;
    outcome.text = std::move(text);
    outcome.status = std::string(agent::outcome_kind_word(kind));
    outcome.question = std::move(ask);
    return outcome;
}

std::optional<agent::OutcomeKind> kind_of_word(std::string_view word) { return agent::outcome_kind_parse(word); }

} // namespace

// The order of the tests decides: never started, idle, closing outcome line, failure, leading
// outcome line, empty answer, then the time ceiling.
agent::TaskOutcome task_outcome_final(TaskState& state)
{
    if (state.way == TaskWay::Ended)
        return outcome_of(false, state.ended_text, agent::OutcomeKind::Failed);
    // Without a closing outcome line the whole answer is marked as forwarded before the trim: 120
    // bytes of answer set the mark to 120.
    const bool ends_with_outcome = task_answer_ends_with_outcome(state);
    if (!ends_with_outcome)
        state.forwarded = state.answer.size();
    task_answer_trim(state);
    const bool idle = state.last_error && state.last_error->starts_with(TASK_IDLE_PREFIX);
    const bool ceiling = state.ceiling_passed;
    std::expected<std::string, std::string> result = task_state_finish(state);
    const bool ok = result.has_value();
    std::string text = ok ? std::move(*result) : std::move(result.error());
    // Comes before the outcome lines are read, so an idle child's own claim does not count.
    if (idle)
        return outcome_of(ok, std::move(text), agent::OutcomeKind::Dropped);
    if (ok && ends_with_outcome)
        if (std::optional<agent::OutcomeTag> tag = agent::read_outcome_tag(text))
            return outcome_of(true, std::move(tag->text), tag->kind, std::move(tag->ask));
    if (!ok)
        return outcome_of(false, std::move(text), agent::OutcomeKind::Failed);
    // The outcome line the parent is handed, written by the subagent itself: it is taken, not
    // repeated.
    if (!ceiling)
        if (std::optional<agent::OutcomeTag> lead = agent::read_outcome_lead(text))
            return outcome_of(true, std::move(lead->text), lead->kind, std::move(lead->ask));
    if (text == "subagent finished but answered nothing" || text::trim_unicode_white_space(text).empty())
        return outcome_of(true, std::move(text), agent::OutcomeKind::Dropped);
    // Past the ceiling a leading outcome line was not read either, so such text ends as Blocked.
    return outcome_of(true, std::move(text), ceiling ? agent::OutcomeKind::Blocked : agent::OutcomeKind::Ready);
}

agent::TaskEvent task_outcome_event(const agent::TaskOutcome& outcome, std::string call_id)
{
    agent::ProgressOutcome event;
    event.id = std::move(call_id);
    // A status word that does not parse is reported as Failed.
    event.kind = kind_of_word(outcome.status).value_or(agent::OutcomeKind::Failed);
    event.ask = outcome.question;
    return agent::TaskEvent(agent::ProgressEvent(std::move(event)));
}

agent::TaskToolResult task_result_finish(const std::vector<std::string>& call_ids, size_t index, TaskState& state,
                                         const TaskEventSink& sink)
{
    // Noted before the state is finished, which works on the state in place.
    const bool ran = state.way != TaskWay::Ended;
    const agent::TaskOutcome outcome = task_outcome_final(state);
    // An index past the ids still sends its event, with an empty id.
    if (ran && sink)
        sink(index, task_outcome_event(outcome, index < call_ids.size() ? call_ids[index] : std::string()));
    return agent::task_outcome_render(outcome);
}

} // namespace quarnel::session
