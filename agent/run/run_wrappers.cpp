// agent/run/run_wrappers.cpp: one wrapped run of the agent loop, with three listeners.
#include "agent/run/run_wrappers.h"

#include "agent/agent_loop.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/context/overflow_words.h"
#include "agent/harness_notes.h"
#include "agent/run/harness_reads.h"
#include "agent/run/loop_opening.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/session.h"
#include "state/lang/lang.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// Hands every event unchanged to the goal engine's own listener.
class PassThrough final : public TurnListener {
public:
    explicit PassThrough(TurnListener& target) : m_target(target) {}
    void on_event(const TurnEvent& event) override { m_target.on_event(event); }

private:
    TurnListener& m_target;
};

bool needs_own_handling(std::string_view text)
{
    return ultra_mode_notes(text) || deep_artifact_path_in_problem_note(text) || deep_artifact_path_in_ultra_note(text);
}

// Both the opening and the closing tag must match, so a person's text that only mentions the tag
// in passing is kept.
bool recalled_memory(const ai::ContentBlock& block)
{
    const auto* text = std::get_if<ai::TextBlock>(&block);
    return text && text->text.size() >= 23 && text->text.starts_with(harness_open::MEMORY)
        && text->text.ends_with(harness_open::MEMORY_CLOSE);
}

TurnResult agent_run_wrapped(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                             std::vector<ai::ContentBlock> blocks, TurnListener& listener)
{
    if (agy_cli_refusal_check(agent, prompt, blocks))
        return std::unexpected(TurnFailure{
            TurnFailure::Kind::Message,
            TurnError::provider_text(std::string(state::translate_message(state::lang_translates_now(), TEXT_AGY_NEEDS_PERMISSIONS))),
            0});
    LoopRunState& run = agent_turn_scratch(agent).run;
    TodoList& todo = *run.services->todo;
    todo_stamp_active_start(todo, std::chrono::steady_clock::now());
    // Copies, not references: the loop works on the same scratch state, and a run that is undone
    // below must put back the records as they stood before it.
    std::vector<RecalledItem> recalled = run.recalled;
    std::vector<DeliveredItem> delivered = run.delivered;
    // Taken before the loop adds anything; the cancel and refusal branches measure from this count
    // what the run appended.
    const size_t before = agent.history.size();
    run.run_stats = RunStats{};

    TurnResult result = agent_loop_run(agent, connection, prompt, std::move(blocks), listener);

    todo_clock_stop(todo, std::chrono::steady_clock::now());
    if (!result) {
        // A step limit keeps its own wording. Other failures go through `run_failure_text`, which
        // may append a hint about shortening the history.
        if (result.error().kind != TurnFailure::Kind::StepLimit)
            result.error().error.text = run_failure_text(std::move(result.error().error.text), agent.at_terminal);
        return result;
    }
    (void)loop_turn_services(agent).limit_windows_clear(agent.account_text, agent.model);
    const auto reason = static_cast<ai::StopReason>(result->stop_reason);
    // Cancelled before any answer text: the provider may have counted the prompt's tokens, but
    // the person's message is all the turn left.
    if (reason == ai::StopReason::Cancelled && result->answer.empty()) {
        // Only the bare prompt may be taken back: with 6 messages before the run there must now be
        // exactly 7, the last from the user. The removal is tested last because it changes the
        // history, and the records go back only when it succeeded, so they stay in step with the
        // messages.
        if (agent.history.size() == before + 1 && agent.history.back().role == ai::Role::User
            && cancelled_turn_message_remove(agent)) {
            run.recalled = std::move(recalled);
            run.delivered = std::move(delivered);
        }
        return result;
    }
    // A refused exchange stays in the history, but its recalled memories are cut out, so the
    // records of what was recalled and delivered go back as well. The cut takes blocks and not
    // whole messages, so `refused_at` still equals the message count afterwards.
    if (reason == ai::StopReason::Refusal) {
        run.recalled = std::move(recalled);
        run.delivered = std::move(delivered);
        run.refused_at = agent.history.size();
        memory_recalls_remove(agent.history.edit_all(), before);
    }
    return result;
}

} // namespace

