// session/worker/side_jobs_planning.cpp: the /next and /recap jobs: what the worker checks and
// gathers around the next-step and recap requests, and the events it posts.
#include "session/worker/side_jobs.h"

#include "agent/agent_session.h"
#include "agent/compaction_summary.h"
#include "agent/exchange_helpers.h"
#include "agent/planning/recap.h"
#include "agent/planning/side_request.h"
#include "agent/planning/todo_list.h"
#include "agent/run/run_state.h"
#include "agent/run/todo_clock.h"
#include "agent/session_provider.h"
#include "session/worker/session_worker.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

bool raised(const ai::http::SharedFlag& flag)
{
    return flag && flag->load();
}

std::string ui_words(std::string_view english, std::string_view russian)
{
    return std::string(state::lang_translates_now() ? russian : english);
}

std::string cancelled_text()
{
    return ui_words("cancelled", "\xD0\xBE\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xBE");
}

bool blank(std::string_view text)
{
    return text::trim_unicode_white_space(text).empty();
}

// Errors after which asking again cannot help.
bool next_error_final(std::string_view error)
{
    for (std::string_view word : {"cancelled", "cannot generate text", "cannot be delegated",
                                  "\xD0\xBD\xD0\xB5\xD0\xBB\xD1\x8C\xD0\xB7\xD1\x8F \xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5"
                                  "\xD0\xB4\xD0\xB0\xD1\x82\xD1\x8C"})
        if (error.find(word) != std::string_view::npos)
            return true;
    return false;
}

std::vector<agent::TodoStep> todo_snapshot(agent::AgentState& agent)
{
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    if (!run.services || !run.services->todo)
        return {};
    return agent::todo_list_snapshot(*run.services->todo);
}

agent::TurnModel session_model(const agent::AgentState& agent)
{
    agent::TurnModel settings = agent.model_record;
    if (settings.name.empty())
        settings.name = agent.model;
    return settings;
}

// The standalone form, asked once more when the failure may pass.
std::expected<agent::NextStepAnswer, std::string> next_step_standalone(agent::SideRequestProvider& provider,
                                                                      agent::AgentState& agent,
                                                                      const NextStepJob& job,
                                                                      std::span<const agent::TodoStep> steps)
{
    agent::TurnModel settings = session_model(agent);
    settings.system_prompt = std::string(agent::NEXT_STEP_SYSTEM_PROMPT);
    settings.prompt_sections.clear();
    const std::vector<ai::ChatMessage> messages =
        agent::next_step_history_request(agent.history, steps, std::nullopt, job.context);
    std::expected<agent::NextStepAnswer, std::string> outcome = std::unexpected(std::string());
    for (int attempt = 0; attempt < 2; ++attempt) {
        agent::SideResult result = agent::side_request_run(provider, settings, agent.account_text, messages, job.flag,
                                                           nullptr, false, agent::SideSend::OneOff);
        if (raised(agent.stop) || raised(job.flag))
            return std::unexpected(cancelled_text());
        outcome = result ? agent::next_step_answer_parse(result->text, false)
                         : std::expected<agent::NextStepAnswer, std::string>(std::unexpected(result.error()));
        if (outcome || next_error_final(outcome.error()))
            break;
    }
    return outcome;
}

// The question asked as a continuation of the session's own request, so that the model answers
// from the whole conversation and the prompt cache serves it. The back ends that run a whole
// agent of their own never take it, nor a context that already fills 80 % of the window; a
// failure that is not a cancellation is not shown.
std::expected<agent::NextStepAnswer, std::string> next_step_in_session(agent::SideRequestProvider& provider,
                                                                      agent::AgentState& agent,
                                                                      const NextStepJob& job,
                                                                      std::span<const agent::TodoStep> steps)
{
    // The context estimate is the bytes of what fills it, four to a token; without a count of
    // the session's own items the window test has nothing to weigh and lets the request go.
    uint64_t context_bytes = 0;
    if (const Result<std::vector<agent::CompositionRow>> items = agent::agent_context_items(agent, false))
        for (const agent::CompositionRow& row : *items)
            context_bytes += row.bytes;
    if (!agent::side_job_may_fork(agent, provider.wire_dialect(), context_bytes / 4))
        return std::unexpected(std::string("the session's request cannot be forked here"));
    std::vector<ai::ChatMessage> messages = agent.history;
    agent::history_append_user_text(messages, agent::next_step_inline_request(steps, job.context));
    const agent::TurnModel settings = session_model(agent);
    const agent::SideRequestExtras extras = agent::session_side_extras(agent, provider, messages, settings);
    agent::SideResult result =
        agent::side_request_run(provider, settings, agent.account_text, messages, job.flag, &extras);
    if (raised(agent.stop) || raised(job.flag))
        return std::unexpected(cancelled_text());
    if (!result)
        return std::unexpected(std::move(result.error()));
    return agent::next_step_answer_parse(result->text, true);
}

