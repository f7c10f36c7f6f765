#include "core/agent/progress.h"

namespace quarnel::core {

ProgressNested::ProgressNested(std::optional<std::string> id, ProgressEvent inner)
    : id(std::move(id)), inner(std::make_unique<ProgressEvent>(std::move(inner)))
{
}

ProgressNested::ProgressNested(const ProgressNested& other)
    : id(other.id), inner(other.inner ? std::make_unique<ProgressEvent>(*other.inner) : nullptr)
{
}

ProgressNested& ProgressNested::operator=(const ProgressNested& other)
{
    if (this != &other) {
        id = other.id;
        // The new event is built before the old one is released, so `other` may even live inside
        // the event being replaced.
        inner = other.inner ? std::make_unique<ProgressEvent>(*other.inner) : nullptr;
    }
    return *this;
}

// Destroying the pointer needs ProgressEvent to be a complete type at this point.
ProgressNested::~ProgressNested() = default;

bool ProgressNested::operator==(const ProgressNested& other) const
{
    if (id != other.id || bool(inner) != bool(other.inner))
        return false;
    // Past the check above both events are present or both absent, so the dereference is valid;
    // contents are compared, not addresses.
    return !inner || *inner == *other.inner;
}

std::string_view outcome_kind_word(OutcomeKind kind)
{
    switch (kind) {
    case OutcomeKind::Ready: return "ready";
    case OutcomeKind::Blocked: return "blocked";
    case OutcomeKind::Failed: return "failed";
    case OutcomeKind::Dropped: return "dropped";
    case OutcomeKind::Waiting: return "waiting";
    }
    // Reached only by a value outside the enumerators, which reads as a failure.
    return "failed";
}

std::string_view todo_state_word(TodoState state)
{
    switch (state) {
    case TodoState::Todo: return "todo";
    case TodoState::Doing: return "doing";
    case TodoState::Done: return "done";
    case TodoState::Blocked: return "blocked";
    }
    return "todo";
}

void todo_steps_write_json(const std::vector<TodoStep>& steps, json::JsonWriter& w)
{
    json::jsonw_begin_array(w);
    for (const TodoStep& step : steps) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "id");
        json::jsonw_u64(w, step.id);
        json::jsonw_key(w, "text");
        json::jsonw_string_bytes(w, step.text);
        json::jsonw_key(w, "state");
        json::jsonw_string(w, todo_state_word(step.state));
        // Optional fields are left out rather than written as null. The tests below look at
        // presence, not value, so a count of zero still appears as "tokens":0.
        if (!step.set_by.empty()) {
            json::jsonw_key(w, "by");
            json::jsonw_string_bytes(w, step.set_by);
        }
        if (step.started_ms) {
            json::jsonw_key(w, "started_ms");
            json::jsonw_u64(w, *step.started_ms);
        }
        if (step.finished_ms) {
            json::jsonw_key(w, "finished_ms");
            json::jsonw_u64(w, *step.finished_ms);
        }
        if (step.tokens) {
            json::jsonw_key(w, "tokens");
            json::jsonw_u64(w, *step.tokens);
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
}

} // namespace quarnel::core