// Takes the text by value and returns it as it came unless the test matches; then the hint follows
// on its own line, worded for whether `/compact` can be typed.
std::string run_failure_text(std::string text, bool at_terminal)
{
    if (provider_error_rate_or_overflow(text)) {
        text += '\n';
        text += state::translate_ui_text(at_terminal ? TEXT_COMPACT_HINT : TEXT_COMPACT_HINT_RUN);
    }
    return text;
}

void memory_recalls_remove(std::vector<ai::ChatMessage>& history, size_t before)
{
    // The history may have become shorter than `before` during the run, so the start is clamped to
    // keep the indexing in range.
    size_t from = std::min(before, history.size());
    // Walks back to the nearest user message before the run. With `before` 6 and user messages at
    // 0, 2 and 4, index 5 is passed over and `from` becomes 4. If there is none, `from` stays at
    // the clamped count.
    for (size_t i = from; i > 0; --i)
        if (history[i - 1].role == ai::Role::User) {
            from = i - 1;
            break;
        }
    for (size_t i = from; i < history.size(); ++i)
        if (history[i].role == ai::Role::User)
            std::erase_if(history[i].blocks, recalled_memory);
}

// Returns true when the run must be refused. The order matters: an exempt session is let through
// before the tool filter, hooks, prompt or permission mode are looked at, and the rules are reread
// only when nothing earlier has decided.
bool agy_cli_refusal_check(AgentState& agent, std::string_view prompt, const std::vector<ai::ContentBlock>& blocks)
{
    if (account_provider(agent.account_text) != "agy-cli")
        return false;
    const LoopRunState& run = agent_turn_scratch(agent).run;
    if (run.agy_exempt)
        return false;
    // The program's own read-only phases and tool cut, which the delegate would not honour.
    if (run.tool_filter_applied || run.pair_turn_one)
        return true;
    if (agent.hooks && agent.hooks->agy_needs_own_permissions())
        return true;
    if (needs_own_handling(prompt))
        return true;
    // Attached text can carry the same harness notes as the prompt, so each text block gets the
    // same test; other block kinds are passed over.
    for (const ai::ContentBlock& block : blocks)
        if (const auto* text = std::get_if<ai::TextBlock>(&block); text && needs_own_handling(text->text))
            return true;
    // The permission state decides: without one nothing is checked anyway; with one (its rules
    // read again) only a mode that lets every call through without asking or judging needs none.
    if (run.permissions_unrestricted || !agent.permit)
        return false;
    return permit_rules_reload(*agent.permit) != state::PermissionMode::Yolo;
}

TurnResult agent_run_wrapper_oneshot(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                     std::vector<ai::ContentBlock> blocks, TurnListener& writer)
{
    // Counted before the refusal check inside `agent_run_wrapped`, so a refused prompt also moves
    // the counter on.
    ++agent.turn_counter;
    return agent_run_wrapped(agent, connection, prompt, std::move(blocks), writer);
}

TurnResult agent_run_wrapper_rpc(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                 std::vector<ai::ContentBlock> blocks, TurnListener& notifier)
{
    ++agent.turn_counter;
    return agent_run_wrapped(agent, connection, prompt, std::move(blocks), notifier);
}

TurnResult agent_run_wrapper_turn(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                  std::vector<ai::ContentBlock> blocks, TurnListener& stream)
{
    ++agent.turn_counter;
    return agent_run_wrapped(agent, connection, prompt, std::move(blocks), stream);
}

TurnResult agent_run_wrapper_goal(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                  std::vector<ai::ContentBlock> blocks, TurnListener& engine)
{
    // The relay keeps only a reference to the engine's listener and lives on this stack frame, so
    // it is valid just until the run returns. Unlike the three wrappers above, this one leaves
    // `turn_counter` alone.
    PassThrough relay(engine);
    return agent_run_wrapped(agent, connection, prompt, std::move(blocks), relay);
}

} // namespace quarnel::agent
