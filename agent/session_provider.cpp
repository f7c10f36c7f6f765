/*
 * Implements both provider interfaces by passing calls on to the connection functions, with the
 * referenced connection as their first argument. The providers hold no state of their own:
 * options, the cancel flag, the thread id and the head limit go straight to the connection.
 * Results come back in the interfaces' terms, where no text means success and a text is the
 * failure to show. The two lead_turn methods differ in how they report a connection that does not
 * lead the turn.
 */
#include "agent/session_provider.h"

#include "agent/provider_connection.h"

namespace quarnel::agent {

namespace {

// Turns the sense round: a successful result becomes an empty optional, so callers must not read a
// set value as success.
std::optional<std::string> failure_text(const ConnResult<void>& result)
{
    if (result)
        return std::nullopt;
    return connection_error_text(result.error());
}

} // namespace

ai::WireDialect ConnectionSessionProvider::wire_dialect() { return connection_wire_dialect(m_connection); }

std::optional<std::string> ConnectionSessionProvider::preflight() { return failure_text(connection_preflight(m_connection)); }

std::optional<ConnectionCapabilities> ConnectionSessionProvider::model_capabilities(std::string_view model)
{
    return connection_model_capabilities(m_connection, model);
}

void ConnectionSessionProvider::apply_request_options(const ai::RequestControls& options)
{
    connection_apply_request_options(m_connection, options);
}

std::optional<std::string> ConnectionSessionProvider::send_request(std::string_view body, TimeLimit silence_limit,
                                                                   const ChunkSink& sink)
{
    return failure_text(connection_send_request_limited(m_connection, body, silence_limit, sink));
}

std::optional<std::string> ConnectionSessionProvider::lead_turn(const RequestParts& request, ai::StreamEventSink events)
{
    auto led = connection_lead_turn(m_connection, request, events);
    if (!led)
        return connection_error_text(led.error());
    // This interface can answer only with none or a text, so "not applicable" has to travel as a
    // fixed text. Returning none here would tell the caller that the turn had been led.
    if (*led == LeadTurnOutcome::NotApplicable)
        return std::string(TEXT_LEADS_NO_TURN);
    return std::nullopt;
}

void ConnectionSessionProvider::set_cancel_flag(const ai::http::SharedFlag& flag)
{
    connection_set_cancel_flag(m_connection, flag);
}

void ConnectionSessionProvider::warm_up() { connection_warm_up(m_connection); }

void ConnectionSessionProvider::set_response_head_limit(TimeLimit limit)
{
    connection_set_response_head_limit(m_connection, limit);
}

ai::WireDialect ConnectionSideProvider::wire_dialect() { return connection_wire_dialect(m_connection); }

std::optional<std::string> ConnectionSideProvider::preflight() { return failure_text(connection_preflight(m_connection)); }

std::optional<ConnectionCapabilities> ConnectionSideProvider::model_capabilities(std::string_view model)
{
    return connection_model_capabilities(m_connection, model);
}

void ConnectionSideProvider::apply_request_options(const ai::RequestControls& options)
{
    connection_apply_request_options(m_connection, options);
}

void ConnectionSideProvider::set_cancel_flag(const ai::http::SharedFlag& flag)
{
    connection_set_cancel_flag(m_connection, flag);
}

void ConnectionSideProvider::set_thread_id(std::string_view id) { connection_set_thread_id(m_connection, id); }

std::optional<std::string> ConnectionSideProvider::send_request(std::string_view body, const ChunkSink& sink)
{
    // The side interface takes no silence limit, so this uses the plain send and not the limited
    // one that the session provider calls.
    return failure_text(connection_send_request(m_connection, body, sink));
}

std::optional<std::string> ConnectionSideProvider::send_one_off(std::string_view body, const ChunkSink& sink)
{
    return failure_text(connection_send_one_off(m_connection, body, sink));
}

SideLeadTurn ConnectionSideProvider::lead_turn(const RequestParts& request, ai::StreamEventSink events)
{
    auto led = connection_lead_turn(m_connection, request, events);
    if (!led)
        return {SideLeadTurn::Kind::Failed, connection_error_text(led.error())};
    // Kept apart from Failed, so a caller can tell that the connection leads no turns without
    // comparing texts.
    if (*led == LeadTurnOutcome::NotApplicable)
        return {SideLeadTurn::Kind::NotApplicable, {}};
    return {SideLeadTurn::Kind::Done, {}};
}

} // namespace quarnel::agent
