// session/worker/side_jobs.cpp: the role draft and the follow-up jobs around their requests.
#include "session/worker/side_jobs.h"

#include "agent/planning/side_request.h"
#include "agent/session_provider.h"
#include "agent/side/follow_ups.h"
#include "agent/side/role_draft.h"
#include "agent/side/side_settings.h"
#include "agent/request_assembly.h"
#include "platform/error.h"
#include "session/worker/agent_operations.h"
#include "session/worker/session_worker.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

bool side_raised(const ai::http::SharedFlag& flag)
{
    return flag && flag->load();
}

bool side_russian()
{
    return state::lang_translates_now();
}

std::string side_cancelled_text()
{
    return side_russian() ? "отменено" : "cancelled";
}

ai::http::SharedFlag side_lowered()
{
    return std::make_shared<std::atomic<bool>>(false);
}

// The terminal is given back before the program ends.
[[noreturn]] void side_unreachable()
{
    fatal("internal error: entered unreachable code: only follow-ups and recap jobs are routed here");
}

// The session's connection for a side request, its interrupt flag left on the worker's side-job
// flag afterwards; none for the no-provider connection.
class SideConnection {
public:
    SideConnection(turn::TurnConnection& connection, const ai::http::SharedFlag& side_flag)
        : m_side_flag(side_flag)
    {
        if (connection.connection)
            m_provider.emplace(*connection.connection);
    }
    ~SideConnection()
    {
        if (m_provider)
            m_provider->set_cancel_flag(m_side_flag);
    }
    SideConnection(const SideConnection&) = delete;
    SideConnection& operator=(const SideConnection&) = delete;
    agent::ConnectionSideProvider* get() { return m_provider ? &*m_provider : nullptr; }

private:
    std::optional<agent::ConnectionSideProvider> m_provider;
    ai::http::SharedFlag m_side_flag;
};

RequestAnswer side_answer(uint64_t request, std::expected<std::vector<std::string>, std::string> outcome)
{
    RequestAnswer answer;
    answer.request = request;
    if (outcome) {
        answer.items = std::move(*outcome);
    } else {
        answer.failed = true;
        answer.text = std::move(outcome.error());
    }
    return answer;
}

bool usage_is_empty(const ai::Usage& usage)
{
    return usage == ai::Usage{};
}

// The draft's text or its error, steps 2 to 9.
std::expected<std::string, std::string> role_draft_outcome(RoleDraftJob& job, agent::AgentState& agent,
                                                           turn::TurnConnection& connection,
                                                           SessionWorkerState& worker)
{
    const bool russian = side_russian();
    if (agent_model_key(agent) != job.model_label)
        return std::unexpected(std::string(russian ? "Модель или аккаунт черновика роли изменились."
                                                   : TEXT_ROLE_DRAFT_MODEL_CHANGED));
    if (!connection.connection)
        return std::unexpected(connection.error);
    if (side_raised(agent.stop) || side_raised(job.flag))
        return std::unexpected(side_cancelled_text());
    if (text::trim_unicode_white_space(job.seed).empty())
        return std::unexpected(std::string(russian ? "Сначала опишите роль." : TEXT_ROLE_DRAFT_NO_SEED));

    SideConnection side(connection, worker.side_stop);
    // A back end with side-request defaults of its own (claude-code) drafts from them while the
    // session is still on it; otherwise the session's model record.
    const bool on_defaults = worker.side_defaults && agent::account_provider(agent.account_text) == "claude-code";
    agent::TurnModel settings = on_defaults ? agent::side_request_turn_model(*worker.side_defaults) : agent.model_record;
    if (settings.name.empty())
        settings.name = agent.model;
    settings.system_prompt = std::string(agent::ROLE_DRAFT_INSTRUCTION);
    const std::vector<ai::ChatMessage> messages =
        agent::role_draft_request_write(job.seed, job.previous, job.clarification);
    agent::SideResult result = agent::side_request_run(*side.get(), settings, agent.account_text, messages, job.flag,
                                                       nullptr, false, agent::SideSend::OneOff);
    side.get()->set_cancel_flag(agent.stop ? agent.stop : side_lowered());
    if (result && !usage_is_empty(result->usage)) {
        if (!worker.side_usage)
            worker.side_usage.emplace();
        ai::usage_add(*worker.side_usage, result->usage);
    }
    if (side_raised(agent.stop) || side_raised(job.flag))
        return std::unexpected(side_cancelled_text());
    if (!result)
        return std::unexpected(agent::role_draft_stream_check(result.error()));
    std::expected<std::string, std::string> checked = agent::role_draft_text_check(result->text);
    if (!checked)
        return checked;
    const size_t seed_feed = job.seed.find('\n');
    if (seed_feed != std::string::npos) {
        const std::string_view name = std::string_view(job.seed).substr(0, seed_feed);
        const size_t draft_feed = checked->find('\n');
        if (draft_feed == std::string::npos || std::string_view(*checked).substr(0, draft_feed) != name)
            return std::unexpected(std::string(russian ? "В черновике изменено заданное имя роли."
                                                       : TEXT_ROLE_DRAFT_RENAMED));
    }
    return checked;
}

