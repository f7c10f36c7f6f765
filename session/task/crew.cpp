/*
 * Keeps the shared record of background subagents: which run, how they are labelled, what is
 * queued for them and what they report when they end. A task is registered, may be sent messages
 * or marked stopped, and on finishing leaves a note that the notes source later drains for the
 * model. Each list has its own lock, and finish_lock is the outer one: it guards the pending notes
 * and makes finishing, stopping and clearing exclude one another. Take it before the list locks,
 * never while holding one. The atomic counts let frequent readers skip a lock when nothing waits.
 */
#include "session/task/crew.h"

#include "text/white_space.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quarnel::session {

namespace {

// The search resumes after the inserted text, so a replacement containing the pattern is not
// matched again. The pattern must not be empty, since an empty one matches at every position and
// the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// A backslash is put into closing tags and note openings in the answer, so text written by a
// subagent cannot end its block early or pass for a separate note.
std::string answer_block(std::string_view text)
{
    std::string body(text);
    replace_all(body, "</", "<\\/");
    replace_all(body, "<note", "<\\note");
    return "<subagent_answer>\n" + body + "\n</subagent_answer>";
}

} // namespace

std::shared_ptr<Crew> crew_new(std::optional<uint32_t> lanes, std::optional<uint32_t> minutes)
{
    auto crew = std::make_shared<Crew>();
    crew_limits_set(*crew, lanes, minutes);
    return crew;
}

void crew_limits_set(Crew& crew, std::optional<uint32_t> lanes, std::optional<uint32_t> minutes)
{
    // Absent means the default, while zero is raised to one rather than meaning unlimited: 0
    // minutes is stored as 60 seconds.
    crew.lanes = lanes ? std::clamp<uint32_t>(*lanes, 1, CREW_LANES_MAX) : CREW_LANES_DEFAULT;
    crew.time_limit_secs =
        uint64_t(minutes ? std::clamp<uint32_t>(*minutes, 1, CREW_MINUTES_MAX) : state::TASK_MINUTES_DEFAULT) * 60;
}

void crew_subagent_effort_set(Crew& crew, std::optional<ai::EffortLevel> level)
{
    // Levels are stored shifted by one so that zero can mean unset: a level of value 2 is kept as
    // 3 and read back as 2.
    crew.subagent_effort = level ? uint8_t(uint8_t(*level) + 1) : 0;
}

std::optional<ai::EffortLevel> crew_subagent_effort(const Crew& crew)
{
    const uint8_t stored = crew.subagent_effort.load();
    return stored == 0 ? std::nullopt : std::optional(ai::EffortLevel(stored - 1));
}

// Without a display number the raw id stands in. Number 3 with the description " fix tests " gives
// "subagent 3 (fix tests)"; a blank description adds no brackets.
std::string crew_task_label(Crew& crew, std::string_view id, std::string_view description)
{
    std::string label = "subagent ";
    {
        std::lock_guard hold(crew.numbers_lock);
        const auto found = std::find_if(crew.display_numbers.begin(), crew.display_numbers.end(),
                                        [&](const auto& entry) { return entry.first == id; });
        label += found != crew.display_numbers.end() ? std::to_string(found->second) : std::string(id);
    }
    const std::string_view trimmed = text::trim_unicode_white_space(description);
    if (!trimmed.empty())
        label += " (" + std::string(trimmed) + ")";
    return label;
}

// Register before the task can finish: crew_task_finished removes the entry, so one added
// afterwards would stay listed as running. The label is fixed here, and the final note uses it
// even if the number changes later.
std::string crew_register_background(Crew& crew, std::string_view id, std::string_view description)
{
    std::string label = crew_task_label(crew, id, description);
    {
        std::lock_guard hold(crew.running_lock);
        crew.running_tasks.emplace_back(std::string(id), label);
    }
    return label + std::string(TEXT_KEEPS_WORKING);
}

void crew_set_number(Crew& crew, std::string_view id, uint64_t number)
{
    std::lock_guard hold(crew.numbers_lock);
    std::erase_if(crew.display_numbers, [&](const auto& entry) { return entry.first == id; });
    crew.display_numbers.emplace_back(std::string(id), number);
}

void crew_set_model(Crew& crew, std::string_view id, std::string model)
{
    std::lock_guard hold(crew.models_lock);
    // Dropping the id's earlier entry first means that updating a known id in a full list does not
    // push out another task's model.
    std::erase_if(crew.models, [&](const auto& entry) { return entry.first == id; });
    // Kept until the front end takes it, which a run without one never does: the oldest go.
    if (crew.models.size() >= CREW_MODELS_KEPT)
        crew.models.erase(crew.models.begin());
    crew.models.emplace_back(std::string(id), std::move(model));
}

