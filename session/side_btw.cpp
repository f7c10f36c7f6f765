// session/side_btw.cpp: the side question's connection adapter and its thread.
#include "session/side_btw.h"

#include <utility>

#include "platform/thread_start.h"

namespace quarnel::session {

namespace {

// The last dialect a side request can be written in; after it (the Cursor back end) there is
// none.
constexpr ai::WireDialect LAST_WIRE_DIALECT = ai::WireDialect::DevinConnect;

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

Result<void> btw_thread_start(SideThreadState state)
{
    return platform::thread_start_detached(BTW_THREAD_NAME, BTW_THREAD_STACK,
                                           [state = std::move(state)]() mutable { side_question_thread_run(std::move(state)); });
}

} // namespace quarnel::session
