#include "agent/journal/todo_items.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"

#include <algorithm>
#include <unordered_map>

namespace quarnel::agent {

namespace {

// A step number as read: outside 0..4294967295 it is 0, which the repair renumbers or drops.
json::JsonResult<uint32_t> read_step_number(json::JsonReader& reader)
{
    // Read as a signed 64-bit value so that the range test sees the real number: 4294967297
    // becomes 0, where a bare cast would give 1.
    const int64_t value = QUARNEL_TRY(json::json_read_i64(reader));
    return value < 0 || value > int64_t{UINT32_MAX} ? 0u : static_cast<uint32_t>(value);
}

json::JsonResult<void> todo_usage_read(json::JsonReader& reader, ai::Usage& usage)
{
    // Cleared first, so a repeated "usage" key replaces the earlier object instead of merging with
    // it.
    usage = ai::Usage{};
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        uint64_t* counter = json::json_key_equals(key, "input")         ? &usage.input
                            : json::json_key_equals(key, "output")      ? &usage.output
                            : json::json_key_equals(key, "cache_read")  ? &usage.cache_read
                            : json::json_key_equals(key, "cache_write") ? &usage.cache_write
                                                                        : nullptr;
        // An unknown key's value must still be consumed, or the reader would not stand on the next
        // member.
        if (!counter)
            return json::json_skip_value(reader);
        *counter = QUARNEL_TRY(json_read_u64_floor0(reader));
        return {};
    });
}

json::JsonResult<TodoStep> todo_step_read(json::JsonReader& reader)
{
    TodoStep step;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "id")) {
            step.id = QUARNEL_TRY(read_step_number(reader));
        } else if (json::json_key_equals(key, "text")) {
            step.text = todo_text_normalize(QUARNEL_TRY(json_read_owned_string(reader)));
        } else if (json::json_key_equals(key, "state")) {
            step.state = todo_state_parse(QUARNEL_TRY(json_read_owned_string(reader))).value_or(TodoState::Todo);
        } else if (json::json_key_equals(key, "by")) {
            // Only the exact word "person" sets the flag; any other string clears it.
            step.by = QUARNEL_TRY(json_read_owned_string(reader)) == "person";
        } else if (json::json_key_equals(key, "after")) {
            // Without the clear, a repeated "after" key would add to the first list instead of
            // replacing it.
            step.after.clear();
            QUARNEL_TRY(json::json_begin_array(reader));
            while (QUARNEL_TRY(json::json_array_has_next(reader)))
                step.after.push_back(QUARNEL_TRY(read_step_number(reader)));
        } else if (json::json_key_equals(key, "under")) {
            step.under = QUARNEL_TRY(read_step_number(reader));
        } else if (json::json_key_equals(key, "kind")) {
            step.kind = QUARNEL_TRY(json_read_owned_string(reader));
        } else if (json::json_key_equals(key, "agent")) {
            step.agent = QUARNEL_TRY(json_read_owned_string(reader));
        } else if (json::json_key_equals(key, "model")) {
            step.model = QUARNEL_TRY(json_read_owned_string(reader));
        } else if (json::json_key_equals(key, "effort")) {
            step.effort = ai::effort_parse_word(QUARNEL_TRY(json_read_owned_string(reader)));
        } else if (json::json_key_equals(key, "spent_ms")) {
            step.spent_ms = QUARNEL_TRY(json_read_u64_floor0(reader));
        } else if (json::json_key_equals(key, "usage")) {
            QUARNEL_TRY(todo_usage_read(reader, step.usage));
        } else {
            return json::json_skip_value(reader);
        }
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    return step;
}

json::JsonResult<std::vector<TodoStep>> todo_items_value_read(json::JsonReader& reader)
{
    std::vector<TodoStep> steps;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        TodoStep step = QUARNEL_TRY(todo_step_read(reader));
        if (!step.text.empty())
            steps.push_back(std::move(step));
    }
    todo_steps_normalise(steps);
    return steps;
}