bool role_draft_job(RoleDraftJob job, agent::AgentState& agent, turn::TurnConnection& connection,
                    SessionWorkerState& worker)
{
    if (side_raised(job.flag))
        return false;
    std::expected<std::string, std::string> outcome = role_draft_outcome(job, agent, connection, worker);
    // The usage of this and any earlier side request is told once, before the result.
    if (std::optional<ai::Usage> usage = std::exchange(worker.side_usage, std::nullopt);
        usage && !usage_is_empty(*usage)) {
        const std::string in = std::to_string(usage->input);
        const std::string out = std::to_string(usage->output);
        const std::string line = side_russian()
                                     ? "Черновик роли \xC2\xB7 " + in + " входных, " + out + " выходных токенов"
                                     : "Role draft \xC2\xB7 " + in + " input, " + out + " output tokens";
        if (app_event_post(worker.app, AppEventNotice{line}))
            return true;
    }
    if (side_raised(job.flag))
        return false;
    AppEventRoleDrafting result;
    result.job = job.draft;
    result.kind = outcome ? 0 : 1;
    result.text = outcome ? std::move(*outcome) : std::move(outcome.error());
    return app_event_post(worker.app, std::move(result));
}

std::expected<std::vector<std::string>, std::string> follow_ups_run(agent::AgentState& agent,
                                                                   turn::TurnConnection& connection,
                                                                   SessionWorkerState& worker,
                                                                   std::optional<uint8_t> count,
                                                                   const std::vector<std::string>& shown,
                                                                   const ai::http::SharedFlag& flag)
{
    if (!connection.connection)
        return std::unexpected(connection.error);
    SideConnection side(connection, worker.side_stop);
    return agent::follow_ups_generate(agent, *side.get(), count, shown, flag);
}

} // namespace

bool worker_side_jobs(SessionJob job, agent::AgentState& agent, turn::TurnConnection& connection,
                      SessionWorkerState& worker)
{
    switch (job.kind) {
    case SessionJobKind::RoleDraft:
        if (auto* draft = std::get_if<RoleDraftJob>(&job.payload))
            return role_draft_job(std::move(*draft), agent, connection, worker);
        return false;
    case SessionJobKind::FollowUps: {
        worker.side_stop->store(false);
        const auto* asked = std::get_if<FollowUpsJob>(&job.payload);
        const FollowUpsJob request = asked ? *asked : FollowUpsJob{};
        const ai::http::SharedFlag flag = agent.stop ? agent.stop : side_lowered();
        return app_event_post(worker.app, AppEventFollowUpsResult{side_answer(
                                              0, follow_ups_run(agent, connection, worker, request.count,
                                                                request.shown, flag))});
    }
    case SessionJobKind::AnswerFollowUps: {
        const auto* under = std::get_if<AnswerFollowUpsJob>(&job.payload);
        if (!under || side_raised(under->flag) || side_raised(worker.side_stop) || !connection.connection)
            return false;
        if (app_event_post(worker.app, AppEventFollowUpsDue{{std::to_string(under->answer)}}))
            return true;
        auto outcome = follow_ups_run(agent, connection, worker, std::nullopt, {}, under->flag);
        if (side_raised(under->flag) || side_raised(worker.side_stop))
            return false;
        // Follow-ups under an answer never report a failure: the list is empty.
        return app_event_post(worker.app,
                              AppEventFollowUpsList{outcome ? std::move(*outcome) : std::vector<std::string>{}, under->answer});
    }
    case SessionJobKind::FollowUpsAgain: {
        const auto* again = std::get_if<FollowUpsAgainJob>(&job.payload);
        if (!again || side_raised(again->flag))
            return false;
        auto outcome = follow_ups_run(agent, connection, worker, std::nullopt, again->shown, again->flag);
        if (side_raised(again->flag))
            return false;
        return app_event_post(worker.app, AppEventFollowUpsReady{side_answer(again->answer, std::move(outcome))});
    }
    case SessionJobKind::NextStep:
        if (auto* next = std::get_if<NextStepJob>(&job.payload))
            return next_step_job(std::move(*next), agent, connection, worker);
        return false;
    case SessionJobKind::Recap: {
        auto* recap = std::get_if<RecapJob>(&job.payload);
        return recap_job(recap ? std::move(*recap) : RecapJob{}, agent, connection, worker);
    }
    default:
        side_unreachable();
    }
}

} // namespace quarnel::session