std::optional<std::string> crew_take_model(Crew& crew, std::string_view id)
{
    std::lock_guard hold(crew.models_lock);
    const auto found =
        std::find_if(crew.models.begin(), crew.models.end(), [&](const auto& entry) { return entry.first == id; });
    if (found == crew.models.end())
        return std::nullopt;
    std::string model = std::move(found->second);
    crew.models.erase(found);
    return model;
}

void crew_mark_stopped(Crew& crew, std::string_view id)
{
    std::lock_guard hold(crew.stopped_lock);
    if (std::find(crew.stopped_ids.begin(), crew.stopped_ids.end(), id) == crew.stopped_ids.end())
        crew.stopped_ids.emplace_back(id);
}

bool crew_is_stopped(Crew& crew, std::string_view id)
{
    std::lock_guard hold(crew.stopped_lock);
    return std::find(crew.stopped_ids.begin(), crew.stopped_ids.end(), id) != crew.stopped_ids.end();
}

void crew_queue_message(Crew& crew, std::string_view id, std::string text)
{
    std::lock_guard hold(crew.letters_lock);
    crew.queued_messages.emplace_back(std::string(id), std::move(text));
    // The count is updated under the lock together with the list, since crew_take_messages trusts
    // a zero without locking.
    crew.queued_count = crew.queued_messages.size();
}

std::vector<std::string> crew_take_messages(Crew& crew, std::string_view id)
{
    // A message queued just after this look is not lost; the next call finds it.
    if (crew.queued_count.load() == 0)
        return {};
    std::lock_guard hold(crew.letters_lock);
    std::vector<std::string> taken;
    std::vector<std::pair<std::string, std::string>> kept;
    // One pass splits the queue, keeping the order of arrival both for the taken messages and for
    // those of other tasks.
    for (auto& entry : crew.queued_messages) {
        if (entry.first == id)
            taken.push_back(std::move(entry.second));
        else
            kept.push_back(std::move(entry));
    }
    crew.queued_messages = std::move(kept);
    crew.queued_count = crew.queued_messages.size();
    return taken;
}

std::vector<std::string> crew_running_ids(Crew& crew)
{
    std::lock_guard hold(crew.running_lock);
    std::vector<std::string> ids;
    for (const auto& entry : crew.running_tasks)
        ids.push_back(entry.first);
    return ids;
}

