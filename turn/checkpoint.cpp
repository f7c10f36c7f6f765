#include "turn/checkpoint.h"

#include "agent/answer_checks.h"
#include "state/lang/lang.h"
#include "turn/finish_notes.h"

namespace quarnel::turn {

platform::Installed<TodoReminder> TODO_REMINDER;

namespace {

constexpr std::string_view NOTE_OPEN = "<checkpoint from=\"quarnel\">";
constexpr std::string_view NOTE_CLOSE = "</checkpoint>";

// A reminder not installed is an error and a missing list an empty success; agent_checkpoint adds
// nothing in either case.
Result<std::optional<std::string>> todo_reminder(agent::TodoList* todo)
{
    const TodoReminder reminder = TODO_REMINDER.get();
    if (!reminder)
        return std::unexpected(Error::not_available("todo reminder"));
    if (!todo)
        return std::optional<std::string>{};
    return reminder(*todo);
}

} // namespace

std::string checkpoint_note(uint64_t minutes, uint32_t step, uint64_t calls, uint64_t edits,
                            std::string_view repeat_line)
{
    std::string note(NOTE_OPEN);
    note += "30-minute checkpoint (" + std::to_string(minutes) + "m elapsed, step " + std::to_string(step) + ", "
        + std::to_string(calls) + " tool calls, " + std::to_string(edits)
        + " edits). Before your next tool call, write a brief `> [!RECAP]` (`✓ Found:` / `→ Next:` or RU `✓ Найдено:` "
          "/ `→ Дальше:`) stating what is done and what remains, and explicitly check whether you are moving toward "
          "the goal or stuck in a loop/dead end; if stuck, change approach instead of repeating what failed.";
    note += repeat_line;
    note += NOTE_CLOSE;
    return note;
}

void agent_checkpoint(agent::AgentState& agent, agent::TodoList* todo, BatchCounters& counters, CheckpointClock& clock,
                      uint32_t step, uint32_t step_limit, std::chrono::steady_clock::time_point now,
                      const std::function<void(std::string_view)>& person_line)
{
    if (Result<std::optional<std::string>> reminder = todo_reminder(todo); reminder && *reminder)
        agent::history_add_user_text(agent.history, **reminder);
    if (step >= step_limit)
        return;
    // A clock never started holds the zero instant, which is the machine's boot and no time the
    // work began: it starts now, and the interval is counted from here.
    if (clock.start == std::chrono::steady_clock::time_point{})
        clock.start = now;
    // On the first call both instants become `now`, so the elapsed time is zero and no checkpoint
    // is made with a normal interval.
    if (clock.last == std::chrono::steady_clock::time_point{})
        clock.last = clock.start;
    const auto since = now > clock.last ? now - clock.last : std::chrono::steady_clock::duration::zero();
    if (since < clock.interval)
        return;
    // Counting restarts from now and missed intervals are not made up: a batch ending 95 minutes
    // after the last checkpoint makes one, and the next is due 30 minutes later.
    clock.last = now;

    const auto running = now > clock.start ? now - clock.start : std::chrono::steady_clock::duration::zero();
    // Never below 30, to agree with the note's opening words: 95 minutes stay 95, but a shorter
    // interval that fires after 10 minutes still reports 30.
    const uint64_t minutes =
        std::max<uint64_t>(30, uint64_t(std::chrono::duration_cast<std::chrono::minutes>(running).count()));
    uint64_t calls = 0;
    // The sum stops at the largest value instead of wrapping round to a small one.
    for (const auto& [name, count] : counters.tool_counts)
        calls = count > UINT64_MAX - calls ? UINT64_MAX : calls + count;
    const uint64_t edits = counters.file_changes;
    const std::string repeat = checkpoint_repeat_line(counters);

    // An empty function drops only the person's line; the model still gets its note.
    if (person_line) {
        const std::string m = std::to_string(minutes), s = std::to_string(step), c = std::to_string(calls),
                          e = std::to_string(edits);
        person_line(state::translate_filled(TEXT_CHECKPOINT_PERSON, {m, s, c, e}));
    }
    agent::history_add_user_text(agent.history, checkpoint_note(minutes, step, calls, edits, repeat));
}

} // namespace quarnel::turn
