// agent/run/loop_opening.cpp: the run's opening and closing steps and the context values
// each exchange leaves.
#include "agent/run/loop_opening.h"

#include "agent/provider_connection.h"
#include "agent/swarm/swarm_scheduler.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/exchange_corrections.h"
#include "agent/model_resolve.h"
#include "agent/run/attachment_passes.h"
#include "agent/run/harness_reads.h"
#include "agent/run/opening_notes.h"
#include "platform/background_writes.h"
#include "platform/error.h"
#include "platform/thread_name.h"
#include "platform/thread_start.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace quarnel::agent {

namespace {

LoopRunState& run_of(AgentState& agent) { return agent_turn_scratch(agent).run; }

// The pointer refers into `history` and is good only until the history next changes. It is null
// when no user message exists.
const ai::ChatMessage* newest_user_message(const std::vector<ai::ChatMessage>& history)
{
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (it->role == ai::Role::User)
            return &*it;
    return nullptr;
}

// The shared cell and the account copy are all this thread touches, so it needs no lock on the
// agent. `changed` is written before the release store, so a reader that sees `done` with acquire
// sees the result too.
void catalog_refresh_thread(std::shared_ptr<CatalogRefreshCell> cell, std::string account)
{
    platform::set_current_thread_name("catalog-refresh");
    cell->changed = cell->refresher(account);
    cell->done.store(true, std::memory_order_release);
}

} // namespace

bool catalog_refresh_join(AgentState& agent, bool wait)
{
    LoopRunState& run = run_of(agent);
    if (!run.catalog_refresh_worker)
        return false;
    // Without `wait` an unfinished worker is left in place and a later call collects it, so the
    // loop does not stall on a refresh.
    if (!wait && !run.catalog_refresh_worker->cell->done.load(std::memory_order_acquire))
        return false;
    CatalogRefreshWorker worker = std::move(*run.catalog_refresh_worker);
    run.catalog_refresh_worker.reset();
    // The join has to come before the cell is read: it ends the worker's use of the refresher and,
    // on the `wait` path where `done` is not tested, makes `changed` visible. Destroying a thread
    // that is still joinable would end the process.
    worker.thread.join();
    // The refresher returns to the run, which lets catalog_refresh_step start another refresh
    // later.
    run.catalog_refresher = std::move(worker.cell->refresher);
    // A changed catalog may give the model another window, so exchange_context_observe is made to
    // probe again.
    if (worker.cell->changed && run.window_probe)
        run.window_probe_done = false;
    return worker.cell->changed;
}

TurnServices& loop_turn_services(AgentState& agent)
{
    // One object shared by every agent that has no services installed, so callers get a usable
    // reference and need no null test.
    static TurnServices none;
    LoopRunState& run = run_of(agent);
    return run.turn_services ? *run.turn_services : none;
}

void loop_swarm_running(AgentState& agent, bool running)
{
    if (const auto& swarm = run_of(agent).swarm)
        swarm->set_running(running);
    // The lead of a swarm: members' turns that wait for the lead's own start once it is over.
    if (agent.swarm_hub)
        swarm_lead_busy_set(*agent.swarm_hub, running);
}

void opening_collect(AgentState& agent, std::string_view prompt)
{
    LoopRunState& run = run_of(agent);
    if (!run.address_switch && run.services->seen_urls)
        accounts::url_words_collect(*run.services->seen_urls, prompt);
    if (run.services->code_index_turn)
        run.services->code_index_turn();
}

