#include "agent/goals/goal_json.h"

#include "json/reader.h"
#include "json/text.h"

namespace quarnel::agent {

std::string_view goal_state_word(GoalRunState state)
{
    switch (state) {
    case GoalRunState::Pursuing: return "pursuing";
    case GoalRunState::Met: return "met";
    case GoalRunState::NotMet: return "not_met";
    case GoalRunState::Stopped: return "stopped";
    }
    return "stopped";
}

void goal_request_write_json(const GoalRequest& r, json::JsonWriter& w)
{
    json::jsonw_key(w, "text");
    json::jsonw_string_bytes(w, r.text);
    if (r.check) {
        json::jsonw_key(w, "check");
        json::jsonw_string_bytes(w, *r.check);
    }
    // The ceilings are always written, 0 for none. The engine's runs are never priced, so the
    // money ceiling cannot hold there, whatever the settings gave.
    json::jsonw_key(w, "turns");
    json::jsonw_u64(w, r.turns.value_or(0));
    json::jsonw_key(w, "minutes");
    json::jsonw_u64(w, r.minutes.value_or(0));
    json::jsonw_key(w, "dollars");
    json::jsonw_string(w, "unpriced");
}

void goal_status_write_json(const GoalRunStatus& s, json::JsonWriter& w)
{
    json::jsonw_key(w, "state");
    json::jsonw_string(w, goal_state_word(s.state));
    json::jsonw_key(w, "turn");
    json::jsonw_u64(w, s.turn);
    json::jsonw_key(w, "ran_ms");
    json::jsonw_u64(w, s.ran_ms);
    json::jsonw_key(w, "queued_ms");
    json::jsonw_u64(w, s.queued_ms);
    if (!s.why.empty()) {
        json::jsonw_key(w, "why");
        json::jsonw_string_bytes(w, s.why);
    }
}

namespace {

// The error message of one JSON object text, if it has one.
std::optional<std::string> message_of_body(std::string_view body)
{
    json::JsonReader reader(body);
    if (reader.peek() != '{')
        return std::nullopt;
    if (!json::json_begin_object(reader))
        return std::nullopt;
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        const bool is_error = json::json_key_equals(**key, "error");
        const bool is_message = json::json_key_equals(**key, "message");
        const auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::nullopt;
        if (is_error) {
            if (auto text = json::json_parse_string_document(*raw))
                return text;
            if (auto inner = json::json_object_get_string(*raw, "message"); inner && !inner->empty())
                return inner;
        } else if (is_message) {
            if (auto text = json::json_parse_string_document(*raw))
                return text;
        }
    }
}

} // namespace

std::string goal_provider_error_text(std::string_view text)
{
    // Bounded: at most one attempt per opening brace, and the text is finite.
    for (size_t brace = text.find('{'); brace != std::string_view::npos; brace = text.find('{', brace + 1))
        if (auto message = message_of_body(text.substr(brace))) {
            // Lines the program added after the body (a hint, the models a key sees) stay.
            json::JsonReader reader(text.substr(brace));
            if (json::json_skip_value(reader)) {
                const std::string_view after = text.substr(brace + reader.position());
                if (const size_t line = after.find('\n'); line != std::string_view::npos)
                    *message += after.substr(line);
            }
            return *message;
        }
    return std::string(text);
}

} // namespace quarnel::agent
