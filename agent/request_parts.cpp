#include "agent/request_parts.h"

#include "agent/provider_connection.h"
#include "agent/request_prepare.h"
#include "ai/cursor/turn.h"
#include "state/models/model_ref.h"

namespace quarnel::agent {

RequestParts request_parts_of(const PreparedRequest& prepared, const TurnModel& model, std::string_view account,
                              std::span<const ai::ChatMessage> history, const ai::RequestControls* controls)
{
    RequestParts parts;
    parts.controls = controls;
    parts.model = state::model_ref_split(model.name).name;
    parts.provider = account_provider(account);
    parts.system_prompt = prepared.system_prompt;
    parts.system_split = prepared.system_split;
    parts.history = history;
    parts.tools = prepared.tools;
    parts.server_search_on = prepared.server_search_on;
    parts.temperature = model.temperature;
    parts.top_p = model.top_p;
    parts.context_clearing = prepared.context_clearing ? &*prepared.context_clearing : nullptr;
    parts.foreign_thinking = prepared.foreign_thinking;
    return parts;
}

void connection_conversation_reset(HttpProvider& http) { ai::cursor::cursor_conversation_reset(http.config); }

ConnResult<LeadTurnOutcome> delegated_turn_request_run(RequestAssemblyState& state, TurnModel& model,
                                                       const RequestPrepareInputs& in,
                                                       std::optional<uint32_t>& lowered_cap,
                                                       const ai::RequestControls* controls,
                                                       ProviderConnection& connection, bool reset_asked,
                                                       std::string_view thread_id, ai::StreamEventSink events)
{
    RequestPrepareInputs own = in;
    own.dialect = std::nullopt;
    const PreparedRequest prepared = request_prepare(state, model, own, lowered_cap);

    const bool reset = std::exchange(state.connection_reset_mark, false) || reset_asked;
    if (auto* http = std::get_if<HttpProvider>(&connection.kind)) {
        if (reset)
            connection_conversation_reset(*http);
        if (controls)
            connection_apply_request_options(connection, *controls);
    }
    connection_set_thread_id(connection, thread_id);
    if (!std::holds_alternative<HttpProvider>(connection.kind))
        return LeadTurnOutcome::NotApplicable;

    ai::RequestControls sent = controls ? *controls : ai::RequestControls{};
    if (!sent.max_tokens && prepared.output_limit != 0)
        sent.max_tokens = prepared.output_limit;
    RequestParts parts = request_parts_of(prepared, model, in.account, in.history, &sent);
    parts.thread_id = thread_id;
    return connection_lead_turn(connection, parts, events);
}

} // namespace quarnel::agent