void opening_person_message(AgentState& agent, std::string_view prompt, std::vector<ai::ContentBlock> blocks,
                            TurnListener& listener)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.taken_items.clear();
    // Letters and posts that arrived since the last turn go in with the caller's blocks.
    for (ai::ContentBlock& block : agent_inbox_collect(agent, listener))
        blocks.push_back(std::move(block));
    // Taken before the notes are written, since the size afterwards tells whether they appended a
    // message or added to the last one.
    const size_t before = agent.history.size();
    // Has to be read before `blocks` is moved from below. Inbox blocks count as well, so an empty
    // prompt with a waiting letter still makes a message.
    const bool words = !prompt.empty() || !blocks.empty();
    turn_opening_notes(agent, prompt, std::move(blocks));
    if (!words || agent.history.empty()) {
        scratch.person_message_index.reset();
        return;
    }
    // The session's own additions, when it installed any.
    (void)loop_turn_services(agent).opening_notes(agent, prompt, agent.history.back());
    // With 4 messages before, an appended one is at index 4; if the size is still 4 the words
    // joined the last message, at index 3. The subtraction cannot wrap, because a history that was
    // empty and stayed empty has returned above.
    scratch.person_message_index = agent.history.size() == before ? before - 1 : before;
    scratch.person_message_taken = std::chrono::steady_clock::now();
}

void opening_connection_prepare(AgentState& agent, ProviderConnection& connection)
{
    if (auto* agy = std::get_if<AgyCli>(&connection.kind)) {
        // A request the open child still held when the last run ended is not this run's.
        if (agy->child_running && std::exchange(agy->request_in_flight, false))
            agy->cached_request.clear();
        if (agy->delegate)
            agy->delegate->session_revive(*agy);
        return;
    }
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http)
        return;
    // The old continuation and the thread header's value are cleared together, so a new run
    // carries neither over from the last one.
    if (http->second_thread_header) {
        http->continuation_ref.reset();
        connection_header_set(http->config.headers, *http->second_thread_header, "");
    }
    if (http->config.code_assist) {
        LoopRunState& run = run_of(agent);
        ++run.code_assist_prompts;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        // The counter keeps ids apart even when two runs read the same clock value: the third
        // prompt ends in "-3" whatever the time part says.
        http->config.code_assist->user_prompt_id =
            "quarnel-prompt-" + std::to_string(nanos) + "-" + std::to_string(run.code_assist_prompts);
    }
}

void opening_person_clock(AgentState& agent)
{
    // Read only: the messages stay as the previous request wrote them.
    const ConversationHistory& history = agent.history;
    // A newest message with tool results or only harness text leaves the clock and the counter as
    // they were.
    if (history.empty() || !person_words_of(history.back()))
        return;
    LoopRunState& run = run_of(agent);
    const auto now = std::chrono::system_clock::now();
    run.turn_started_at = now;
    run.person_spoke_at = now;
    const uint64_t spoken = person_words_count(agent.history, run.scans.person_clock, run.first_message_not_person);
    const std::lock_guard hold(run.services->counter_lock);
    // The counter is zero-based on top of the base: base 10 with 3 spoken messages gives 12.
    // `spoken` can be 0 here when the only message is the left-out first one, and the test keeps
    // the subtraction from wrapping.
    run.services->prompt_counter = run.person_prompt_base + (spoken > 0 ? spoken - 1 : 0);
}

namespace {

bool person_words_held(const ai::ChatMessage& message) { return person_words_of(message).has_value(); }

} // namespace

void history_scans_seed(ConversationHistory& history, HistoryScans& scans, const HistoryCounts& counts)
{
    // The predicates given here must be the ones the later refreshes use, as person_words_count
    // does with person_words_held; otherwise the seeded count and the added messages would be
    // counted by different rules.
    message_scan_seed(history, scans.person_clock, HistoryReader::PersonClock, person_words_held, counts.person_words,
                      counts.first_person);
    message_scan_seed(history, scans.person_turns, HistoryReader::PersonTurns, person_turn_of, counts.person_turns,
                      false);
    if (!counts.bytes) {
        attachment_scan_seed_none(history, scans.descriptions, HistoryReader::AttachmentDescriptions);
        attachment_scan_seed_none(history, scans.weight, HistoryReader::AttachmentWeight);
    }
}

