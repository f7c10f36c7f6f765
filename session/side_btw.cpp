// session/side_btw.cpp: the side question's connection adapter and its thread.
#include "session/side_btw.h"

#include <utility>

#include "state/lang/lang.h"
#include "platform/thread_start.h"

namespace quarnel::session {

namespace {

// The last dialect a side request can be written in; after it (the Cursor back end) there is
// none.
constexpr ai::WireDialect LAST_WIRE_DIALECT = ai::WireDialect::DevinConnect;

void listener_forward(void* context, ai::SideOutputKind kind, std::string_view text)
{
    const auto& listener = *static_cast<const std::function<void(ai::SideOutputKind, std::string_view)>*>(context);
    if (listener)
        listener(kind, text);
}

} // namespace

std::optional<std::string> SessionSideConnection::preflight() { return m_provider.preflight(); }

std::optional<ai::WireDialect> SessionSideConnection::wire_dialect()
{
    const ai::WireDialect dialect = m_provider.wire_dialect();
    if (dialect > LAST_WIRE_DIALECT)
        return std::nullopt;
    return dialect;
}

void SessionSideConnection::apply_request_options(const ai::RequestControls& controls)
{
    m_provider.apply_request_options(controls);
}

void SessionSideConnection::set_cancel_flag(const ai::http::SharedFlag& flag) { m_provider.set_cancel_flag(flag); }

std::optional<std::string> SessionSideConnection::send_request(std::string_view body,
                                                               std::chrono::nanoseconds time_limit,
                                                               const ai::SideChunkSink& sink)
{
    return m_provider.send_request(body, agent::TimeLimit(time_limit), sink);
}

std::optional<ai::SideQuestionResult> btw_result_take(BtwResultCell& cell)
{
    std::lock_guard lock(cell.mutex);
    return std::exchange(cell.result, std::nullopt);
}

void btw_job_run(BtwJob job, BtwResultCell& cell)
{
    ai::SideQuestionResult result;
    if (!job.provider) {
        result.error = std::string(agent::TEXT_PROVIDER_NOT_AT_HAND);
    } else {
        SessionSideConnection connection(*job.provider);
        ai::SideToolContext tools;
        if (job.tools_dir)
            tools = ai::SideToolContext{*job.tools_dir, job.tool_runner.get()};
        const ai::SideListener listener{&job.listener, listener_forward};
        ai::side_question_step(result, connection, job.question, job.tools_dir ? &tools : nullptr, job.cancel, listener);
    }
    // The cell is read to be shown: the step's own texts in the person's language.
    if (result.error)
        result.error = std::string(state::translate_message(state::lang_translates_now(), *result.error));
    std::lock_guard lock(cell.mutex);
    cell.result = std::move(result);
}

std::shared_ptr<BtwResultCell> btw_thread_start(BtwJob job)
{
    auto cell = std::make_shared<BtwResultCell>();
    // A thread the system refuses leaves the cell empty: the UI shows no answer for a question
    // that never ran.
    (void)platform::thread_start_detached(BTW_THREAD_NAME, BTW_THREAD_STACK,
                                          [job = std::move(job), cell]() mutable { btw_job_run(std::move(job), *cell); });
    return cell;
}

} // namespace quarnel::session