void todo_after_remove_all(std::vector<uint32_t>& list, uint32_t id) { std::erase(list, id); }

// One depth-first pass from each step in list order; at the first step reached again on the
// current path, the step that named it loses that number. False when no cycle was found.
bool break_one_cycle(std::vector<TodoStep>& steps, const std::unordered_map<uint32_t, size_t>& by_id)
{
    // OnPath marks the steps between the root and the current one, so meeting one again closes a
    // cycle. Finished steps have had everything they lead to searched and are not entered again.
    enum : uint8_t { Unseen, OnPath, Finished };
    std::vector<uint8_t> mark(steps.size(), Unseen);
    // An explicit stack replaces recursion, so a long chain of steps does not deepen the call
    // stack; next_after remembers where to resume in a step's list.
    struct Frame {
        size_t step;
        size_t next_after;
    };
    for (size_t root = 0; root < steps.size(); ++root) {
        if (mark[root] != Unseen)
            continue;
        std::vector<Frame> path{{root, 0}};
        mark[root] = OnPath;
        while (!path.empty()) {
            Frame& frame = path.back();
            const std::vector<uint32_t>& after = steps[frame.step].after;
            if (frame.next_after == after.size()) {
                mark[frame.step] = Finished;
                path.pop_back();
                continue;
            }
            // The cursor advances before the push below, which may reallocate `path` and leave
            // `frame` dangling; `frame` is not used after that push.
            const uint32_t named = after[frame.next_after++];
            const auto found = by_id.find(named);
            if (found == by_id.end())
                continue;
            if (mark[found->second] == OnPath) {
                // With step 1 after 2 and step 2 after 1, the walk goes from 1 to 2, finds 1 on
                // the path and removes 1 from step 2. The erase changes the list being walked, so
                // the pass ends here.
                todo_after_remove_all(steps[frame.step].after, named);
                return true;
            }
            if (mark[found->second] == Unseen) {
                mark[found->second] = OnPath;
                path.push_back({found->second, 0});
            }
        }
    }
    return false;
}

} // namespace

void todo_steps_normalise(std::vector<TodoStep>& steps)
{
    std::vector<uint32_t> used;
    uint32_t largest = 0;
    for (const TodoStep& step : steps)
        if (step.id != 0) {
            used.push_back(step.id);
            if (step.id <= 9999)
                largest = std::max(largest, step.id);
        }
    uint32_t next_free = largest + 1;

    std::unordered_map<uint32_t, size_t> by_id;
    for (size_t i = 0; i < steps.size(); ++i) {
        TodoStep& step = steps[i];
        // The first holder of a repeated number keeps it: of 2, 0, 2 the second and third steps
        // are renumbered, and references to 2 mean the first. The stored indexes hold because the
        // list is not reordered afterwards.
        if (step.id == 0 || by_id.contains(step.id))
            step.id = todo_id_take(used, next_free);
        by_id.emplace(step.id, i);
    }

    for (TodoStep& step : steps) {
        // Needs the complete index, so that a reference to a step later in the list survives.
        std::erase_if(step.after, [&](uint32_t id) { return id == step.id || !by_id.contains(id); });
        todo_after_dedupe(step.after);
        if (step.under == step.id || !by_id.contains(step.under))
            step.under = 0;
    }

    // Each true result has removed at least one entry from an `after` list, so the loop ends;
    // every pass starts with fresh marks.
    while (break_one_cycle(steps, by_id)) {
    }
}

JournalLineResult<std::vector<TodoStep>> todo_items_read_json(json::JsonReader& reader)
{
    return record_value_result(todo_items_value_read(reader));
}

std::optional<std::vector<TodoStep>> journal_todo_items_read(json::JsonReader& reader)
{
    auto items = todo_items_value_read(reader);
    if (!items)
        return std::nullopt;
    return std::move(*items);
}

} // namespace quarnel::agent
