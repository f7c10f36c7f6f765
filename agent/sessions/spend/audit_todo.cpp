#include "agent/sessions/spend/audit_todo.h"

#include "json/reader.h"

#include <algorithm>
#include <mutex>

namespace quarnel::agent {

namespace {

constexpr size_t AUDIT_TODO_STEPS_MAX = 1000;

const TodoStep* audit_todo_match(const std::vector<TodoStep>& list, const AuditSentStep& step)
{
    if (step.id != 0) {
        const auto at = std::ranges::find(list, step.id, &TodoStep::id);
        return at == list.end() ? nullptr : &*at;
    }
    if (list.empty())
        return nullptr;
    const auto at = std::ranges::find(list, step.text, &TodoStep::text);
    return at == list.end() ? nullptr : &*at;
}

json::JsonResult<void> audit_todo_read_step(json::JsonReader& reader, AuditSentStep& step)
{
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "id") && reader.peek() != '"') {
            const json::JsonResult<int64_t> id = json::json_read_i64(reader);
            if (!id)
                return std::unexpected(id.error());
            step.id = *id > 0 && *id < 10000 ? uint32_t(*id) : 0;
            return {};
        }
        if ((json::json_key_equals(key, "text") || json::json_key_equals(key, "state")) && reader.peek() == '"') {
            const json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
            if (!raw)
                return std::unexpected(raw.error());
            if (json::json_key_equals(key, "text"))
                step.text = todo_text_normalize(json::json_raw_text(*raw));
            else
                step.state = todo_state_parse(json::json_raw_text(*raw));
            return {};
        }
        return json::json_skip_value(reader);
    });
}

} // namespace

std::optional<std::vector<AuditSentStep>> audit_todo_sent_steps(std::string_view arguments)
{
    std::vector<AuditSentStep> steps;
    json::JsonReader reader(arguments);
    const json::JsonResult<void> read =
        json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (!json::json_key_equals(key, "items"))
                return json::json_skip_value(reader);
            return json::json_each_element(reader, [&]() -> json::JsonResult<void> {
                AuditSentStep step;
                if (json::JsonResult<void> one = audit_todo_read_step(reader, step); !one)
                    return one;
                if (steps.size() < AUDIT_TODO_STEPS_MAX)
                    steps.push_back(std::move(step));
                return {};
            });
        });
    if (!read)
        return std::nullopt;
    return steps;
}

AuditTodoCounts audit_todo_count(const std::vector<TodoStep>& list, const std::vector<AuditSentStep>& sent)
{
    AuditTodoCounts counts;
    bool text_changed = false;
    for (const AuditSentStep& step : sent) {
        ++counts.steps_sent;
        if (step.text.empty())
            ++counts.textless_steps;
        const TodoStep* match = audit_todo_match(list, step);
        if (!match || (!step.text.empty() && step.text != match->text))
            text_changed = true;
        if (match && match->state == TodoState::Done && !match->by && !step.text.empty() && step.text != match->text &&
            step.state && *step.state != TodoState::Done)
            ++counts.reused_numbers;
    }
    counts.state_only = !text_changed && !list.empty();
    return counts;
}

void todo_list_replace_steps(TodoList& list, std::vector<TodoStep> steps, TodoInstant now)
{
    const std::lock_guard guard(list.lock);
    uint32_t largest = 0;
    for (TodoStep& step : steps) {
        if (list.last_activity && step.state == TodoState::Doing)
            step.started = now;
        else
            step.started.reset();
        largest = std::max(largest, step.id);
    }
    list.pending_usage = {};
    list.person_marks.assign(steps.size(), 0);
    list.person_edits.clear();
    list.snapshot.clear();
    list.number_epochs.clear();
    list.pending_ms = 0;
    list.person_changed = false;
    list.show_list = false;
    list.next_id = steps.empty() ? 0 : largest + 1;
    list.steps = std::move(steps);
    ++list.revision;
}

} // namespace quarnel::agent
