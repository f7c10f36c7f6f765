// turn/opening_sources.cpp: the job and subagent notes of a request's opening.
#include "turn/opening_sources.h"

#include "agent/agent_session.h"
#include "agent/harness_notes.h"
#include "agent/planning/todo_notes.h"
#include "agent/memory/recall/memory_block.h"
#include "agent/memory/recall/prompt_clean.h"
#include "tools/fronts/memory_tools.h"
#include "state/lang/lang.h"
#include "tools/fronts/command_front.h"
#include "tools/fronts/job_output.h"
#include "tools/shell/result_text.h"

namespace quarnel::turn {

namespace {

// Reports each ended job once. Records that are still running or whose end was already heard are
// skipped, and the rest are marked and copied under the table's lock; the wording is done from the
// copies after the lock is released.
std::optional<std::string> ended_jobs_note(tools::JobTable& jobs)
{
    const tools::JobClock::time_point now = tools::JobClock::now();
    std::vector<tools::JobSnapshot> ended;
    {
        const std::lock_guard hold(jobs.lock);
        for (tools::JobRecord& record : jobs.records) {
            if (!record.ended_at || record.end_heard_at)
                continue;
            // Marking under the same lock as the test keeps two callers from both reporting one
            // job. The snapshot is built afterwards, so it carries the mark as well.
            record.end_heard_at = now;
            ended.push_back(tools::JobSnapshot{.id = record.id,
                                               .pid = record.pid,
                                               .command_line = record.command_line,
                                               .ended_at = record.ended_at,
                                               .exit_code = record.exit_code,
                                               .exit_code_unknown = record.exit_code_unknown,
                                               .end_heard_at = record.end_heard_at,
                                               .stop_requested = record.stop_requested});
        }
    }
    if (ended.empty())
        return std::nullopt;
    // The signal is given after the lock is released, and only when at least one record was
    // marked.
    tools::job_table_signal_change(jobs);
    const state::LangEnglishOnlyScope english; // the model reads it
    std::string note(agent::harness_open::NOTE);
    for (size_t i = 0; i < ended.size(); ++i) {
        if (i > 0)
            note += "; ";
        note += "job " + std::to_string(ended[i].id) + " (" + tools::command_first_word(ended[i].command_line) + ") ";
        tools::job_state_text(ended[i], now, note);
    }
    note += agent::harness_open::NOTE_CLOSE;
    return note;
}

std::optional<std::string> subagent_answers(agent::SubagentResultsQueue& queue)
{
    std::vector<agent::FinishedSubagent> taken;
    {
        const std::lock_guard hold(queue.lock);
        // The swap empties the queue in one step, so the lock is held briefly and an answer is
        // handed out only once. Answers that arrive later wait for the next call.
        taken.swap(queue.items);
    }
    if (taken.empty())
        return std::nullopt;
    std::string text;
    for (size_t i = 0; i < taken.size(); ++i) {
        if (i > 0)
            text += "\n\n";
        text += taken[i].answer;
    }
    return text;
}

// The items use their generic fields for facts: text holds the key, kind the scope and value the
// revision. Any kind other than 0 becomes scope 1. The recall below writes the list back in the
// same layout.
std::vector<agent::ShownFact> shown_from_items(const std::vector<agent::RecalledItem>& items)
{
    std::vector<agent::ShownFact> shown;
    shown.reserve(items.size());
    for (const agent::RecalledItem& item : items)
        shown.push_back({item.text, agent::MemoryScope(item.kind != 0), item.value});
    return shown;
}

// The memory's recall for each message of the person, over the run's lists: the facts told in
// full (`recalled`), those told before the history was replaced (`remembered_recalls`) and the
// related pointers of the last turns.
void memory_sources_install(agent::OpeningNoteSources& sources, std::shared_ptr<tools::MemoryService> memory,
                            std::weak_ptr<agent::AgentTurnScratch> scratch)
{
    // The callback holds its own reference to the memory service, which keeps the service alive as
    // long as the callback exists.
    sources.memory_strip_wrappers = [memory](std::string_view prompt) { return memory->prompt_strip_wrappers(prompt); };
    sources.memory_block_parse = [](std::string_view block) {
        std::vector<std::pair<uint8_t, std::string>> entries;
        for (agent::MemoryBlockEntry& entry : agent::memory_block_parse(block))
            entries.emplace_back(uint8_t(entry.scope), std::move(entry.key));
        return entries;
    };
    sources.memory_recall = [memory, scratch](std::string_view query, const agent::OpeningState& opening,
                                              uint64_t now_ms) {
        agent::MemoryRecallAnswer answer;
        // The scratch is held weakly because it owns the run, which owns these sources and so this
        // callback; a strong reference would form a cycle that is never freed. If the scratch is
        // gone, the answer is empty.
        const std::shared_ptr<agent::AgentTurnScratch> held = scratch.lock();
        if (!held)
            return answer;
        agent::LoopRunState& run = held->run;
        std::vector<agent::ShownFact> told = shown_from_items(run.recalled);
        const std::vector<agent::ShownFact> seen = shown_from_items(run.remembered_recalls);
        std::vector<agent::ShownFact> recent;
        for (const agent::MemoryRecent& item : opening.recently_recalled)
            recent.push_back({item.text, agent::MemoryScope(item.scope != 0), item.value});
        std::vector<agent::ShownFact> pointers;
        // The told and pointers lists go in by address so that the recall can change them, while
        // recent and seen are only input. The time is turned from milliseconds into seconds.
        answer.block = memory->recall_for_message(query, agent::RecallLists{&told, recent, seen, &pointers}, now_ms / 1000);
        // The run's list is rebuilt from told, so whatever the recall added or dropped is what the
        // next message starts from.
        run.recalled.clear();
        for (agent::ShownFact& fact : told)
            run.recalled.push_back({std::move(fact.key), uint8_t(fact.scope), fact.revision});
        for (agent::ShownFact& fact : pointers)
            answer.facts.push_back({uint8_t(fact.scope), std::move(fact.key), fact.revision, 0});
        return answer;
    };
}

} // namespace

// Both sources are drained before anything is returned, so a note about jobs does not hold back
// the subagents' answers. The job note comes first, a blank line separates the two, and with
// neither the result is empty.
std::optional<std::string> background_results_note(tools::JobTable* jobs, agent::SubagentResultsQueue* subagents)
{
    std::optional<std::string> note = jobs ? ended_jobs_note(*jobs) : std::nullopt;
    std::optional<std::string> answers = subagents ? subagent_answers(*subagents) : std::nullopt;
    if (note && answers)
        return *note + "\n\n" + *answers;
    return note ? note : answers;
}

void opening_sources_install(agent::AgentState& agent, const std::shared_ptr<tools::ToolContext>& context)
{
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    // An existing sources object is reused, so callbacks put there by others stay unless they are
    // set again below. The run's services must already be in place, as they are used without a
    // check.
    auto sources = run.opening_sources ? run.opening_sources : std::make_shared<agent::OpeningNoteSources>();
    std::shared_ptr<tools::JobTable> jobs = context ? context->jobs : nullptr;
    std::shared_ptr<agent::SubagentResultsQueue> subagents = run.services->subagent_results;
    // The callback owns both shared pointers, so the raw pointers it passes on stay valid during
    // the call. Either may be null and then adds nothing.
    sources->background_results = [jobs, subagents] { return background_results_note(jobs.get(), subagents.get()); };
    if (jobs)
        sources->jobs_check = [jobs](tools::JobClock::time_point since) {
            return tools::running_jobs_note(*jobs, since, tools::JobClock::now(), tools::result_text_services());
        };
    if (std::shared_ptr<agent::TodoList> todo = run.services->todo) {
        sources->todo_person_changes = [todo] { return agent::todo_take_person_note(*todo); };
        sources->todo_open_steps = [todo]() -> std::optional<std::string> {
            // The list's lock is held while its steps are read. Only the text of the reminder is
            // passed on; the number paired with it is dropped.
            const std::lock_guard hold(todo->lock);
            if (std::optional<std::pair<size_t, std::string>> open = agent::todo_open_steps_reminder(todo->steps))
                return std::move(open->second);
            return std::nullopt;
        };
    }
    if (context && context->memory) {
        memory_sources_install(*sources, context->memory, agent.turn_scratch);
        if (std::shared_ptr<agent::TodoList> todo = run.services->todo)
            sources->memory_flagged_texts = [todo] { return agent::memory_flagged_texts(*todo); };
    }
    // The assignment matters when the object was newly made above, since the run does not know it
    // until now.
    run.opening_sources = std::move(sources);
}

} // namespace quarnel::turn