bool crew_wind_down(Crew& crew, std::chrono::milliseconds limit)
{
    // Set before waiting, so tasks that end during the wind-down leave no note and send no notice.
    // Do not call this while holding finish_lock: finishing tasks need it to leave the running
    // list, and the wait would run to its limit.
    crew.closed = true;
    const auto none_running = [&crew] {
        std::lock_guard hold(crew.running_lock);
        return crew.running_tasks.empty();
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!none_running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The running lock is free while sleeping, so tasks can remove themselves between looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The predicate runs with a list lock held, so it must not call crew functions that take these
// locks. Running entries, discard marks and models are left alone.
void crew_forget_ids(Crew& crew, const std::function<bool(std::string_view)>& forget)
{
    {
        std::lock_guard hold(crew.stopped_lock);
        std::erase_if(crew.stopped_ids, [&](const std::string& id) { return forget(id); });
    }
    {
        std::lock_guard hold(crew.letters_lock);
        std::erase_if(crew.queued_messages, [&](const auto& entry) { return forget(entry.first); });
        crew.queued_count = crew.queued_messages.size();
    }
    std::lock_guard hold(crew.numbers_lock);
    std::erase_if(crew.display_numbers, [&](const auto& entry) { return forget(entry.first); });
}

void crew_stop_all(Crew& crew)
{
    // Held throughout so that no task can finish between the listing and the marks. Running tasks
    // stay listed until they end themselves; the discard mark then makes their finish skip the
    // note.
    std::lock_guard finish(crew.finish_lock);
    const std::vector<std::string> running = crew_running_ids(crew);
    for (const std::string& id : running)
        crew_mark_stopped(crew, id);
    {
        std::lock_guard hold(crew.discard_lock);
        crew.discarded_ids.insert(crew.discarded_ids.end(), running.begin(), running.end());
    }
    crew.pending_notes.clear();
    crew.pending_count = 0;
}

void crew_clear(Crew& crew)
{
    std::lock_guard finish(crew.finish_lock);
    crew.pending_notes.clear();
    crew.pending_count = 0;
    const std::vector<std::string> running = crew_running_ids(crew);
    // Tasks still running keep their numbers, messages and marks. With only "b" running, state
    // held for "a" and "b" loses just the entries of "a".
    const auto ended = [&](std::string_view id) { return std::find(running.begin(), running.end(), id) == running.end(); };
    crew_forget_ids(crew, ended);
    std::lock_guard hold(crew.discard_lock);
    std::erase_if(crew.discarded_ids, [&](const std::string& id) { return ended(id); });
}

void crew_task_finished(Crew& crew, std::string_view id, bool failed, std::string_view text)
{
    {
        std::lock_guard finish(crew.finish_lock);
        std::optional<std::string> label;
        {
            std::lock_guard hold(crew.running_lock);
            const auto found = std::find_if(crew.running_tasks.begin(), crew.running_tasks.end(),
                                            [&](const auto& entry) { return entry.first == id; });
            if (found != crew.running_tasks.end()) {
                label = found->second;
                crew.running_tasks.erase(found);
            }
        }
        // The fallback label must be built before crew_forget_ids, which erases the display number
        // it looks up.
        if (!label)
            label = crew_task_label(crew, id, "");
        crew_forget_ids(crew, [&](std::string_view other) { return other == id; });
        if (crew.closed.load())
            return;
        bool discarded = false;
        {
            std::lock_guard hold(crew.discard_lock);
            const auto found = std::find(crew.discarded_ids.begin(), crew.discarded_ids.end(), id);
            if (found != crew.discarded_ids.end()) {
                crew.discarded_ids.erase(found);
                discarded = true;
            }
        }
        if (!discarded) {
            std::string middle;
            // A stop is told apart from other failures first, so the model reads an instruction
            // not to restart the task instead of an error it might retry.
            if (failed && text == TEXT_TASK_STOPPED)
                middle = " was stopped by the person; do not start it again unless they ask";
            else if (failed)
                middle = " failed: " + answer_block(text);
            else
                middle = text == TEXT_TASK_STOPPED ? std::string(" finished: ") : " finished: " + answer_block(text);
            crew.pending_notes.push_back(
                {std::string(id), *label, "<note from=\"quarnel\">" + *label + middle + "</note>"});
            crew.pending_count = crew.pending_notes.size();
        }
    }
    // Sent after finish_lock is released, so a listener may call crew_take_notes from inside the
    // callback. Discarded tasks are announced too, although they leave no note.
    crew_emit(crew, CrewNotice{std::string(id), std::nullopt, std::string(text), failed});
}

void crew_emit(Crew& crew, const CrewNotice& notice)
{
    // The listener runs with this lock held, so it must not lead back into crew_emit on the same
    // thread.
    std::lock_guard hold(crew.listener_lock);
    if (crew.listener)
        crew.listener(notice);
}

std::vector<CrewNote> crew_take_notes(Crew& crew)
{
    if (crew.pending_count.load() == 0)
        return {};
    std::lock_guard finish(crew.finish_lock);
    std::vector<CrewNote> notes = std::move(crew.pending_notes);
    // A moved-from vector has no promised contents; clearing it makes the list empty again, in
    // step with the zero count.
    crew.pending_notes.clear();
    crew.pending_count = 0;
    return notes;
}

std::function<std::vector<agent::SideItem>()> crew_notes_source(std::shared_ptr<Crew> crew)
{
    // Each call drains the notes, so a note is handed over once; the closure shares ownership of
    // the crew.
    return [crew = std::move(crew)] {
        std::vector<agent::SideItem> items;
        for (CrewNote& note : crew_take_notes(*crew))
            items.push_back({agent::SideItem::Kind::Note, std::move(note.label), std::move(note.note)});
        return items;
    };
}

bool crew_lane_take(std::atomic<uint32_t>& running, uint32_t lanes)
{
    uint32_t current = running.load();
    while (current < lanes)
        if (running.compare_exchange_weak(current, current + 1))
            return true;
    return false;
}

void crew_lanes_give_back(std::atomic<uint32_t>& running, uint32_t count)
{
    uint32_t current = running.load();
    // Clamped at zero because the counter is unsigned: giving back 3 with 1 running leaves 0
    // instead of wrapping to 4294967294.
    while (!running.compare_exchange_weak(current, current >= count ? current - count : 0)) {
    }
}

} // namespace quarnel::session
