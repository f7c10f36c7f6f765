// session/worker/session_replace.cpp: new session and resume.
#include "session/worker/session_replace.h"
#include "session/app_event.h"

#include "agent/planning/todo_list.h"
#include "agent/run/opening_notes.h"
#include "agent/fold_replay.h"
#include "agent/run/run_state.h"
#include "agent/agent_session.h"
#include "agent/journal/live_session.h"
#include "agent/env_block.h"
#include "agent/request_prepare.h"

#include "agent/journal/session_timeline.h"
#include "agent/journal/state_records.h"
#include "agent/run/todo_clock.h"
#include "agent/sessions/catalog.h"
#include "agent/sessions/resume_messages.h"
#include "session/worker/agent_operations.h"
#include "session/worker/model_switch_job.h"
#include "session/worker/session_duties.h"
#include "session/worker/session_list.h"
#include "session/worker/transcript_tail.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "tools/dispatch/tool_context.h"
#include "turn/run/limits_switching.h"
#include "turn/tool_batch.h"
#include "ai/effort.h"

namespace quarnel::session {

namespace {

// Both refusals come from `session_resume` before it touches the agent: the first when the worker
// holds no journal, the second when the journal's path has no parent to search for other sessions.
constexpr std::string_view TEXT_NOTHING_TO_RESUME = "no session is kept: there is nothing to resume";
constexpr std::string_view TEXT_NO_DIRECTORY = "the session's journal has no directory";

// Only an "s" is added, so the noun must have a regular plural: 1 gives "1 message", 0 gives "0
// messages".
std::string counted(uint64_t count, std::string_view noun)
{
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// The closed journal's errors are not the person's concern here: the new one is in use.
void journal_replace(std::unique_ptr<agent::LiveSession>& journal, std::unique_ptr<agent::LiveSession> next)
{
    // With no old journal there is nothing to close or hand over, and `next` is simply taken. An
    // empty `next` leaves the worker without a journal.
    if (journal) {
        (void)agent::session_close_journal(*journal);
        // The scheduler stays the session's one; the next journal keeps its schedules.
        if (next && !next->schedule_set)
            next->schedule_set = journal->schedule_set;
    }
    // The assignment destroys the old journal object, so its schedules have to be handed over
    // before this, and no reference into the old journal may be used afterwards.
    journal = std::move(next);
}

// The messages from `start` on are copied as a single group, because the caller still needs the
// history itself for the agent. With 10 messages and `start` 6 the group holds messages 6 to 9;
// when `start` is at or past the end there is no group at all, rather than an empty one.
SessionHistory tail_of(const std::vector<ai::ChatMessage>& history, size_t start)
{
    SessionHistory shown;
    if (start < history.size())
        shown.groups.emplace_back(history.begin() + static_cast<std::ptrdiff_t>(start), history.end());
    return shown;
}


// One text covers both ways a name can fail, no match and several matches, since the lookup in
// `session_resume` gives the same empty result for either.
std::string miss_text(std::string_view name)
{
    const bool russian = state::ui_language() == state::UiLanguage::Russian;
    std::string text = agent::session_resume_error(state::lang_translates_now(), name);
    text += russian ? " (или начало имени подходит сразу нескольким); `/resume` — список"
                    : " (or the start of the name suits several at once); `/resume` — the list";
    return text;
}

} // namespace

// The environment block the resumed session last sent stays while the provider may still hold its
// prompt in cache; an older one is made afresh for today.
constexpr uint64_t ENV_BLOCK_REUSE_MS = 3'600'000;

void resumed_env_block(agent::AgentState& agent, const std::optional<std::string>& recorded, uint64_t recorded_ms,
                       uint64_t now_ms)
{
    // Reuse needs a recorded block, a known time and an age of at most an hour, the limit
    // included: a block recorded at 1,000,000 ms is reused up to 4,600,000 ms. A record time later
    // than `now_ms`, as after the clock was set back, counts as stale, and the comparison comes
    // before the unsigned subtraction so that the difference cannot wrap.
    if (recorded && recorded_ms != 0 && now_ms >= recorded_ms && now_ms - recorded_ms <= ENV_BLOCK_REUSE_MS) {
        agent::agent_set_env_block(agent, *recorded);
        return;
    }
    const agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    const std::shared_ptr<tools::ToolContext> tools = turn::agent_tool_context(agent);
    // Without a builder or a tool context no block can be made, and the agent keeps the one it
    // has.
    if (!assembly.env_builder || !tools)
        return;
    // The builder takes whole seconds, so the milliseconds are divided and the remainder dropped.
    agent::agent_set_env_block(agent, assembly.env_builder(tools->working_dir, int64_t(now_ms / 1000)));
}

// Both bounds are inclusive. With `start` 6 and `end` 10, an anchor of 6 becomes position 0, 10
// becomes position 4, and 5 or 11 is left out. The upper bound matters because callers pass the
// history's size as `end`: an offer made after the last message has just that anchor.
std::vector<ReplayedOffer> replayed_offers(const agent::LiveSession& session, size_t start, size_t end)
{
    std::vector<ReplayedOffer> offers;
    for (const agent::TimelineEntry& entry : agent::session_timeline(session)) {
        const auto* offer = std::get_if<agent::OfferEntry>(&entry.item);
        if (!offer || entry.anchor < start || entry.anchor > end)
            continue;
        ReplayedOffer shown;
        shown.position = size_t(entry.anchor - start);
        shown.prompts = offer->prompts;
        // An offer that was never answered keeps the default answer fields of `ReplayedOffer`.
        if (offer->answer) {
            shown.kind = uint8_t(offer->answer->form);
            shown.n = offer->answer->n;
            shown.edited = offer->answer->edited;
        }
        offers.push_back(std::move(shown));
    }
    return offers;
}

std::vector<ReplayedSignature> replayed_signatures(const agent::LiveSession& session, size_t start, size_t end)
{
    std::vector<ReplayedSignature> signatures;
    for (const agent::TimelineEntry& entry : agent::session_timeline(session)) {
        const auto* record = std::get_if<agent::SessionRecord>(&entry.item);
        if (!record || entry.anchor < start || entry.anchor > end)
            continue;
        // Only a turn's own signature stands under it: a fold's, an advisor call's or a task's
        // statistics are no turn's. A value that does not parse is passed over.
        const std::optional<agent::JournalLineResult<agent::TurnSignature>> read = agent::session_record_signature(*record);
        // The order of the tests counts: the outer value is missing when the record gives no
        // signature, the inner one when it did not parse, and only then may the subject be read.
        if (!read || !*read || (*read)->subject != agent::SignatureSubject::Turn)
            continue;
        signatures.push_back({size_t(entry.anchor - start), std::move(**read)});
    }
    return signatures;
}

std::vector<ReplayedCommit> replayed_commits(const agent::LiveSession& session, size_t start, size_t end)
{
    // The bounds are tested before the subtraction, so `entry.anchor - start` cannot wrap below
    // zero. The order of the timeline is kept.
    std::vector<ReplayedCommit> commits;
    for (const agent::TimelineEntry& entry : agent::session_timeline(session)) {
        const auto* commit = std::get_if<agent::AnchoredCommit>(&entry.item);
        if (commit && entry.anchor >= start && entry.anchor <= end)
            commits.push_back(
                {size_t(entry.anchor - start), agent::JournalCommit{commit->sha, commit->subject, commit->files}});
    }
    return commits;
}

std::vector<ReplayedLean> replayed_lean_results(const agent::LiveSession& session, size_t start, size_t end)
{
    // The same inclusive range and shift as for the commits; the whole record is copied, so the
    // result does not depend on the journal staying open.
    std::vector<ReplayedLean> results;
    for (const agent::TimelineEntry& entry : agent::session_timeline(session)) {
        const auto* lean = std::get_if<agent::LeanCheckRecord>(&entry.item);
        if (lean && entry.anchor >= start && entry.anchor <= end)
            results.push_back({size_t(entry.anchor - start), *lean});
    }
    return results;
}

void todo_replace(agent::AgentState& agent, const std::vector<agent::TodoStep>& steps)
{
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    if (!run.services || !run.services->todo)
        return;
    agent::todo_list_install(*run.services->todo, steps);
}

std::optional<ModelLabels> session_stored_labels(const agent::LiveSession& journal)
{
    const std::optional<agent::ModelRecord>& record = journal.recorded.model;
    // A record with an empty model name counts as no record, so the caller gets either labels that
    // name a model or none.
    if (!record || record->model.empty())
        return std::nullopt;
    ModelLabels labels;
    labels.model = record->model;
    labels.account = record->composite;
    // The effort is kept as its word, which `session_restore_model` parses back into a level.
    labels.effort = std::string(ai::effort_word(record->effort));
    return labels;
}

ModelRestore session_restore_model(agent::AgentState& agent, const ModelLabels& labels,
                                   turn::TurnConnection& connection, turn::SwitchConnector& connector)
{
    const Result<state::ModelRef> ref = state::model_ref_parse(labels.model);
    // A reference that does not parse or names no model gives neither a switch nor a failure, so
    // `resumed_labels_post` sends no notice for it.
    if (!ref || !ref->model)
        return {};
    // The account compared here comes from the model reference, not from `labels.account`. A
    // reference without an account therefore never opens a connection and can only change the
    // model.
    const std::optional<std::string> account =
        ref->account ? std::optional<std::string>(state::account_address_text(*ref->account)) : std::nullopt;
    // A session that could not connect at its start (no model was named) connects for the
    // stored model on its own account too.
    const bool connect = account && (*account != agent.account_text || !connection.connection);
    // Same account and same model: nothing is changed, and `switched` stays false.
    if (!connect && *ref->model == agent.model)
        return {};
    if (connect) {
        // The connection for the stored account replaces the session's only once it opened; the
        // agent takes the account and the model with it.
        agent::ProviderConnection opened{agent::RecordedAnswers{}};
        Result<turn::TargetLabels> moved =
            turn::limits_target_connect(agent, opened, connector, turn::SwitchTarget{account, ref->model, std::nullopt});
        // On failure `opened` is dropped with this scope and the session's own connection has not
        // been touched.
        if (!moved)
            return {false, state::translate_filled(turn::TEXT_MODEL_NOT_CHANGED, {labels.model, moved.error().message()})};
        connection.connection = std::move(opened);
        connection.error.clear();
    } else {
        worker_model_set(agent, *ref->model);
    }
    const std::optional<ai::EffortLevel> effort = ai::effort_parse_word(labels.effort);
    // The levels are asked for after the switch, so that the stored effort is judged against the
    // model the agent now has. An effort that does not parse or is not in the list leaves the
    // agent's level as it is.
    const std::optional<ai::EffortList> ladder = ai::effort_set_to_list(
        session_effort_levels(agent, connection.connection ? &*connection.connection : nullptr));
    if (effort && ladder && ladder->contains(*effort))
        agent_set_effort_level(agent, uint8_t(*effort), false);
    return {true, std::nullopt};
}

// Without a journal nothing is posted and `stored` keeps its value. Otherwise `stored` is
// overwritten even when the journal keeps no model, so that labels of an earlier session do not
// linger. A failure to reach the account goes out as a notice first, and the labels update still
// follows unless that post found the UI gone.
bool resumed_labels_post(agent::AgentState& agent, const agent::LiveSession* journal,
                         std::optional<ModelLabels>& stored, const AppEventSender& app,
                         turn::TurnConnection& connection, turn::SwitchConnector& connector)
{
    if (!journal)
        return false;
    stored = session_stored_labels(*journal);
    AppEventWorkerUpdate update;
    update.kind = WorkerUpdateKind::StoredLabels;
    if (stored) {
        ModelRestore restored = session_restore_model(agent, *stored, connection, connector);
        if (restored.failure && app_event_post(app, AppEventNotice{std::move(*restored.failure)}))
            return true;
        // The flag tells the UI that the agent now runs on the stored model.
        update.flag = restored.switched;
    }
    update.labels = stored;
    return app_event_post(app, std::move(update));
}

void session_reset_with_history(agent::AgentState& agent, std::vector<ai::ChatMessage> history,
                                bool opens_with_summary)
{
    agent.history = std::move(history);
    // The rewind job reads this flag to skip the first message when it lists the person's
    // messages. An empty history has no summary to skip, so the flag is then false whatever the
    // caller passed.
    agent::agent_turn_scratch(agent).assembly.history_installed = opens_with_summary && !agent.history.empty();
    agent::agent_history_readings_forget(agent);
    agent.pending_inserts.clear();
    agent.pending_compaction.reset();
    agent.exchange_stopped = false;
    // A cut-off warning owed to the conversation that is replaced is not the next one's.
    agent::agent_turn_scratch(agent).run.opening.cut_off = false;
    agent.goal_text.clear();
    agent::agent_goal_mode_leave(agent);
    session_fresh_start(agent, agent.history);
    agent::agent_agy_history_rewritten(agent);
}

void session_label_set(agent::AgentState& agent, std::string label)
{
    // The hook runs before the move below, which may leave `label` empty. The hook is optional.
    if (agent.on_session_label)
        agent.on_session_label(label);
    agent.session_label = std::move(label);
}

// The new journal is opened before anything is changed, so a failure leaves the conversation, the
// label and the old journal as they were.
AppEvent session_new(agent::AgentState& agent, std::unique_ptr<agent::LiveSession>& journal)
{
    std::string text;
    if (!journal) {
        session_label_set(agent, "");
        text = "the conversation has been started afresh; no session is kept";
    } else {
        Result<std::unique_ptr<agent::LiveSession>> fresh = agent::session_start_beside(*journal);
        if (!fresh)
            return AppEventNotice{"the new session was not started: " + fresh.error().message()};
        // The id and the label are read from the new journal here because `journal_replace` then
        // takes it out of `fresh`.
        text = "the conversation has been started afresh: session " + agent::session_id_from_log_path(**fresh);
        session_label_set(agent, agent::session_display_label(**fresh));
        journal_replace(journal, std::move(*fresh));
    }
    session_reset_with_history(agent, {});
    agent::agent_agy_resume_restore(agent, std::nullopt);
    if (agent.crew_clear)
        agent.crew_clear();
    return AppEventSessionLoaded{std::move(text), {}};
}

// Everything that can fail comes first and ends in a notice with the agent unchanged. Then the
// shown part is built from the loaded history, the history is moved into the agent, the recorded
// state is put back on top, and the journals are exchanged last.
AppEvent session_resume(agent::AgentState& agent, std::unique_ptr<agent::LiveSession>& journal,
                        const std::optional<std::string>& name, uint64_t now_ms)
{
    if (!journal)
        return AppEventNotice{std::string(TEXT_NOTHING_TO_RESUME)};
    const std::filesystem::path current = agent::session_journal_path(*journal);
    if (!current.has_parent_path())
        return AppEventNotice{std::string(TEXT_NO_DIRECTORY)};
    const std::filesystem::path dir = current.parent_path();
    const std::string current_id = agent::session_id_from_log_path(*journal);

    // Without a name this is only a query: it gives the list, or a notice when the list is empty,
    // and changes nothing.
    if (!name) {
        AppEventResumeListLoaded list = session_list_event(session_list_rows(dir, current_id, now_ms));
        if (list.sessions.empty())
            return AppEventNotice{std::string(state::translate_ui_text("there are no other sessions in this directory yet"))};
        return list;
    }

    const std::optional<std::filesystem::path> picked = agent::session_select_journal(dir, *name);
    if (!picked)
        return AppEventNotice{miss_text(*name)};
    // The check uses the id of the journal that was found, so a unique prefix of the current
    // session's name is caught as well as the full name.
    if (agent::session_id_from_path(*picked) == current_id)
        return AppEventNotice{"this is the current session itself"};
    Result<agent::LoadedSession> loaded = agent::session_load_branch(*picked);
    if (!loaded)
        return AppEventNotice{picked->string() + ": " + loaded.error().message()};

    // The agent gets the whole history; `start` limits only what is shown. With 120 messages and a
    // start of 80 the text says "120 messages in the history, the last 40 shown".
    const size_t start = history_tail_start(loaded->history);
    // The reference stays good when `loaded->session` is moved at the end, since moving a
    // `unique_ptr` passes on the pointer and leaves the object in place.
    agent::LiveSession& session = *loaded->session;
    std::string text = "session " + agent::session_id_from_path(*picked) + ": " +
                       counted(loaded->history.size(), "message") + " in the history";
    if (start > 0)
        text += ", the last " + std::to_string(loaded->history.size() - start) + " shown";
    if (loaded->damaged > 0)
        text += "; " + counted(loaded->damaged, "damaged record") + " passed over";
    if (const std::optional<std::string> note = agent::session_readonly_notice(session))
        text += "; " + *note;

    // This and the four replayed lists need the loaded history and its size, so they must be built
    // before the history is moved into the agent.
    SessionHistory shown = tail_of(loaded->history, start);
    shown.offers = replayed_offers(session, start, loaded->history.size());
    shown.signatures = replayed_signatures(session, start, loaded->history.size());
    shown.commits = replayed_commits(session, start, loaded->history.size());
    shown.lean_results = replayed_lean_results(session, start, loaded->history.size());
    session_reset_with_history(agent, std::move(loaded->history), session.recorded.summary.has_value());
    // A session that stopped between a tool call and the model's next word is picked up with a
    // warning, as a one-shot continuation is.
    agent::opening_cut_off_mark(agent);
    // The history folds at the marks the session recorded, so that the next request carries the
    // prefix the session last sent.
    agent::fold_replay(agent, session.recorded_sealed, 0, 0, now_ms);
    session_set_duties(agent, session.persona);
    resumed_env_block(agent, session.recorded_tail, loaded->last_record_ms, now_ms);
    agent::agent_agy_resume_restore(agent, session.recorded_agy_cli);
    if (agent.crew_clear)
        agent.crew_clear();
    todo_replace(agent, session.recorded_todo.value_or(std::vector<agent::TodoStep>{}));
    session_label_set(agent, agent::session_display_label(session));
    // Closes the journal in use until now and makes the loaded one current. No step that can end
    // in a notice follows the exchange.
    journal_replace(journal, std::move(loaded->session));
    return AppEventSessionLoaded{std::move(text), std::move(shown)};
}

} // namespace quarnel::session