uint64_t person_words_count(ConversationHistory& history, PersonWordsScan& scan, bool first_not_person)
{
    message_scan_refresh(history, scan, HistoryReader::PersonClock, person_words_held);
    // The scan counts every match, the first message included, and the exception is taken off
    // here. With 5 found, a matching first message and `first_not_person` set, the answer is 4; if
    // the first message did not match, it stays 5.
    const uint64_t spoken = scan.found() - (first_not_person && scan.first_found() ? 1 : 0);
#ifdef QUARNEL_HISTORY_SCAN_CHECK
    // Every test run checks the kept count against a whole one.
    const ConversationHistory& read = history;
    uint64_t whole = 0;
    for (size_t i = 0; i < read.size(); ++i)
        if (!(i == 0 && first_not_person) && person_words_of(read[i]))
            ++whole;
    if (whole != spoken)
        fatal("the kept count of the person's messages differs from a whole count of the history: a message changed "
              "without a record");
#endif
    return spoken;
}

// An HTTP connection takes the caller's answer, AgyCli is never an own host, and any other kind
// is.
bool connection_own_host_of(const ProviderConnection& connection, bool http_own_host)
{
    if (std::holds_alternative<HttpProvider>(connection.kind))
        return http_own_host;
    return !std::holds_alternative<AgyCli>(connection.kind);
}

void catalog_refresh_step(AgentState& agent, ProviderConnection&, bool start)
{
    LoopRunState& run = run_of(agent);
    // A changed catalog releases the cached (bound) record, so the next exchange binds afresh.
    if (catalog_refresh_join(agent, false))
        agent.observations.bound.reset();
    // A worker still running blocks a second start, so at most one refresh runs per agent. With
    // `start` false the call only collects a finished one.
    if (!start || run.catalog_refresh_worker || !run.catalog_refresher)
        return;
    auto cell = std::make_shared<CatalogRefreshCell>();
    // The refresher moves into the cell for the length of the refresh, so the run holds none
    // meanwhile; catalog_refresh_join hands it back.
    cell->refresher = std::move(*run.catalog_refresher);
    run.catalog_refresher.reset();
    CatalogRefreshWorker worker;
    worker.cell = cell;
    try {
        worker.thread = std::thread(catalog_refresh_thread, cell, agent.account_text);
    } catch (const std::system_error&) {
        // No thread: the refresher goes with its closure and the session has none from now on.
        return;
    }
    run.catalog_refresh_worker.emplace(std::move(worker));
}

void pending_effort_apply(AgentState& agent)
{
    LoopRunState& run = run_of(agent);
    if (!run.turn_record.pending_effort)
        return;
    PendingEffort effort = std::move(*run.turn_record.pending_effort);
    run.turn_record.pending_effort.reset();
    // A change without a word clears the text, while the level below is still set.
    agent.effort_text = effort.word.value_or("");
    // The level goes both to the slot in use and to the model record, which have to agree.
    agent.effort_slots[agent.second_effort_slot ? 1 : 0] = effort.level;
    agent.model_record.effort = effort.level;
    agent.effort_pinned = effort.set_by_person;
}

void opening_per_run_resets(AgentState& agent)
{
    LoopRunState& run = run_of(agent);
    // The exchange reads these switches: one Antigravity re-check per run, and no configuration
    // update announced until the exchange chooses one.
    agent.observations.switches.antigravity_recheck_done = false;
    agent.observations.switches.config_update_choice = 6;
    run.lean_fixes_asked = 0;
    run.lean_fix_asked = false;
    // Must come before the turn record is replaced: the pending change is kept in that record and
    // would be lost with it.
    pending_effort_apply(agent);
    run.turn_record = TurnRecord{};
    // The marks go on the fresh record, so this follows the reset. The person's message must
    // already be in the history, or the marks would come from an older one.
    if (const ai::ChatMessage* newest = newest_user_message(agent.history))
        for (const ai::ContentBlock& block : newest->blocks)
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                if (ultra_mode_notes(text->text))
                    run.turn_record.ultra_note = true;
                // 22 is the length of the prefix with its trailing space.
                if (text->text.size() >= 22 && text->text.starts_with("[quarnel peer message "))
                    run.turn_record.peer_message = true;
            }
}

