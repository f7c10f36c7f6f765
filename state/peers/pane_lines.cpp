// state/peers/pane_lines.cpp: the three request lines of the pane host protocol.
#include "state/peers/pane_status.h"

#include "json/writer.h"

namespace quarnel::state {
namespace {

std::string_view start_source_word(SessionStartSource source) {
    switch (source) {
    case SessionStartSource::Startup:
        return "startup";
    case SessionStartSource::New:
        return "new";
    case SessionStartSource::Resume:
        return "resume";
    }
    return "startup";
}

std::string_view state_word(PaneAgentState state) {
    switch (state) {
    case PaneAgentState::AwaitingDecision:
    case PaneAgentState::AwaitingAnswer:
        return "blocked";
    case PaneAgentState::Idle:
        return "idle";
    case PaneAgentState::Working:
        return "working";
    }
    return "idle";
}

// Opens the line and its params with the members every request shares.
void begin_request(json::JsonWriter& w, const PaneHost& registration, uint64_t seq, std::string_view method) {
    w.buffer.reserve(json::JSONW_FIRST_RESERVE);
    std::string id = registration.source + ":" + std::to_string(seq);
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_string_bytes(w, id);
    json::jsonw_key(w, "method");
    json::jsonw_string(w, method);
    json::jsonw_key(w, "params");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "pane_id");
    json::jsonw_string_bytes(w, registration.pane_id);
    json::jsonw_key(w, "source");
    json::jsonw_string_bytes(w, registration.source);
    json::jsonw_key(w, "agent");
    json::jsonw_string(w, "quarnel");
    json::jsonw_key(w, "seq");
    json::jsonw_u64(w, seq);
}

std::string end_request(json::JsonWriter& w) {
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    w.buffer.push_back('\n');
    return std::move(w.buffer);
}

} // namespace

std::string pane_report_session_line(const PaneHost& registration, uint64_t seq,
                                     const AgentStatusSnapshot& snapshot) {
    json::JsonWriter w;
    begin_request(w, registration, seq, "pane.report_agent_session");
    json::jsonw_key(w, "agent_session_id");
    json::jsonw_string_bytes(w, snapshot.agent_session_id);
    json::jsonw_key(w, "session_start_source");
    json::jsonw_string(w, start_source_word(snapshot.start_source));
    return end_request(w);
}

std::string pane_report_agent_line(const PaneHost& registration, uint64_t seq,
                                   const AgentStatusSnapshot& snapshot) {
    json::JsonWriter w;
    begin_request(w, registration, seq, "pane.report_agent");
    json::jsonw_key(w, "state");
    json::jsonw_string(w, state_word(snapshot.state));
    if (snapshot.state == PaneAgentState::AwaitingDecision || snapshot.state == PaneAgentState::AwaitingAnswer) {
        json::jsonw_key(w, "message");
        json::jsonw_string(w, snapshot.state == PaneAgentState::AwaitingDecision ? "awaiting your decision"
                                                                                 : "awaiting your answer");
    }
    if (!snapshot.agent_session_id.empty()) {
        json::jsonw_key(w, "agent_session_id");
        json::jsonw_string_bytes(w, snapshot.agent_session_id);
    }
    return end_request(w);
}

std::string pane_release_line(const PaneHost& registration, uint64_t seq) {
    json::JsonWriter w;
    begin_request(w, registration, seq, "pane.release_agent");
    return end_request(w);
}

} // namespace quarnel::state
