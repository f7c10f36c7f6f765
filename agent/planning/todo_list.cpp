/*
 * Copies, replaces and fingerprints a list of steps. The first two hold the list's lock for the
 * whole operation; the fingerprint works on plain steps, so it can be taken from a snapshot.
 */
#include "agent/planning/todo_list.h"

#include "state/hash/fnv.h"

namespace quarnel::agent {

std::vector<TodoStep> todo_list_snapshot(TodoList& list)
{
    std::lock_guard guard(list.lock);
    return list.steps;
}

void todo_list_install(TodoList& list, std::vector<TodoStep> steps)
{
    std::lock_guard guard(list.lock);
    list.steps = std::move(steps);
    // Marks are matched to steps by index, so they are resized together with the steps.
    list.person_marks.assign(list.steps.size(), 0);
    list.person_edits.clear();
    list.person_changed = false;
    list.show_list = !list.steps.empty();
}

// Step texts and waits are not hashed, so rewording a step leaves the signature unchanged.
uint64_t todo_signature(const std::vector<TodoStep>& steps)
{
    uint64_t hash = state::FNV1A_64_OFFSET_BASIS;
    const auto four = [&](uint32_t value) {
        const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                               char((value >> 24) & 0xff)};
        hash = state::fnv1a_64_extend(hash, std::string_view(bytes, 4));
    };
    for (const TodoStep& step : steps) {
        four(step.id);
        hash = state::fnv1a_64_extend(hash, todo_state_word(step.state));
    }
    four(uint32_t(steps.size()));
    return hash;
}

} // namespace quarnel::agent