void opening_deep_path(AgentState& agent)
{
    LoopRunState& run = run_of(agent);
    // Cleared before any return, so a run whose message names no path does not inherit the last
    // run's path or its check marks.
    run.deep_artifact_path.reset();
    run.deep_note_sent = false;
    run.deep_check_done = false;
    const ai::ChatMessage* newest = newest_user_message(agent.history);
    if (!newest)
        return;
    for (const ai::ContentBlock& block : newest->blocks) {
        const auto* text = std::get_if<ai::TextBlock>(&block);
        if (!text)
            continue;
        // The problem note is tried first and the answered-question note second, block by block;
        // the first path found ends the search.
        std::optional<std::string> path = deep_artifact_path_in_problem_note(text->text);
        if (!path)
            path = deep_artifact_path_in_ultra_note(text->text);
        if (path) {
            run.deep_artifact_path = std::move(path);
            return;
        }
    }
}

void exchange_context_observe(AgentState& agent, uint64_t prompt_size)
{
    LoopRunState& run = run_of(agent);
    if (!run.window_probe_done) {
        run.window_probe_done = true;
        if (run.window_probe) {
            const WindowProbeAnswer probe = run.window_probe(agent.account_text, agent.model);
            // A window of 0 counts as unknown even when the probe says it is known.
            agent.context_gate.window_known = probe.known && probe.window != 0;
            agent.context_gate.window = probe.window;
            agent.context_gate.threshold = probe.threshold;
            agent.session_fold_threshold = probe.threshold;
            run.services->context_window = agent.context_gate.window_known ? probe.window : 0;
            agent.services_context_window = run.services->context_window;
            run.window_probe_mark = probe.mark;
        }
    }
    if (!agent.observations.context) {
        // The exchange succeeded, so a prompt larger than the listed window disproves the listing.
        // With a window of 200000 and a prompt of 250000 the window becomes unknown, and the
        // prompt size is passed on to be learned.
        if (run.window_probe_mark && agent.context_gate.window_known && agent.context_gate.window < prompt_size) {
            agent.context_gate.window_known = false;
            run.services->context_window = 0;
            agent.services_context_window = 0;
            if (agent.catalog_dir) {
                // The detached thread may outlive the run, so it holds its own share of the
                // services and copies of the directory, account and model, with no reference to
                // the agent.
                std::shared_ptr<TurnServices> services = run.turn_services;
                // Learning is a convenience: without a thread the catalog keeps its value. The
                // mark lets a process about to exit wait for the write.
                (void)platform::thread_start_detached(
                    "context-learn", platform::THREAD_STACK_USUAL,
                    [pending = platform::BackgroundWrite(), services, dir = *agent.catalog_dir,
                     account = agent.account_text, model = agent.model, prompt_size] {
                        TurnServices none;
                        (void)(services ? *services : none).context_window_learn(dir, account, model, prompt_size);
                    });
            }
        }
        return;
    }
    ObservedContext& seen = *agent.observations.context;
    // The largest prompt only grows, so a later, smaller exchange does not lower what the gate is
    // worked out from in the next call.
    seen.largest_prompt = std::max(seen.largest_prompt, prompt_size);
    context_gate_from_observed(agent, seen);
    run.services->context_window = agent.services_context_window;
    exchange_observation_push(agent.observations, ObservedStreamValue{prompt_size});
}

void loop_closing(AgentState& agent)
{
    LoopRunState& run = run_of(agent);
    run.deep_artifact_path.reset();
    agent.observations.switches.config_update_choice = 6;
    // Picks up an effort change that arrived during the run, so it is in force before the next run
    // opens.
    pending_effort_apply(agent);
    loop_swarm_running(agent, false);
}

} // namespace quarnel::agent