std::expected<agent::NextStepAnswer, std::string> next_step_outcome(const NextStepJob& job, agent::AgentState& agent,
                                                                   turn::TurnConnection& connection,
                                                                   SessionWorkerState& worker)
{
    if (!connection.connection)
        return std::unexpected(connection.error);
    if (raised(agent.stop) || raised(job.flag))
        return std::unexpected(cancelled_text());
    if (agent.history.empty())
        return std::unexpected(ui_words(TEXT_NEXT_NOTHING_YET, "\xD0\x9F\xD0\xBE\xD0\xBA\xD0\xB0 \xD0\xBD\xD0\xB5\xD1"
                                                               "\x87\xD0\xB5\xD0\xB3\xD0\xBE \xD0\xBF\xD1\x80\xD0\xBE"
                                                               "\xD0\xB4\xD0\xBE\xD0\xBB\xD0\xB6\xD0\xB0\xD1\x82\xD1"
                                                               "\x8C."));
    const std::vector<agent::TodoStep> steps = todo_snapshot(agent);
    agent::ConnectionSideProvider provider(*connection.connection);
    provider.set_thread_id(agent.thread_id);
    std::expected<agent::NextStepAnswer, std::string> outcome = next_step_in_session(provider, agent, job, steps);
    if (!outcome && !raised(agent.stop) && !raised(job.flag))
        outcome = next_step_standalone(provider, agent, job, steps);
    provider.set_cancel_flag(agent.stop ? agent.stop : std::make_shared<std::atomic<bool>>(false));
    provider.set_cancel_flag(worker.side_stop);
    return outcome;
}

} // namespace

bool next_step_job(NextStepJob job, agent::AgentState& agent, turn::TurnConnection& connection,
                   SessionWorkerState& worker)
{
    if (raised(job.flag))
        return false;
    std::expected<agent::NextStepAnswer, std::string> outcome = next_step_outcome(job, agent, connection, worker);
    if (raised(job.flag))
        return false;
    AppEventNextStepReady ready;
    ready.key_app = job.session_word;
    ready.answer.request = job.number;
    if (outcome) {
        ready.answer.text = outcome->prompt;
        ready.step = std::move(*outcome);
    } else {
        ready.answer.failed = true;
        ready.answer.text = std::move(outcome.error());
    }
    return app_event_post(worker.app, std::move(ready));
}

bool recap_job(RecapJob job, agent::AgentState& agent, turn::TurnConnection& connection, SessionWorkerState& worker)
{
    worker.side_stop->store(false);
    const std::string transcript = agent::recap_session_text(agent.history, agent::RECAP_TRANSCRIPT_BUDGET);
    std::vector<std::string> messages = agent::recap_user_messages(agent.history);
    if (messages.empty())
        messages = std::move(job.user_messages);
    AppEventSideJobResult result;
    result.job_kind = uint8_t(SessionJobKind::Recap);
    result.answer.request = job.recap;
    auto fail = [&](std::string text) {
        result.answer.failed = true;
        result.answer.text = std::move(text);
        return app_event_post(worker.app, std::move(result));
    };
    if (blank(transcript) && messages.empty() && blank(job.context_text))
        return fail(std::string(state::translate_ui_text(TEXT_RECAP_NOTHING)));
    agent::RecapInput input;
    input.user_messages = std::move(messages);
    input.fallback_language = job.language;
    input.focus = job.focus;
    if (!blank(transcript) && !blank(job.context_text))
        input.session_text = std::string(text::trim_unicode_white_space(job.context_text)) + "\n\n" + transcript;
    else if (!blank(transcript))
        input.session_text = transcript;
    else
        input.session_text = job.context_text;
    if (!connection.connection)
        return fail(connection.error);
    agent::ConnectionSessionProvider provider(*connection.connection);
    std::expected<agent::Recap, std::string> recap =
        agent::recap_request(provider, session_model(agent).name, agent.account_text, input, worker.side_stop);
    provider.set_cancel_flag(worker.side_stop);
    if (!recap)
        return fail(std::move(recap.error()));
    result.answer.text = std::move(recap->body);
    result.answer.items.push_back(std::move(recap->headline));
    return app_event_post(worker.app, std::move(result));
}

} // namespace quarnel::session
